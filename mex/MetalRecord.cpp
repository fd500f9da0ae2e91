#include "MetalRecord.hpp"

namespace hyb::mex {

namespace {
const std::string kGeom = "geom";

void readEdges(const mxArray* g, MetalEdgeInput& in) {
  in.trianglesTotal = MexHost::scalarField(g, kGeom, "TrianglesTotal");
  in.edgesTotal = MexHost::scalarField(g, kGeom, "EdgesTotal");
  in.triP = MexHost::realField(g, kGeom, "TriP");
  in.triM = MexHost::realField(g, kGeom, "TriM");
  in.verP = MexHost::realField(g, kGeom, "VerP");
  in.verM = MexHost::realField(g, kGeom, "VerM");
  in.edgeLength = MexHost::realField(g, kGeom, "EdgeLength");
}
} // namespace

MetalEdgeInput readMetalEdges(const mxArray* geom) {
  MetalEdgeInput in;
  readEdges(geom, in);
  return in;
}

MetalGeomInput readMetalGeomInput(const mxArray* g) {
  MetalGeomInput in;
  readEdges(g, in);
  in.pointsFC = MexHost::realField(g, kGeom, "PointsFC");
  in.pointsFCRho = MexHost::realField(g, kGeom, "PointsFCRho");
  in.orderM = MexHost::scalarField(g, kGeom, "OrderM");
  in.pointsM = MexHost::realField(g, kGeom, "PointsM");
  in.pointsMRho = MexHost::realField(g, kGeom, "PointsMRho");
  in.wM = MexHost::realField(g, kGeom, "WM");
  in.ttIS = MexHost::realField(g, kGeom, "ttIS");
  in.ttJS = MexHost::realField(g, kGeom, "ttJS");
  in.ttSS = MexHost::realField(g, kGeom, "ttSS");
  in.ttRS = MexHost::realField(g, kGeom, "ttRS");
  return in;
}

} // namespace hyb::mex
