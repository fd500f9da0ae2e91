// volpair(P, T, coeffT, weightsT, Radius): the static integrals of 1/R between the near tetrahedra
// of a mesh, as a 1 x 1 struct of the 1 x K rows IS, JS (0-based tetrahedron indices) and SS.
#include "MexHost.hpp"
#include "tet_pairs.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

using hyb::mex::MexHost;

mxArray* newRow(const std::vector<int>& values) {
  mxArray* a = MexHost::newReal(1, values.size());
  double* out = MexHost::re(a);
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] = values[i];
  return a;
}

void volpairGateway(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5)
    hyb::mex::fail("volpair.DLL requires the inputs: P, T ,coeffT, weightsT, Radius");
  const hyb::RealArray p = MexHost::realArray(prhs[0], "P");
  const hyb::RealArray t = MexHost::realArray(prhs[1], "T");
  const hyb::RealArray coeffT = MexHost::realArray(prhs[2], "coeffT");
  const hyb::RealArray weightsT = MexHost::realArray(prhs[3], "weightsT");
  const double radius = MexHost::scalar(prhs[4], "Radius");

  hyb::TetPairInput input;
  hyb::mex::check(hyb::readTetPairInput(p, t, coeffT, weightsT, input));
  hyb::TetPairTable table;
  hyb::mex::check(hyb::buildTetPairTable(input, radius, table));

  const char* names[] = {"IS", "JS", "SS"};
  mxArray* result = MexHost::newStruct(names, 3);
  MexHost::setField(result, "IS", newRow(table.is));
  MexHost::setField(result, "JS", newRow(table.js));
  mxArray* ss = MexHost::newReal(1, table.ss.size());
  std::copy(table.ss.begin(), table.ss.end(), MexHost::re(ss));
  MexHost::setField(result, "SS", ss);
  plhs[0] = result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  hyb::mex::runGateway(volpairGateway, nlhs, plhs, nrhs, prhs);
}
