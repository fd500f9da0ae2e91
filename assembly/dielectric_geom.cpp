/*
 * Converts the caller's double-valued mesh arrays into the integer slot and pair tables that the
 * dielectric assembly indexes with, and refuses input whose lengths, counts or used indices do not
 * fit together. buildDielectricGeom runs the checks in dependency order: scalar counts, which size
 * what follows, then slots, pair tables, quadrature orders and point arrays. Integer tables become
 * vectors owned by the record, while real-valued data stay in the caller's arrays and are only
 * pointed to, so those arrays must outlive the record. The first failed check ends the build with
 * its Status.
 */
#include "dielectric_geom.hpp"

#include <climits>
#include <cmath>

namespace hyb {

namespace {

const std::string kPrefix = "GEOM.";

// An unused slot may hold anything; it is converted like a used one when an int can hold the
// result, and stored as -1 otherwise. It is never read as an index.
int convertUnusedSlot(double v) {
  // NaN has to be caught here: both range comparisons below are false for it, so it would
  // otherwise reach the cast to int, which is undefined for NaN.
  if (!std::isfinite(v))
    return -1;
  // Truncation goes toward zero before the shift to 0-based, so 3.7 gives 2 and 0 gives -1, the
  // same value that marks an unrepresentable entry.
  const double t = std::trunc(v) - 1;
  // The limits are compared as doubles, before the cast, because casting an out-of-range double to
  // int is undefined.
  if (t < static_cast<double>(INT_MIN) || t > static_cast<double>(INT_MAX))
    return -1;
  return static_cast<int>(t);
}

// Reads one pair table: its length from the columns of the first-index row, the second-index row
// and the values (`perEntry` per entry), and the indices against their element ranges.
Status readPairTable(const RealArray& first, const RealArray& second, const RealArray& values,
                     std::size_t perEntry, const char* firstName, const char* secondName,
                     const char* valueName, int firstCount, int secondCount, PairTable& out) {
  int k = 0;
  // The first-index row alone fixes K; the second row and the values are then measured against it,
  // so a length mismatch is reported relative to that row.
  HYB_RETURN_IF_ERROR(readTableLength(first, kPrefix + firstName, k));
  const std::size_t kk = static_cast<std::size_t>(k);
  const std::string perEntryText =
      "one per entry of " + kPrefix + firstName + ", K = " + std::to_string(k);
  HYB_RETURN_IF_ERROR(requireLength(second, kk, kPrefix + secondName, perEntryText));
  // With perEntry = 9 and K = 5 the value row must hold 45 numbers; with perEntry = 1 it needs
  // just K.
  HYB_RETURN_IF_ERROR(requireLength(
      values, perEntry * kk, kPrefix + valueName,
      perEntry == 1 ? perEntryText : std::to_string(perEntry) + " x K, K = " + std::to_string(k)));
  out.length = k;
  // Both vectors need their full size before readIndices writes through their data pointers.
  out.first.resize(kk);
  out.second.resize(kk);
  out.values = values.data;
  // The upper bound is the element count less one, so a mesh without such elements leaves the
  // empty range 0..-1 and only a table of length 0 fits it.
  HYB_RETURN_IF_ERROR(
      readIndices(first, kk, 0, 0, firstCount - 1, kPrefix + firstName, out.first.data()));
  HYB_RETURN_IF_ERROR(
      readIndices(second, kk, 0, 0, secondCount - 1, kPrefix + secondName, out.second.data()));
  return Status::ok();
}

// An order of 0 is acceptable as long as no listed pair needs the rule; `why` closes the message
// by naming the tables that do.
Status requireOrder(int order, bool needed, const char* name, const std::string& why) {
  if (needed && order < 1) {
    return Status::error(kPrefix + name + " must be at least 1 (got " + std::to_string(order) +
                         "): " + why);
  }
  return Status::ok();
}

} // namespace

Status readSlots(const RealArray& counts, const RealArray& unknowns, int elements, int unknownTotal,
                 const std::string& element, const std::string& countName,
                 const std::string& unknownName, std::vector<int>& countOut,
                 std::vector<int>& unknownOut) {
  const std::size_t n = static_cast<std::size_t>(elements);
  const std::size_t slots = static_cast<std::size_t>(kBasisSlots);
  const std::string need = std::to_string(elements) + " of them";
  HYB_RETURN_IF_ERROR(requireLength(counts, n, countName, "one per " + element + ", " + need));
  HYB_RETURN_IF_ERROR(
      requireLength(unknowns, slots * n, unknownName, "6 slots per " + element + ", " + need));
  countOut.assign(n, 0);
  unknownOut.assign(slots * n, 0);
  // The counts are converted for all elements first, since the count decides which slots of an
  // element are checked strictly and which are merely converted.
  HYB_RETURN_IF_ERROR(readIndices(counts, n, 0, 0, kBasisSlots, countName, countOut.data()));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t used = static_cast<std::size_t>(countOut[i]);
    for (std::size_t a = 0; a < slots; ++a) {
      const std::size_t at = slots * i + a;
      const double v = unknowns[at];
      if (a >= used) {
        unknownOut[at] = convertUnusedSlot(v);
        continue;
      }
      const double t = std::trunc(v) - 1;
      // Written as a negated conjunction so that NaN, for which both comparisons are false, is
      // refused as well. With unknownTotal = 3, 3.9 passes as index 2, while 0.5 becomes -1 and
      // fails; with unknownTotal = 0 the upper bound is -1 and no used slot passes.
      if (!(t >= 0 && t <= unknownTotal - 1)) {
        const std::string range = unknownTotal < 1 ? std::string("an empty range (EdgesTotal = 0)")
                                                   : "1.." + std::to_string(unknownTotal);
        // Positions are reported 1-based, unlike the stored indices: the third slot of the second
        // face has at = 6 * 1 + 2 = 8 and is shown as entry 9.
        return Status::error(unknownName + "(" + std::to_string(at + 1) + ") = " + formatValue(v) +
                             " is outside " + range + " (slot " + std::to_string(a + 1) + " of " +
                             element + " " + std::to_string(i + 1) + " is used: " + countName +
                             "(" + std::to_string(i + 1) + ") = " + std::to_string(used) + ")");
      }
      unknownOut[at] = static_cast<int>(t);
    }
  }
  return Status::ok();
}

Status buildDielectricGeom(const DielectricGeomInput& in, bool metalPresent, int metalTriangleCount,
                           DielectricGeom& out) {
  // Clears anything left from an earlier build. Without metal the two coupling tables are not read
  // below, and the order checks rely on their length being 0 then.
  out = DielectricGeom();
  int nTet = 0, nd = 0, nFace = 0, orderT = 0, orderF = 0;
  // The counts come first because each length and index range below is computed from them.
  HYB_RETURN_IF_ERROR(readCount(in.tetrahedraTotal, kPrefix + "TetrahedraTotal", kMaxCount, nTet));
  HYB_RETURN_IF_ERROR(readCount(in.edgesTotal, kPrefix + "EdgesTotal", kMaxCount, nd));
  HYB_RETURN_IF_ERROR(readCount(in.facesNontrivial, kPrefix + "FacesNontrivial", kMaxCount, nFace));
  HYB_RETURN_IF_ERROR(readCount(in.orderT, kPrefix + "OrderT", kMaxDielectricOrder, orderT));
  HYB_RETURN_IF_ERROR(readCount(in.orderF, kPrefix + "OrderF", kMaxDielectricOrder, orderF));
  const std::size_t t = static_cast<std::size_t>(nTet);
  const std::size_t f = static_cast<std::size_t>(nFace);
  const std::string perTet = "TetrahedraTotal = " + std::to_string(nTet);
  const std::string perFace = "FacesNontrivial = " + std::to_string(nFace);

  HYB_RETURN_IF_ERROR(readSlots(in.edgesFNI, in.edgesFN, nFace, nd, "face", kPrefix + "EdgesFNI",
                                kPrefix + "EdgesFN", out.faceUnknownCount, out.faceUnknown));
  HYB_RETURN_IF_ERROR(readSlots(in.edgesTNI, in.edgesTN, nTet, nd, "tetrahedron",
                                kPrefix + "EdgesTNI", kPrefix + "EdgesTN", out.tetUnknownCount,
                                out.tetUnknown));
  const std::string slotsF = "6 x " + perFace;
  HYB_RETURN_IF_ERROR(
      requireLength(in.diffContrastReal, 6 * f, kPrefix + "DiffContrast_real", slotsF));
  HYB_RETURN_IF_ERROR(
      requireLength(in.diffContrastImag, 6 * f, kPrefix + "DiffContrast_imag", slotsF));
  const std::string slotsT = "3 x 6 x " + perTet;
  // 18 is 3 vector components times 6 slots, so two tetrahedra need 36 numbers, unused slots
  // included.
  HYB_RETURN_IF_ERROR(requireLength(in.basisTC, 18 * t, kPrefix + "BasisTC", slotsT));
  HYB_RETURN_IF_ERROR(requireLength(in.basisTCn, 18 * t, kPrefix + "BasisTCn", slotsT));
  HYB_RETURN_IF_ERROR(requireLength(in.volumeT, t, kPrefix + "VolumeT", perTet));
  HYB_RETURN_IF_ERROR(requireLength(in.contrastReal, t, kPrefix + "Contrast_real", perTet));
  HYB_RETURN_IF_ERROR(requireLength(in.contrastImag, t, kPrefix + "Contrast_imag", perTet));
  HYB_RETURN_IF_ERROR(requireLength(in.centerT, 3 * t, kPrefix + "CenterT", "3 x " + perTet));
  HYB_RETURN_IF_ERROR(requireLength(in.centerF, 3 * f, kPrefix + "CenterF", "3 x " + perFace));

  HYB_RETURN_IF_ERROR(readPairTable(in.tetIS, in.tetJS, in.tetSS, 1, "TTIS", "TTJS", "TTSS", nTet,
                                    nTet, out.tetPairs));
  HYB_RETURN_IF_ERROR(readPairTable(in.faceIS, in.faceJS, in.faceSS, 1, "FFIS", "FFJS", "FFSS",
                                    nFace, nFace, out.facePairs));
  // The triangle indices can only be checked against a metal mesh, so without one these tables
  // stay empty and place no demand on OrderT or OrderF.
  if (metalPresent) {
    HYB_RETURN_IF_ERROR(readPairTable(in.triFaceIS, in.triFaceJS, in.triFaceSS, 1, "tFIS", "tFJS",
                                      "tFSS", metalTriangleCount, nFace, out.triFacePairs));
    HYB_RETURN_IF_ERROR(readPairTable(in.triTetIS, in.triTetJS, in.triTetRS, 9, "TtIS", "TtJS",
                                      "TtRS", metalTriangleCount, nTet, out.triTetPairs));
  }
  // Only listed pairs use the quadrature rules; a listed pair without points would keep its
  // static part alone.
  HYB_RETURN_IF_ERROR(requireOrder(orderT, out.tetPairs.length > 0 || out.triTetPairs.length > 0,
                                   "OrderT", "the pair tables TTIS or TtIS list entries"));
  // OrderF serves both the face-face and the triangle-face table; one entry in either makes an
  // order of 0 an error.
  HYB_RETURN_IF_ERROR(requireOrder(orderF, out.facePairs.length > 0 || out.triFacePairs.length > 0,
                                   "OrderF", "the pair tables FFIS or tFIS list entries"));
  const std::size_t nT = static_cast<std::size_t>(orderT);
  const std::size_t nF = static_cast<std::size_t>(orderF);
  // Points are stored per element but weights once for all: OrderT = 4 with 10 tetrahedra needs
  // 120 coordinates and only 4 weights. An order of 0, possible when no pair is listed, makes both
  // required lengths 0.
  HYB_RETURN_IF_ERROR(
      requireLength(in.pointsT, 3 * nT * t, kPrefix + "PointsT",
                    "3 x OrderT x " + perTet + ", OrderT = " + std::to_string(orderT)));
  HYB_RETURN_IF_ERROR(
      requireLength(in.wT, nT, kPrefix + "WT", "OrderT = " + std::to_string(orderT)));
  HYB_RETURN_IF_ERROR(
      requireLength(in.pointsF, 3 * nF * f, kPrefix + "PointsF",
                    "3 x OrderF x " + perFace + ", OrderF = " + std::to_string(orderF)));
  HYB_RETURN_IF_ERROR(
      requireLength(in.wF, nF, kPrefix + "WF", "OrderF = " + std::to_string(orderF)));

  // The counts are stored only after every check has passed, so a failed build leaves them at 0
  // even though some slot or pair tables may already be filled.
  out.tetrahedronCount = nTet;
  out.unknownCount = nd;
  out.faceCount = nFace;
  out.orderT = orderT;
  out.orderF = orderF;
  // From here on only pointers are taken; changing or freeing the caller's arrays would change or
  // invalidate the record.
  out.basisTC = in.basisTC.data;
  out.basisTCn = in.basisTCn.data;
  out.volumeT = in.volumeT.data;
  out.contrastReal = in.contrastReal.data;
  out.contrastImag = in.contrastImag.data;
  out.centerT = in.centerT.data;
  out.pointsT = in.pointsT.data;
  out.wT = in.wT.data;
  out.diffContrastReal = in.diffContrastReal.data;
  out.diffContrastImag = in.diffContrastImag.data;
  out.centerF = in.centerF.data;
  out.pointsF = in.pointsF.data;
  out.wF = in.wF.data;
  return Status::ok();
}

} // namespace hyb
