// sheetdrive(geom, Eradprobe): the metal part of the excitation vector, one complex entry per edge
// basis function, from the field sampled at every triangle centroid (Eradprobe, 3 x NT).
#include "MetalRecord.hpp"
#include "MexHost.hpp"
#include "metal_excitation.hpp"

namespace {

using hyb::mex::MexHost;

void sheetdriveGateway(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 2)
    hyb::mex::fail("this function requires 2 inputs: geom,Eradprobe");
  MexHost::structArgument(prhs[0], "geom", false);
  hyb::MetalExcitationInput in;
  in.edges = hyb::mex::readMetalEdges(prhs[0]);
  in.pointsFCRho = MexHost::realField(prhs[0], "geom", "PointsFCRho");
  in.field = MexHost::complexArray(prhs[1], "Eradprobe");
  hyb::EdgeIndices edges;
  hyb::mex::check(hyb::prepareMetalExcitation(in, edges));

  const std::size_t nm = static_cast<std::size_t>(edges.edgeCount);
  plhs[0] = MexHost::newComplex(nm, 1);
  hyb::metalExcitation(edges.edgeCount, edges.plusTriangle.data(), edges.minusTriangle.data(),
                       edges.plusVertex.data(), edges.minusVertex.data(), in.edges.edgeLength.data,
                       in.pointsFCRho.data, in.field.re, in.field.im, MexHost::re(plhs[0]),
                       MexHost::im(plhs[0]));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  hyb::mex::runGateway(sheetdriveGateway, nlhs, plhs, nrhs, prhs);
}
