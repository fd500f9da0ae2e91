// hybmat(geom, GEOM, const, omega_re, omega_im, flag, V): assembles the moment matrix of metal
// surfaces and dielectric bodies at a complex angular frequency, scales it by its diagonal, and
// returns its reciprocal condition estimate (flag 0) or the solution of Z X = V (flag 1).
// const.ExactAttenuation = true uses exp(k_im R) in every kernel instead of its cubic series;
// const.Compression (a relative tolerance) works on the compressed matrix instead: GMRES (flag 1),
// the estimate from its hierarchical LDL^T (flag 0).
#include "CompressionFields.hpp"
#include "DielectricRecord.hpp"
#include "MetalRecord.hpp"
#include "MexHost.hpp"
#include "driver.hpp"

#include <cmath>
#include <cstring>

namespace {

using hyb::mex::MexHost;

void hybmatGateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 6) {
    hyb::mex::fail("this function requires at least six inputs: geom, GEOM, const, "
                               "omega_re, omega_im, flag, and (optional) V");
  }
  const bool metalPresent = MexHost::structArgument(prhs[0], "geom", true);
  const bool dielectricPresent = MexHost::structArgument(prhs[1], "GEOM", true);
  MexHost::structArgument(prhs[2], "const", false);
  const double omegaRe = MexHost::scalar(prhs[3], "omega_re");
  const double omegaIm = MexHost::scalar(prhs[4], "omega_im");

  hyb::MediumConstants medium;
  medium.epsilon = MexHost::scalarField(prhs[2], "const", "epsilon");
  medium.mu = MexHost::scalarField(prhs[2], "const", "mu");
  medium.c = MexHost::scalarField(prhs[2], "const", "c");
  if (MexHost::optionalFlagField(prhs[2], "const", "ExactAttenuation"))
    medium.attenuation = hyb::Attenuation::Exact;
  medium.accurateFill = MexHost::optionalFlagField(prhs[2], "const", "AccurateFill");
  hyb::hmat::CompressedOptions compression;
  const bool compressed = hyb::mex::readCompressionFields(prhs[2], compression);

  hyb::MetalGeom metal;
  if (metalPresent) {
    hyb::mex::check(hyb::buildMetalGeom(hyb::mex::readMetalGeomInput(prhs[0]), metal));
  }
  hyb::DielectricGeom dielectric;
  if (dielectricPresent) {
    hyb::mex::readDielectricGeom(prhs[1], metalPresent, metalPresent ? &metal : nullptr,
                                 dielectric);
    // The per-tetrahedron material arrays are needed only when there are tetrahedra.
    const std::size_t t = static_cast<std::size_t>(dielectric.tetrahedronCount);
    const std::string need = "one per tetrahedron, TetrahedraTotal = " + std::to_string(t);
    const hyb::RealArray epsR = MexHost::realField(prhs[2], "const", "Epsilon_r");
    const hyb::RealArray tanD = MexHost::realField(prhs[2], "const", "tan_delta");
    hyb::mex::check(hyb::requireLength(epsR, t, "const.Epsilon_r", need));
    hyb::mex::check(hyb::requireLength(tanD, t, "const.tan_delta", need));
    medium.epsilonR = epsR.data;
    medium.tanDelta = tanD.data;
  }

  const double flag = MexHost::scalar(prhs[5], "flag");
  if (!std::isfinite(flag)) hyb::mex::fail("flag must be finite (0: condition estimate, 1: solve)");
  const hyb::HybmatMode mode = hyb::hybmatMode(flag);
  const std::size_t n = static_cast<std::size_t>(metal.edgeCount) +
                        static_cast<std::size_t>(dielectric.unknownCount);
  hyb::ComplexArray v;
  std::size_t columns = 1;
  std::size_t ldv = 0;
  if (mode == hyb::HybmatMode::Solve) {
    if (nrhs < 7) hyb::mex::fail("V is missing: flag 1 solves Z X = V and needs V with N = " +
                                 std::to_string(n) + " elements");
    v = MexHost::complexArray(prhs[6], "V");
    // An N x K matrix holds K right-hand sides, solved from one factorisation; a vector holds one.
    if (v.rows > 1 && v.cols > 1) {
      if (v.rows < n) {
        hyb::mex::fail("V has " + std::to_string(v.rows) + " rows: each of its " +
                       std::to_string(v.cols) + " columns needs N = Nm + Nd = " +
                       std::to_string(n) + " values");
      }
      columns = v.cols;
      ldv = v.rows;
    } else {
      hyb::mex::check(hyb::requireLength({v.re, v.rows, v.cols}, n, "V",
                                         "N = Nm + Nd = " + std::to_string(n) + " unknowns"));
    }
  }

  hyb::HybmatResult result;
  hyb::hmat::CompressedReport report;
  if (compressed && mode == hyb::HybmatMode::Condition) {
    hyb::mex::check(hyb::hmat::compressedCondition(
        metalPresent ? &metal : nullptr, dielectricPresent ? &dielectric : nullptr, medium,
        omegaRe, omegaIm, compression, report));
    result.rcond = report.rcond;
  } else if (compressed) {
    const std::size_t solved = mode == hyb::HybmatMode::Solve ? columns : 0;
    hyb::mex::check(hyb::hmat::compressedSolve(
        metalPresent ? &metal : nullptr, dielectricPresent ? &dielectric : nullptr, medium,
        omegaRe, omegaIm, v.re, v.im, solved, ldv, compression, result.xRe, result.xIm, report));
  } else {
    hyb::mex::check(hyb::runHybmat(metalPresent ? &metal : nullptr,
                                 dielectricPresent ? &dielectric : nullptr, medium, omegaRe,
                                 omegaIm, mode, v.re, v.im, result, columns, ldv));
  }
  if (mode == hyb::HybmatMode::Condition) {
    plhs[0] = MexHost::newReal(1, 1);
    MexHost::re(plhs[0])[0] = result.rcond;
  } else if (mode == hyb::HybmatMode::Solve) {
    plhs[0] = MexHost::newComplex(n, columns);
    if (n > 0) {
      std::memcpy(MexHost::re(plhs[0]), result.xRe.data(), n * columns * sizeof(double));
      std::memcpy(MexHost::im(plhs[0]), result.xIm.data(), n * columns * sizeof(double));
    }
    if (compressed && nlhs > 1) plhs[1] = hyb::mex::compressionReport(report);
  }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  hyb::mex::runGateway(hybmatGateway, nlhs, plhs, nrhs, prhs);
}
