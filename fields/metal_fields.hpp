// E, H and the time-averaged Poynting vector of the metal edge currents at observation points,
// and the checked record of the geom fields they need.
#pragma once

#include "arrays.hpp"
#include "metal_geom.hpp"

#include <cstddef>
#include <vector>

namespace hyb {

// Everything the field evaluation reads of geom.
struct FieldGeomInput : MetalEdgeInput {
  RealArray pointsFCRho; // 3 x 3 x NT, vertex-to-centroid vectors
  RealArray pointsFC;    // 3 x NT, centroids
  RealArray p;           // 3 x Np, vertex coordinates
  RealArray t;           // 4 x NT, 1-based vertex numbers in rows 1..3
  RealArray areaF;       // 1 x NT
};

// The checked record: array views, the 0-based vertices of every triangle and the incidence
// (kFieldEdgeListSlots slots per row).
struct FieldGeom {
  int triangleCount = 0; // NT
  int edgeCount = 0;     // Nm
  int vertexCount = 0;   // Np
  const double* edgeLength = nullptr;
  const double* pointsFCRho = nullptr;
  const double* pointsFC = nullptr;
  const double* p = nullptr;
  const double* areaF = nullptr;
  std::vector<int> vertex; // 3 per triangle, 0-based, in the order of t
  EdgeIncidence incidence;
};

// Checks every array against NT, Nm and Np (vertex numbers in 1..Np, AreaF > 0, triangles with
// non-collinear vertices) and builds the record. Messages name the geom field.
Status buildFieldGeom(const FieldGeomInput& in, FieldGeom& out);

struct FieldConstants {
  double k = 0;            // wavenumber 2 pi f / c
  double halfK2 = 0;       // k^2 / 2
  double eScale = 0;       // -1 / (4 pi omega epsilon)
  double hScale = 0;       // 1 / (8 pi)
  double radiusFactor = 0; // 1 / (Radius^2 + 1e-32)
};

// The derived constants, with the stored values of 2 pi, 4 pi and 1/(8 pi).
FieldConstants computeFieldConstants(double frequency, double c, double epsilon, double radius);

// Checks the scalars the constants are built from: a finite non-zero frequency, c and epsilon.
Status checkFieldScalars(double frequency, double c, double epsilon);

// The observation points: 3 rows (or the empty 0 x 0 matrix); M is the number of columns.
Status readObservationPoints(const RealArray& points, std::size_t& m);

// The coefficients: at least Nm values (the imaginary part may be absent).
Status checkCurrents(const ComplexArray& current, int edgeCount);

// Output columns: 3 x M each, column-major. All five must be distinct arrays.
struct FieldResults {
  double* poynting = nullptr;
  double* eRe = nullptr;
  double* eIm = nullptr;
  double* hRe = nullptr;
  double* hIm = nullptr;
};

// Computes column m of every result for m = 0..M-1. The points are independent and each writes
// only its own column, so they are spread over `threads` threads (0: the runtime's default) when
// OpenMP is available; the results are the same for every thread count. currentIm may be null.
void metalFields(const FieldGeom& geom, const double* currentRe, const double* currentIm,
                 std::size_t m, const double* points, const FieldConstants& fc,
                 const FieldResults& out, int threads = 0);

} // namespace hyb
