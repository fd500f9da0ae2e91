#include "metal_geom.hpp"

namespace hyb {

namespace {
const std::string kPrefix = "geom.";

std::size_t mul(std::size_t a, std::size_t b) {
  return a * b;
}
} // namespace

Status readEdgeIndices(const MetalEdgeInput& in, EdgeIndices& out) {
  int nt = 0;
  int nm = 0;
  HYB_RETURN_IF_ERROR(readCount(in.trianglesTotal, kPrefix + "TrianglesTotal", kMaxCount, nt));
  HYB_RETURN_IF_ERROR(readCount(in.edgesTotal, kPrefix + "EdgesTotal", kMaxCount, nm));
  const std::size_t m = static_cast<std::size_t>(nm);
  const std::string need = "one per edge, EdgesTotal = " + std::to_string(nm);
  HYB_RETURN_IF_ERROR(requireLength(in.triP, m, kPrefix + "TriP", need));
  HYB_RETURN_IF_ERROR(requireLength(in.triM, m, kPrefix + "TriM", need));
  HYB_RETURN_IF_ERROR(requireLength(in.verP, m, kPrefix + "VerP", need));
  HYB_RETURN_IF_ERROR(requireLength(in.verM, m, kPrefix + "VerM", need));
  HYB_RETURN_IF_ERROR(requireLength(in.edgeLength, m, kPrefix + "EdgeLength", need));

  out.triangleCount = nt;
  out.edgeCount = nm;
  out.plusTriangle.resize(m);
  out.minusTriangle.resize(m);
  out.plusVertex.resize(m);
  out.minusVertex.resize(m);
  HYB_RETURN_IF_ERROR(
      readIndices(in.triP, m, 1, 0, nt - 1, kPrefix + "TriP", out.plusTriangle.data()));
  HYB_RETURN_IF_ERROR(
      readIndices(in.triM, m, 1, 0, nt - 1, kPrefix + "TriM", out.minusTriangle.data()));
  HYB_RETURN_IF_ERROR(readIndices(in.verP, m, 1, 0, 2, kPrefix + "VerP", out.plusVertex.data()));
  HYB_RETURN_IF_ERROR(readIndices(in.verM, m, 1, 0, 2, kPrefix + "VerM", out.minusVertex.data()));
  return Status::ok();
}

Status buildEdgeIncidence(const MetalEdgeInput& in, int slots, EdgeIncidence& out) {
  out = EdgeIncidence();
  HYB_RETURN_IF_ERROR(readEdgeIndices(in, out));
  const int nt = out.triangleCount;
  const int nm = out.edgeCount;
  out.slots = slots;

  const std::size_t rows = mul(static_cast<std::size_t>(nt), static_cast<std::size_t>(slots));
  out.plusEdgeList.assign(rows, 0);
  out.minusEdgeList.assign(rows, 0);
  out.plusEdgeCount.assign(static_cast<std::size_t>(nt), 0);
  out.minusEdgeCount.assign(static_cast<std::size_t>(nt), 0);
  // One ascending pass over the edges fills every row in ascending edge order, the same rows as a
  // scan of all edges for each triangle in turn.
  for (int e = 0; e < nm; ++e) {
    const int p = out.plusTriangle[static_cast<std::size_t>(e)];
    const int q = out.minusTriangle[static_cast<std::size_t>(e)];
    int& pc = out.plusEdgeCount[static_cast<std::size_t>(p)];
    if (pc == slots) {
      return Status::error(kPrefix + "TriP: triangle " + std::to_string(p + 1) +
                           " is the plus triangle of more than " + std::to_string(slots) +
                           " edges");
    }
    out.plusEdgeList[static_cast<std::size_t>(p) * slots + pc++] = e;
    int& qc = out.minusEdgeCount[static_cast<std::size_t>(q)];
    if (qc == slots) {
      return Status::error(kPrefix + "TriM: triangle " + std::to_string(q + 1) +
                           " is the minus triangle of more than " + std::to_string(slots) +
                           " edges");
    }
    out.minusEdgeList[static_cast<std::size_t>(q) * slots + qc++] = e;
  }
  return Status::ok();
}

Status buildMetalGeom(const MetalGeomInput& in, MetalGeom& out) {
  out = MetalGeom();
  // The per-triangle arrays are checked against NT before the NT-sized edge lists are built, so
  // that an absurd TrianglesTotal is refused instead of allocated.
  int nt = 0;
  HYB_RETURN_IF_ERROR(readCount(in.trianglesTotal, kPrefix + "TrianglesTotal", kMaxCount, nt));
  int orderM = 0;
  // M^2 pair values are kept per table entry, so M is bounded well below the 32-bit range.
  HYB_RETURN_IF_ERROR(readCount(in.orderM, kPrefix + "OrderM", 46340, orderM));
  if (orderM < 1) {
    return Status::error(kPrefix + "OrderM must be at least 1 (got " + std::to_string(orderM) +
                         ")");
  }
  const std::size_t t = static_cast<std::size_t>(nt);
  const std::size_t m = static_cast<std::size_t>(orderM);
  const std::string perTri = "TrianglesTotal = " + std::to_string(nt);
  const std::string perPoint = perTri + ", OrderM = " + std::to_string(orderM);
  HYB_RETURN_IF_ERROR(requireLength(in.pointsFC, 3 * t, kPrefix + "PointsFC", "3 x " + perTri));
  HYB_RETURN_IF_ERROR(
      requireLength(in.pointsFCRho, 9 * t, kPrefix + "PointsFCRho", "3 x 3 x " + perTri));
  HYB_RETURN_IF_ERROR(
      requireLength(in.pointsM, 3 * m * t, kPrefix + "PointsM", "3 x OrderM x " + perPoint));
  HYB_RETURN_IF_ERROR(requireLength(in.pointsMRho, 9 * m * t, kPrefix + "PointsMRho",
                                    "3 x OrderM x 3 x " + perPoint));
  HYB_RETURN_IF_ERROR(
      requireLength(in.wM, m, kPrefix + "WM", "OrderM = " + std::to_string(orderM)));
  HYB_RETURN_IF_ERROR(buildEdgeIncidence(in, kEdgeListSlots, out.incidence));

  int k = 0;
  HYB_RETURN_IF_ERROR(readTableLength(in.ttIS, kPrefix + "ttIS", k));
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::string perEntry = "one per pair-table entry, K = " + std::to_string(k);
  HYB_RETURN_IF_ERROR(requireLength(in.ttJS, kk, kPrefix + "ttJS", perEntry));
  HYB_RETURN_IF_ERROR(requireLength(in.ttSS, kk, kPrefix + "ttSS", perEntry));
  HYB_RETURN_IF_ERROR(
      requireLength(in.ttRS, 9 * kk, kPrefix + "ttRS", "3 x 3 x K, K = " + std::to_string(k)));
  out.tableI.resize(kk);
  out.tableJ.resize(kk);
  HYB_RETURN_IF_ERROR(readIndices(in.ttIS, kk, 0, 0, nt - 1, kPrefix + "ttIS", out.tableI.data()));
  HYB_RETURN_IF_ERROR(readIndices(in.ttJS, kk, 0, 0, nt - 1, kPrefix + "ttJS", out.tableJ.data()));

  out.triangleCount = nt;
  out.edgeCount = out.incidence.edgeCount;
  out.orderM = orderM;
  out.tableLength = k;
  out.edgeLength = in.edgeLength.data;
  out.pointsFC = in.pointsFC.data;
  out.pointsFCRho = in.pointsFCRho.data;
  out.pointsM = in.pointsM.data;
  out.pointsMRho = in.pointsMRho.data;
  out.wM = in.wM.data;
  out.ttSS = in.ttSS.data;
  out.ttRS = in.ttRS.data;
  out.pairWorkRe.assign(m * m, 0.0);
  out.pairWorkIm.assign(m * m, 0.0);
  return Status::ok();
}

} // namespace hyb
