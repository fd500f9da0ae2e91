#include "DielectricRecord.hpp"

namespace hyb::mex {

namespace {
const std::string kGeom = "GEOM";
} // namespace

DielectricGeomInput readDielectricGeomInput(const mxArray* g, bool metalPresent) {
  DielectricGeomInput in;
  const auto real = [g](const char* name) { return MexHost::realField(g, kGeom, name); };
  in.tetrahedraTotal = MexHost::scalarField(g, kGeom, "TetrahedraTotal");
  in.edgesTotal = MexHost::scalarField(g, kGeom, "EdgesTotal");
  in.facesNontrivial = MexHost::scalarField(g, kGeom, "FacesNontrivial");
  in.orderT = MexHost::scalarField(g, kGeom, "OrderT");
  in.orderF = MexHost::scalarField(g, kGeom, "OrderF");
  in.edgesFNI = real("EdgesFNI");
  in.edgesFN = real("EdgesFN");
  in.edgesTNI = real("EdgesTNI");
  in.edgesTN = real("EdgesTN");
  in.diffContrastReal = real("DiffContrast_real");
  in.diffContrastImag = real("DiffContrast_imag");
  in.basisTC = real("BasisTC");
  in.basisTCn = real("BasisTCn");
  in.volumeT = real("VolumeT");
  in.contrastReal = real("Contrast_real");
  in.contrastImag = real("Contrast_imag");
  in.centerT = real("CenterT");
  in.centerF = real("CenterF");
  in.tetIS = real("TTIS");
  in.tetJS = real("TTJS");
  in.tetSS = real("TTSS");
  in.faceIS = real("FFIS");
  in.faceJS = real("FFJS");
  in.faceSS = real("FFSS");
  in.pointsT = real("PointsT");
  in.wT = real("WT");
  in.pointsF = real("PointsF");
  in.wF = real("WF");
  // The tables that couple metal triangles to the dielectric exist only in mixed structures.
  if (metalPresent) {
    in.triFaceIS = real("tFIS");
    in.triFaceJS = real("tFJS");
    in.triFaceSS = real("tFSS");
    in.triTetIS = real("TtIS");
    in.triTetJS = real("TtJS");
    in.triTetRS = real("TtRS");
  }
  return in;
}

void readDielectricGeom(const mxArray* GEOM, bool metalPresent, const MetalGeom* metal,
                        DielectricGeom& out) {
  const int triangles = metalPresent && metal ? metal->triangleCount : 0;
  check(buildDielectricGeom(readDielectricGeomInput(GEOM, metalPresent), metalPresent && metal,
                            triangles, out));
}

} // namespace hyb::mex
