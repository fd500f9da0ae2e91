// GEOM = bodymesh(P, T, Epsilon_r, tan_delta, epsilon, Radius, geom): the dielectric body record
// of a tetrahedral mesh (vertices P, 3 x Np; tetrahedra T, 4 x Nt, 1-based), with the metal pair
// tables when the metal mesh struct geom (fields P and t) is given and not empty.
#include "MexHost.hpp"
#include "body_geom.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using hyb::mex::MexHost;

void requireRows(const hyb::RealArray& a, std::size_t rows, const std::string& name,
                 const std::string& what) {
  // A 0 x n array has n columns and no values: it is refused too, since the columns count elements.
  if (a.rows != rows && a.cols > 0)
    hyb::mex::fail(name + " must have " + std::to_string(rows) + " rows (" + what + "), got " +
                   std::to_string(a.rows));
}

// Vertex numbers of `corners` rows out of each column of `a` (which may have more rows), 0-based.
std::vector<int> readElements(const hyb::RealArray& a, std::size_t corners, int vertexCount,
                              const std::string& name) {
  const std::size_t n = a.cols;
  std::vector<double> compact(corners * n);
  for (std::size_t e = 0; e < n; ++e)
    for (std::size_t i = 0; i < corners; ++i)
      compact[corners * e + i] = a.data[a.rows * e + i];
  std::vector<int> out(corners * n);
  hyb::mex::check(hyb::readIndices({compact.data(), corners, n}, corners * n, 1, 0, vertexCount - 1,
                                   name, out.data()));
  return out;
}

mxArray* matrix(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
  mxArray* a = MexHost::newReal(rows, cols);
  if (!v.empty())
    std::memcpy(MexHost::re(a), v.data(), v.size() * sizeof(double));
  return a;
}

mxArray* scalar(double x) {
  return matrix({x}, 1, 1);
}

void bodymeshGateway(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 6 || nrhs > 7)
    hyb::mex::fail("usage: GEOM = bodymesh(P, T, Epsilon_r, tan_delta, epsilon, Radius, geom)");
  const hyb::RealArray P = MexHost::realArray(prhs[0], "P");
  const hyb::RealArray T = MexHost::realArray(prhs[1], "T");
  requireRows(P, 3, "P", "x, y, z of each vertex");
  requireRows(T, 4, "T", "four vertex numbers per tetrahedron");
  int vertexCount = 0, tetCount = 0;
  hyb::mex::check(
      hyb::readCount(static_cast<double>(P.cols), "P (columns)", hyb::kMaxCount, vertexCount));
  hyb::mex::check(
      hyb::readCount(static_cast<double>(T.cols), "T (columns)", hyb::kMaxCount / 6, tetCount));
  const std::vector<int> tets = readElements(T, 4, vertexCount, "T");
  const hyb::RealArray epsR = MexHost::realArray(prhs[2], "Epsilon_r");
  const hyb::RealArray tanD = MexHost::realArray(prhs[3], "tan_delta");
  const std::string need = "one per tetrahedron, " + std::to_string(tetCount);
  hyb::mex::check(hyb::requireLength(epsR, static_cast<std::size_t>(tetCount), "Epsilon_r", need));
  hyb::mex::check(hyb::requireLength(tanD, static_cast<std::size_t>(tetCount), "tan_delta", need));

  hyb::BodyMeshInput in;
  in.vertexCount = vertexCount;
  in.P = P.data;
  in.tetCount = tetCount;
  in.T = tets.data();
  in.epsilonR = epsR.data;
  in.tanDelta = tanD.data;
  in.epsilon = MexHost::scalar(prhs[4], "epsilon");
  in.radius = MexHost::scalar(prhs[5], "Radius");
  if (!std::isfinite(in.radius))
    hyb::mex::fail("Radius must be finite (16 is the usual value)");

  std::vector<int> triangles;
  if (nrhs == 7 && MexHost::structArgument(prhs[6], "geom", true)) {
    const hyb::RealArray mp = MexHost::realField(prhs[6], "geom", "P");
    const hyb::RealArray mt = MexHost::realField(prhs[6], "geom", "t");
    requireRows(mp, 3, "geom.P", "x, y, z of each vertex");
    if (mt.rows < 3 && mt.cols > 0)
      hyb::mex::fail("geom.t must have at least 3 rows (the vertices of each triangle)");
    int mv = 0, nt = 0;
    hyb::mex::check(
        hyb::readCount(static_cast<double>(mp.cols), "geom.P (columns)", hyb::kMaxCount, mv));
    hyb::mex::check(
        hyb::readCount(static_cast<double>(mt.cols), "geom.t (columns)", hyb::kMaxCount / 3, nt));
    triangles = readElements(mt, 3, mv, "geom.t");
    for (std::size_t i = 0; i < 3 * mp.cols; ++i)
      if (!std::isfinite(mp.data[i]))
        hyb::mex::fail("geom.P has a coordinate that is not finite");
    in.metalVertexCount = mv;
    in.metalP = mp.data;
    in.triangleCount = nt;
    in.metalT = triangles.data();
  }

  hyb::BodyGeom g;
  hyb::mex::check(hyb::buildBodyGeom(in, g));

  static const char* names[] = {"TetrahedraTotal",
                                "EdgesTotal",
                                "FacesNontrivial",
                                "OrderT",
                                "OrderF",
                                "EdgesTN",
                                "EdgesTNI",
                                "BasisTC",
                                "BasisTCn",
                                "VolumeT",
                                "Contrast_real",
                                "Contrast_imag",
                                "CenterT",
                                "PointsT",
                                "WT",
                                "EdgesFN",
                                "EdgesFNI",
                                "DiffContrast_real",
                                "DiffContrast_imag",
                                "CenterF",
                                "PointsF",
                                "WF",
                                "TTIS",
                                "TTJS",
                                "TTSS",
                                "FFIS",
                                "FFJS",
                                "FFSS",
                                "tFIS",
                                "tFJS",
                                "tFSS",
                                "TtIS",
                                "TtJS",
                                "TtRS",
                                "Handles",
                                "Cavities",
                                "Bodies"};
  const std::size_t nt = static_cast<std::size_t>(g.tetrahedraTotal);
  const std::size_t nf = static_cast<std::size_t>(g.facesNontrivial);
  mxArray* s =
      mxCreateStructMatrix(1, 1, static_cast<int>(sizeof(names) / sizeof(names[0])), names);
  plhs[0] = s;
  int k = 0;
  auto set = [&](mxArray* value) { mxSetFieldByNumber(s, 0, k++, value); };
  set(scalar(g.tetrahedraTotal));
  set(scalar(g.edgesTotal));
  set(scalar(g.facesNontrivial));
  set(scalar(g.orderT));
  set(scalar(g.orderF));
  set(matrix(g.edgesTN, 6, nt));
  set(matrix(g.edgesTNI, 1, nt));
  set(matrix(g.basisTC, 3, 6 * nt));
  set(matrix(g.basisTCn, 3, 6 * nt));
  set(matrix(g.volumeT, 1, nt));
  set(matrix(g.contrastReal, 1, nt));
  set(matrix(g.contrastImag, 1, nt));
  set(matrix(g.centerT, 3, nt));
  set(matrix(g.pointsT, 3, static_cast<std::size_t>(g.orderT) * nt));
  set(matrix(g.wT, 1, g.wT.size()));
  set(matrix(g.edgesFN, 6, nf));
  set(matrix(g.edgesFNI, 1, nf));
  set(matrix(g.diffContrastReal, 6, nf));
  set(matrix(g.diffContrastImag, 6, nf));
  set(matrix(g.centerF, 3, nf));
  set(matrix(g.pointsF, 3, static_cast<std::size_t>(g.orderF) * nf));
  set(matrix(g.wF, 1, g.wF.size()));
  for (const hyb::BodyPairTable* t : {&g.tt, &g.ff, &g.tF}) {
    set(matrix(t->is, 1, t->is.size()));
    set(matrix(t->js, 1, t->js.size()));
    set(matrix(t->value, 1, t->is.size()));
  }
  set(matrix(g.Tt.is, 1, g.Tt.is.size()));
  set(matrix(g.Tt.js, 1, g.Tt.js.size()));
  set(matrix(g.Tt.value, 9, g.Tt.is.size()));
  set(scalar(g.topology.handles));
  set(scalar(g.topology.cavities));
  set(scalar(g.topology.components));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  hyb::mex::runGateway(bodymeshGateway, nlhs, plhs, nrhs, prhs);
}
