// Fuzzes hybmat's metal path: random bytes become the geom record (counts, incidence, quadrature
// and pair table), which goes through the gateway's host-free validation and, when it passes, the
// whole call: assembly, scaling and the condition estimate or the solve.
#include "driver.hpp"
#include "fuzz_input.hpp"
#include "metal_geom.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

using hyb::fuzz::FuzzInput;
using Fill = FuzzInput::Fill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput f(data, size);
  hyb::MetalGeomInput in;
  in.trianglesTotal = f.count(6);
  in.edgesTotal = f.count(f.byte() < 16 ? 40 : 8);
  in.orderM = f.count(4);
  // Array lengths follow the counts as decoded (clamped, so the fuzzer never asks for huge arrays).
  const std::size_t nt = hyb::fuzz::arrayLength(in.trianglesTotal, 64);
  const std::size_t nm = hyb::fuzz::arrayLength(in.edgesTotal, 64);
  const std::size_t m = hyb::fuzz::arrayLength(in.orderM, 64);
  const int ntI = static_cast<int>(nt);
  in.triP = f.array(nm, Fill::Index1, ntI);
  in.triM = f.array(nm, Fill::Index1, ntI);
  in.verP = f.array(nm, Fill::Index1, 3);
  in.verM = f.array(nm, Fill::Index1, 3);
  in.edgeLength = f.array(nm, Fill::Value);
  in.pointsFC = f.array(3 * nt, Fill::Value, 0, 3);
  in.pointsFCRho = f.array(9 * nt, Fill::Value, 0, 3);
  in.pointsM = f.array(3 * m * nt, Fill::Value, 0, 3);
  in.pointsMRho = f.array(9 * m * nt, Fill::Value, 0, 3);
  in.wM = f.array(m, Fill::Value);
  const std::size_t k = f.byte() % 13;
  in.ttIS = f.array(k, Fill::Index0, ntI);
  in.ttJS = f.array(k, Fill::Index0, ntI);
  in.ttSS = f.array(k, Fill::Value);
  in.ttRS = f.array(9 * k, Fill::Value, 0, 9);
  if (f.byte() > 240)
    in.ttIS.rows = in.ttIS.cols, in.ttIS.cols = 1; // a K x 1 column

  hyb::MetalGeom geom;
  if (!hyb::buildMetalGeom(in, geom))
    return 0;

  hyb::MediumConstants medium;
  medium.epsilon = 8.854e-12 * (1 + f.byte());
  medium.mu = 1.2566e-6;
  medium.c = 299792458.0 / (1 + (f.byte() & 3));
  const double omegaRe = f.value() * 1e9;
  const double omegaIm = f.value() * 1e7;
  const std::uint8_t mode = f.byte() % 3;
  const std::size_t n = static_cast<std::size_t>(geom.edgeCount);
  std::vector<double> vRe(n), vIm(n);
  for (std::size_t i = 0; i < n; ++i) {
    vRe[i] = f.value();
    vIm[i] = f.value();
  }
  hyb::HybmatResult result;
  (void)hyb::runHybmat(&geom, nullptr, medium, omegaRe, omegaIm,
                       mode == 0   ? hyb::HybmatMode::Condition
                       : mode == 1 ? hyb::HybmatMode::Solve
                                   : hyb::HybmatMode::Discard,
                       vRe.data(), (mode & 1) ? vIm.data() : nullptr, result);
  return 0;
}
