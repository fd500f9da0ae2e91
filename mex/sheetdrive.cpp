// sheetdrive(geom, Eradprobe): the metal part of the excitation vector, one complex entry per edge
// basis function, from the field sampled at every triangle centroid (Eradprobe, 3 x NT), or at
// the geom.OrderM rule points of every triangle (Eradprobe 3 x OrderM NT, the field at
// geom.PointsM: the test rule that goes with const.AccurateFill).
#include "MetalRecord.hpp"
#include "MexHost.hpp"
#include "metal_excitation.hpp"

#include <cmath>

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
  // A field with OrderM > 1 values per triangle is sampled at the rule points.
  const double nt = in.edges.trianglesTotal;
  if (MexHost::hasField(prhs[0], "OrderM") && MexHost::hasField(prhs[0], "PointsM")) {
    const double orderM = MexHost::scalarField(prhs[0], "geom", "OrderM");
    const double samples = static_cast<double>(in.field.rows * in.field.cols) / 3.0;
    if (orderM > 1 && orderM <= 1e6 && orderM == std::floor(orderM) && nt >= 1 &&
        samples == orderM * nt) {
      in.rulePoints = static_cast<int>(orderM);
      in.pointsMRho = MexHost::realField(prhs[0], "geom", "PointsMRho");
      in.wM = MexHost::realField(prhs[0], "geom", "WM");
    }
  }
  hyb::EdgeIndices edges;
  hyb::mex::check(hyb::prepareMetalExcitation(in, edges));

  const std::size_t nm = static_cast<std::size_t>(edges.edgeCount);
  plhs[0] = MexHost::newComplex(nm, 1);
  if (in.rulePoints > 0)
    hyb::metalExcitationRule(edges.edgeCount, edges.plusTriangle.data(),
                             edges.minusTriangle.data(), edges.plusVertex.data(),
                             edges.minusVertex.data(), in.edges.edgeLength.data, in.rulePoints,
                             in.wM.data, in.pointsMRho.data, in.field.re, in.field.im,
                             MexHost::re(plhs[0]), MexHost::im(plhs[0]));
  else
    hyb::metalExcitation(edges.edgeCount, edges.plusTriangle.data(), edges.minusTriangle.data(),
                         edges.plusVertex.data(), edges.minusVertex.data(),
                         in.edges.edgeLength.data, in.pointsFCRho.data, in.field.re, in.field.im,
                         MexHost::re(plhs[0]), MexHost::im(plhs[0]));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  hyb::mex::runGateway(sheetdriveGateway, nlhs, plhs, nrhs, prhs);
}
