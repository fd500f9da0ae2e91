// Fuzzes radprobe's path: random bytes become the geom fields it reads (edges, centroids, vertices
// P and t, areas), the currents I, the scalars and the observation points, which go through the
// gateway's host-free checks and, when they pass, the field computation at every point.
#include "fuzz_input.hpp"
#include "fuzz_records.hpp"
#include "metal_fields.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

using hyb::fuzz::FuzzInput;
using Fill = FuzzInput::Fill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput f(data, size);
  hyb::FieldGeomInput in;
  in.trianglesTotal = f.count(4);
  in.edgesTotal = f.count(f.byte() < 16 ? 30 : 6);
  const std::size_t nt = hyb::fuzz::arrayLength(in.trianglesTotal, 64);
  const std::size_t nm = hyb::fuzz::arrayLength(in.edgesTotal, 64);
  const std::size_t np = f.byte() % 7;
  const int ntI = static_cast<int>(nt);
  hyb::fuzz::decodeEdgeArrays(f, nm, ntI, in);
  in.pointsFCRho = f.array(9 * nt, Fill::Value, 0, 3);
  in.pointsFC = f.array(3 * nt, Fill::Value, 0, 3);
  in.p = f.array(3 * np, Fill::Value, 0, f.byte() & 1 ? 3 : 1);
  in.t = f.array(4 * nt, Fill::Index1, static_cast<int>(np), f.byte() & 1 ? 4 : 3);
  in.areaF = f.array(nt, Fill::Value);

  const hyb::RealArray iRe = f.array(nm, Fill::Value);
  const hyb::RealArray iIm = f.array(iRe.size(), Fill::Value);
  hyb::ComplexArray current;
  current.re = iRe.data;
  current.im = (f.byte() & 1) && iIm.size() >= iRe.size() ? iIm.data : nullptr;
  current.rows = iRe.rows;
  current.cols = iRe.cols;
  const double frequency = f.value() * 1e8;
  const double c = f.byte() & 7 ? 299792458.0 : f.value();
  const double epsilon = f.byte() & 7 ? 8.854e-12 : f.value();
  const double radius = f.value();
  const hyb::RealArray points = f.array(3 * (f.byte() % 5), Fill::Value, 0, f.byte() & 1 ? 3 : 2);

  hyb::FieldGeom geom;
  std::size_t m = 0;
  if (!hyb::buildFieldGeom(in, geom) || !hyb::checkFieldScalars(frequency, c, epsilon) ||
      !hyb::readObservationPoints(points, m) || !hyb::checkCurrents(current, geom.edgeCount)) {
    return 0;
  }
  const std::size_t n = 3 * m;
  std::vector<double> s(n), eRe(n), eIm(n), hRe(n), hIm(n);
  const hyb::FieldResults out{s.data(), eRe.data(), eIm.data(), hRe.data(), hIm.data()};
  const hyb::FieldConstants fc = hyb::computeFieldConstants(frequency, c, epsilon, radius);
  if (m > 0)
    hyb::metalFields(geom, current.re, current.im, m, points.data, fc, out, 1);
  return 0;
}
