// The dielectric volume mesh (struct GEOM) as the assembly core reads it: tetrahedra with up to six
// basis slots each, non-trivial faces with up to six charge slots each, their one-point and
// quadrature rules, and the pair tables of static 1/R means.
#pragma once

#include "arrays.hpp"
#include "constants.hpp"
#include "metal_geom.hpp"
#include "moment_matrix.hpp"

#include <string>
#include <vector>

namespace hyb {

constexpr int kBasisSlots = 6; // slots per tetrahedron and per face

// Largest quadrature order accepted for OrderT and OrderF: the coupling keeps OrderM x OrderT pair
// values per table entry, so the order is bounded well below the 32-bit range.
constexpr int kMaxDielectricOrder = 46340;

// Everything hybmat reads of GEOM, as views of the caller's arrays. The four metal pair-table
// arrays of each coupling table are read only when the metal mesh is present.
struct DielectricGeomInput {
  double tetrahedraTotal = 0; // T
  double edgesTotal = 0;      // Nd
  double facesNontrivial = 0; // F
  double orderT = 0;          // nT
  double orderF = 0;          // nF
  RealArray edgesFNI, edgesFN, edgesTNI, edgesTN;
  RealArray diffContrastReal, diffContrastImag; // 6 x F
  RealArray basisTC, basisTCn;                  // 3 x 6 x T
  RealArray volumeT, contrastReal, contrastImag;
  RealArray centerT, centerF;
  RealArray tetIS, tetJS, tetSS;    // TTIS, TTJS, TTSS
  RealArray faceIS, faceJS, faceSS; // FFIS, FFJS, FFSS
  RealArray pointsT, wT, pointsF, wF;
  RealArray triFaceIS, triFaceJS, triFaceSS; // tFIS, tFJS, tFSS
  RealArray triTetIS, triTetJS, triTetRS;    // TtIS, TtJS, TtRS (9 x K)
};

// A pair table with its indices converted to 0-based integers; `values` points at the caller's
// value row (one value per entry, or nine for the triangle-tetrahedron table).
struct PairTable {
  int length = 0; // K
  std::vector<int> first, second;
  const double* values = nullptr;
};

// Validated dielectric record of hybmat.
struct DielectricGeom {
  int tetrahedronCount = 0; // T
  int unknownCount = 0;     // Nd
  int faceCount = 0;        // F
  int orderT = 0;           // nT
  int orderF = 0;           // nF

  // Slot tables: unknown of slot a of element i at 6 i + a (0-based), used-slot count per element.
  std::vector<int> tetUnknown, tetUnknownCount, faceUnknown, faceUnknownCount;

  const double* basisTC = nullptr;  // 3 x 6 x T
  const double* basisTCn = nullptr; // 3 x 6 x T
  const double* volumeT = nullptr;
  const double* contrastReal = nullptr;
  const double* contrastImag = nullptr;
  const double* centerT = nullptr; // 3 x T
  const double* pointsT = nullptr; // 3 x nT x T
  const double* wT = nullptr;
  const double* diffContrastReal = nullptr; // 6 x F
  const double* diffContrastImag = nullptr; // 6 x F
  const double* centerF = nullptr;          // 3 x F
  const double* pointsF = nullptr;          // 3 x nF x F
  const double* wF = nullptr;

  PairTable tetPairs;     // tetrahedron t, tetrahedron u, mean of 1/R
  PairTable facePairs;    // face f, face g, mean of 1/R
  PairTable triTetPairs;  // metal triangle c, tetrahedron t, three 3-vectors per entry
  PairTable triFacePairs; // metal triangle c, face f, mean of 1/R
};

// Converts the slot data of `elements` elements: the used-slot counts must lie in 0..6 and the
// unknowns of the used slots in 1..unknownTotal. Unused slots are converted too (truncated, minus
// 1) but never checked; a value there that no int can hold is stored as -1.
// `element` names one element ("tetrahedron", "face") in messages.
Status readSlots(const RealArray& counts, const RealArray& unknowns, int elements, int unknownTotal,
                 const std::string& element, const std::string& countName,
                 const std::string& unknownName, std::vector<int>& countOut,
                 std::vector<int>& unknownOut);

// Checks every count, length and index of GEOM against T, F, nT, nF, Nd and the table lengths and
// builds the record with its four slot tables. The two coupling tables are read only when
// `metalPresent`; their triangle indices must then lie in 0..metalTriangleCount-1.
Status buildDielectricGeom(const DielectricGeomInput& in, bool metalPresent, int metalTriangleCount,
                           DielectricGeom& out);

// Adds the dielectric-dielectric block (rows and columns Nm..N-1, lower triangle).
void fillDielectricBlock(const DielectricGeom& geom, const MediumConstants& medium,
                         const FrequencyConstants& freq, std::size_t metalCount, MomentMatrix& z);

// Adds the metal-dielectric coupling (rows Nm..N-1, columns 0..Nm-1).
void fillCouplingBlocks(const MetalGeom& metal, const DielectricGeom& geom,
                        const FrequencyConstants& freq, std::size_t metalCount, MomentMatrix& z);

// The parts of the dielectric block that the centroid rule does not give (the Gram term and the
// listed tetrahedron and face pairs, the latter less their centroid values), as the fill adds them.
void listDielectricCorrections(const DielectricGeom& geom, const MediumConstants& medium,
                               const FrequencyConstants& freq, std::size_t metalCount,
                               EntryList& out);

// The listed triangle-tetrahedron and triangle-face pairs of the coupling, less their one-point
// values, as the fill adds them.
void listCouplingCorrections(const MetalGeom& metal, const DielectricGeom& geom,
                             const FrequencyConstants& freq, std::size_t metalCount,
                             EntryList& out);

// The two functions above with the listed pairs taken from the given tables (geom's own, or a
// part of each in its order: the pairs that reach a part of the matrix), the additions handed
// to `out` in the fill's order.
void addDielectricCorrections(const DielectricGeom& geom, const MediumConstants& medium,
                              const FrequencyConstants& freq, std::size_t metalCount,
                              const PairTable& facePairs, const PairTable& tetPairs,
                              EntrySink& out);
// addDielectricCorrections with the Gram term of the tetrahedra gramTets alone (ascending), so
// that a part of the matrix costs as much as its listed pairs and tetrahedra.
void addDielectricCorrections(const DielectricGeom& geom, const MediumConstants& medium,
                              const FrequencyConstants& freq, std::size_t metalCount,
                              const std::vector<int>& gramTets, const PairTable& facePairs,
                              const PairTable& tetPairs, EntrySink& out);
void addCouplingCorrections(const MetalGeom& metal, const DielectricGeom& geom,
                            const FrequencyConstants& freq, std::size_t metalCount,
                            const PairTable& triTetPairs, const PairTable& triFacePairs,
                            EntrySink& out);

} // namespace hyb
