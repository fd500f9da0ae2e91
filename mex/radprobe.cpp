// [S, E, H] = radprobe(const, geom, I, frequency, Points, Radius, option): the time-averaged
// Poynting vector, the electric and the magnetic field of the metal edge currents I at frequency f,
// at each column of Points. Radius sets the near zone in units of a triangle's radius; option is
// accepted and has no effect. The frequency is real, so the fields carry no attenuation and
// const.ExactAttenuation, which hybmat reads, plays no part here.
#include "MetalRecord.hpp"
#include "MexHost.hpp"
#include "metal_fields.hpp"

#include <algorithm>
#include <vector>

namespace {

using hyb::mex::MexHost;

const std::string kGeom = "geom";

hyb::FieldGeomInput readFieldGeomInput(const mxArray* g) {
  hyb::FieldGeomInput in;
  static_cast<hyb::MetalEdgeInput&>(in) = hyb::mex::readMetalEdges(g);
  in.pointsFCRho = MexHost::realField(g, kGeom, "PointsFCRho");
  in.pointsFC = MexHost::realField(g, kGeom, "PointsFC");
  in.p = MexHost::realField(g, kGeom, "P");
  in.t = MexHost::realField(g, kGeom, "t");
  in.areaF = MexHost::realField(g, kGeom, "AreaF");
  return in;
}

void radprobeGateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 7) {
    hyb::mex::fail(
        "this function requires 7 inputs: const, geom, I, frequency, Points, Radius, option");
  }
  MexHost::structArgument(prhs[0], "const", false);
  MexHost::structArgument(prhs[1], kGeom, false);
  const hyb::ComplexArray current = MexHost::complexArray(prhs[2], "I");
  const double frequency = MexHost::scalar(prhs[3], "frequency");
  const hyb::RealArray points = MexHost::realArray(prhs[4], "Points");
  const double radius = MexHost::scalar(prhs[5], "Radius");
  // prhs[6], option, has no effect and is not read.

  hyb::FieldGeom geom;
  hyb::mex::check(hyb::buildFieldGeom(readFieldGeomInput(prhs[1]), geom));
  const double c = MexHost::scalarField(prhs[0], "const", "c");
  const double epsilon = MexHost::scalarField(prhs[0], "const", "epsilon");
  hyb::mex::check(hyb::checkFieldScalars(frequency, c, epsilon));
  std::size_t m = 0;
  hyb::mex::check(hyb::readObservationPoints(points, m));
  hyb::mex::check(hyb::checkCurrents(current, geom.edgeCount));

  // Only as many results as the caller has room for are handed to the host; the others are
  // computed into scratch columns (S needs both E and H).
  const int stored = std::min(3, std::max(nlhs, 1));
  const std::size_t n = 3 * m;
  std::vector<double> scratch((stored < 2 ? 2 * n : 0) + (stored < 3 ? 2 * n : 0), 0.0);
  double* next = scratch.data();
  auto take = [&]() {
    double* p = next;
    next += n;
    return p;
  };
  hyb::FieldResults out;
  mxArray* results[3] = {nullptr, nullptr, nullptr};
  results[0] = MexHost::newReal(3, m);
  out.poynting = MexHost::re(results[0]);
  if (stored >= 2) {
    results[1] = MexHost::newComplex(3, m);
    out.eRe = MexHost::re(results[1]);
    out.eIm = MexHost::im(results[1]);
  } else {
    out.eRe = take();
    out.eIm = take();
  }
  if (stored >= 3) {
    results[2] = MexHost::newComplex(3, m);
    out.hRe = MexHost::re(results[2]);
    out.hIm = MexHost::im(results[2]);
  } else {
    out.hRe = take();
    out.hIm = take();
  }

  const hyb::FieldConstants fc = hyb::computeFieldConstants(frequency, c, epsilon, radius);
  if (m > 0)
    hyb::metalFields(geom, current.re, current.im, m, points.data, fc, out);
  for (int i = 0; i < stored; ++i)
    plhs[i] = results[i];
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  hyb::mex::runGateway(radprobeGateway, nlhs, plhs, nrhs, prhs);
}
