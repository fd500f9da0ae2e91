#include "records.hpp"

namespace hyb {

namespace {

RealArray row(const std::vector<double>& v) {
  return {v.data(), 1, v.size()};
}

RealArray rows(const std::vector<double>& v, std::size_t r) {
  return {v.data(), r, r == 0 ? 0 : v.size() / r};
}

MetalEdgeInput edgeInput(const SurfaceMesh& m) {
  MetalEdgeInput in;
  in.trianglesTotal = m.triangleCount;
  in.edgesTotal = m.edgeCount;
  in.triP = row(m.triP);
  in.triM = row(m.triM);
  in.verP = row(m.verP);
  in.verM = row(m.verM);
  in.edgeLength = row(m.edgeLength);
  return in;
}

} // namespace

MetalGeomInput metalGeomInput(const SurfaceMesh& m) {
  MetalGeomInput in;
  static_cast<MetalEdgeInput&>(in) = edgeInput(m);
  in.pointsFC = rows(m.pointsFC, 3);
  in.pointsFCRho = rows(m.pointsFCRho, 3);
  in.orderM = m.orderM;
  in.pointsM = rows(m.pointsM, 3);
  in.pointsMRho = rows(m.pointsMRho, 3);
  in.wM = row(m.wM);
  in.ttIS = row(m.ttIS);
  in.ttJS = row(m.ttJS);
  in.ttSS = row(m.ttSS);
  in.ttRS = rows(m.ttRS, 3);
  return in;
}

FieldGeomInput fieldGeomInput(const SurfaceMesh& m) {
  FieldGeomInput in;
  static_cast<MetalEdgeInput&>(in) = edgeInput(m);
  in.pointsFCRho = rows(m.pointsFCRho, 3);
  in.pointsFC = rows(m.pointsFC, 3);
  in.p = rows(m.P, 3);
  in.t = rows(m.t, 4);
  in.areaF = row(m.areaF);
  return in;
}

MetalExcitationInput metalExcitationInput(const SurfaceMesh& m, const double* fieldRe,
                                          const double* fieldIm) {
  MetalExcitationInput in;
  in.edges = edgeInput(m);
  in.pointsFCRho = rows(m.pointsFCRho, 3);
  const std::size_t nt = static_cast<std::size_t>(m.triangleCount);
  in.field = {fieldRe, fieldIm, 3, nt};
  return in;
}

DielectricGeomInput dielectricGeomInput(const BodyGeom& g, bool metalPresent) {
  DielectricGeomInput in;
  in.tetrahedraTotal = g.tetrahedraTotal;
  in.edgesTotal = g.edgesTotal;
  in.facesNontrivial = g.facesNontrivial;
  in.orderT = g.orderT;
  in.orderF = g.orderF;
  in.edgesFNI = row(g.edgesFNI);
  in.edgesFN = rows(g.edgesFN, 6);
  in.edgesTNI = row(g.edgesTNI);
  in.edgesTN = rows(g.edgesTN, 6);
  in.diffContrastReal = rows(g.diffContrastReal, 6);
  in.diffContrastImag = rows(g.diffContrastImag, 6);
  in.basisTC = rows(g.basisTC, 3);
  in.basisTCn = rows(g.basisTCn, 3);
  in.volumeT = row(g.volumeT);
  in.contrastReal = row(g.contrastReal);
  in.contrastImag = row(g.contrastImag);
  in.centerT = rows(g.centerT, 3);
  in.centerF = rows(g.centerF, 3);
  in.tetIS = row(g.tt.is);
  in.tetJS = row(g.tt.js);
  in.tetSS = row(g.tt.value);
  in.faceIS = row(g.ff.is);
  in.faceJS = row(g.ff.js);
  in.faceSS = row(g.ff.value);
  in.pointsT = rows(g.pointsT, 3);
  in.wT = row(g.wT);
  in.pointsF = rows(g.pointsF, 3);
  in.wF = row(g.wF);
  if (metalPresent) {
    in.triFaceIS = row(g.tF.is);
    in.triFaceJS = row(g.tF.js);
    in.triFaceSS = row(g.tF.value);
    in.triTetIS = row(g.Tt.is);
    in.triTetJS = row(g.Tt.js);
    in.triTetRS = rows(g.Tt.value, 9);
  }
  return in;
}

DielectricExcitationInput dielectricExcitationInput(const BodyGeom& g, const double* fieldRe,
                                                    const double* fieldIm) {
  DielectricExcitationInput in;
  in.tetrahedraTotal = g.tetrahedraTotal;
  in.edgesTotal = g.edgesTotal;
  in.edgesTNI = row(g.edgesTNI);
  in.edgesTN = rows(g.edgesTN, 6);
  in.basisTC = rows(g.basisTC, 3);
  in.volumeT = row(g.volumeT);
  in.contrastReal = row(g.contrastReal);
  in.efield = {fieldRe, fieldIm, 3, static_cast<std::size_t>(g.tetrahedraTotal)};
  return in;
}

} // namespace hyb
