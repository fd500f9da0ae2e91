// geom = surfmesh(P, t, OrderM, NearFactor): builds the metal surface mesh struct (edge basis
// functions, centroids, quadrature points and the static pair table) from vertices P (3 x Np) and
// triangles t (3 x NT or 4 x NT, 1-based). OrderM (default 7) and NearFactor (default 2) are
// optional.
#include "MexHost.hpp"
#include "surface_mesh.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using hyb::mex::MexHost;

mxArray* rowOf(const std::vector<double>& v) {
  mxArray* a = MexHost::newReal(1, v.size());
  if (!v.empty())
    std::memcpy(MexHost::re(a), v.data(), v.size() * sizeof(double));
  return a;
}

mxArray* arrayOf(const std::vector<double>& v, std::vector<std::size_t> size) {
  std::vector<mwSize> dims(size.begin(), size.end());
  mxArray* a = mxCreateNumericArray(dims.size(), dims.data(), mxDOUBLE_CLASS, mxREAL);
  if (!v.empty())
    std::memcpy(mxGetPr(a), v.data(), v.size() * sizeof(double));
  return a;
}

mxArray* scalarOf(double x) {
  mxArray* a = MexHost::newReal(1, 1);
  MexHost::re(a)[0] = x;
  return a;
}

void surfmeshGateway(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2 || nrhs > 4) {
    hyb::mex::fail("this function requires 2 to 4 inputs: P, t, and (optional) OrderM, NearFactor");
  }
  const hyb::RealArray p = MexHost::realArray(prhs[0], "P");
  const hyb::RealArray t = MexHost::realArray(prhs[1], "t");
  hyb::SurfaceMeshOptions options;
  if (nrhs >= 3) {
    const double order = MexHost::scalar(prhs[2], "OrderM");
    if (!std::isfinite(order) || order < 0 || order > 1e6) {
      hyb::mex::fail("OrderM must be one of 1, 3, 6, 7, 12");
    }
    options.orderM = static_cast<int>(std::trunc(order));
  }
  if (nrhs >= 4)
    options.nearFactor = MexHost::scalar(prhs[3], "NearFactor");

  hyb::SurfaceMesh mesh;
  hyb::mex::check(hyb::buildSurfaceMesh(p, t, options, mesh));

  const std::size_t nt = static_cast<std::size_t>(mesh.triangleCount);
  const std::size_t m = static_cast<std::size_t>(mesh.orderM);
  const std::size_t k = mesh.ttIS.size();
  const char* names[] = {"TrianglesTotal", "EdgesTotal",   "TriP",       "TriM",     "VerP",
                         "VerM",           "EdgeLength",   "AreaF",      "PointsFC", "PointsFCRho",
                         "OrderM",         "PointsM",      "PointsMRho", "WM",       "ttIS",
                         "ttJS",           "ttSS",         "ttRS",       "P",        "t",
                         "FreeSides",      "JunctionSides"};
  const int nfields = static_cast<int>(sizeof(names) / sizeof(names[0]));
  mxArray* g = mxCreateStructMatrix(1, 1, nfields, names);
  plhs[0] = g;
  int f = 0;
  mxSetFieldByNumber(g, 0, f++, scalarOf(static_cast<double>(nt)));
  mxSetFieldByNumber(g, 0, f++, scalarOf(mesh.edgeCount));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.triP));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.triM));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.verP));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.verM));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.edgeLength));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.areaF));
  mxSetFieldByNumber(g, 0, f++, arrayOf(mesh.pointsFC, {3, nt}));
  mxSetFieldByNumber(g, 0, f++, arrayOf(mesh.pointsFCRho, {3, 3, nt}));
  mxSetFieldByNumber(g, 0, f++, scalarOf(static_cast<double>(m)));
  mxSetFieldByNumber(g, 0, f++, arrayOf(mesh.pointsM, {3, m, nt}));
  mxSetFieldByNumber(g, 0, f++, arrayOf(mesh.pointsMRho, {3, m, 3, nt}));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.wM));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.ttIS));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.ttJS));
  mxSetFieldByNumber(g, 0, f++, rowOf(mesh.ttSS));
  mxSetFieldByNumber(g, 0, f++, arrayOf(mesh.ttRS, {3, 3, k}));
  mxSetFieldByNumber(g, 0, f++, arrayOf(mesh.P, {3, mesh.vertexCount}));
  mxSetFieldByNumber(g, 0, f++, arrayOf(mesh.t, {4, nt}));
  mxSetFieldByNumber(g, 0, f++, scalarOf(mesh.freeSides));
  mxSetFieldByNumber(g, 0, f++, scalarOf(mesh.junctionSides));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  hyb::mex::runGateway(surfmeshGateway, nlhs, plhs, nrhs, prhs);
}
