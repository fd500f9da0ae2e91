// Decoders of the geom and GEOM records shared by the fuzz targets: every count decoded as it
// comes, every array sized from the decoded counts (usually exactly, sometimes wrongly).
#pragma once

#include "dielectric_geom.hpp"
#include "driver.hpp"
#include "fuzz_input.hpp"
#include "metal_geom.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hyb::fuzz {

// The five per-edge arrays of geom, nm values each, triangles in 1..nt and vertex positions in 1..3
// (the Index1 fill sometimes strays outside, as the validators must notice).
inline void decodeEdgeArrays(FuzzInput& f, std::size_t nm, int nt, MetalEdgeInput& in) {
  using Fill = FuzzInput::Fill;
  in.triP = f.array(nm, Fill::Index1, nt);
  in.triM = f.array(nm, Fill::Index1, nt);
  in.verP = f.array(nm, Fill::Index1, 3);
  in.verM = f.array(nm, Fill::Index1, 3);
  in.edgeLength = f.array(nm, Fill::Value);
}

inline MetalGeomInput decodeMetal(FuzzInput& f) {
  using Fill = FuzzInput::Fill;
  MetalGeomInput in;
  in.trianglesTotal = f.count(6);
  in.edgesTotal = f.count(f.byte() < 16 ? 40 : 8);
  in.orderM = f.count(4);
  const std::size_t nt = arrayLength(in.trianglesTotal, 64);
  const std::size_t nm = arrayLength(in.edgesTotal, 64);
  const std::size_t m = arrayLength(in.orderM, 64);
  const int ntI = static_cast<int>(nt);
  decodeEdgeArrays(f, nm, ntI, in);
  in.pointsFC = f.array(3 * nt, Fill::Value, 0, 3);
  in.pointsFCRho = f.array(9 * nt, Fill::Value, 0, 3);
  in.pointsM = f.array(3 * m * nt, Fill::Value, 0, 3);
  in.pointsMRho = f.array(9 * m * nt, Fill::Value, 0, 3);
  in.wM = f.array(m, Fill::Value);
  const std::size_t k = f.byte() % 13;
  in.ttIS = f.array(k, Fill::Index0, ntI);
  in.ttJS = f.array(k, Fill::Index0, ntI);
  in.ttSS = f.array(k, Fill::Value);
  in.ttRS = f.array(9 * k, Fill::Value, 0, 9);
  if (f.byte() > 240)
    in.ttIS.rows = in.ttIS.cols, in.ttIS.cols = 1; // a K x 1 column
  return in;
}

// A pair table of k entries over elements 0..firstRange-1 and 0..secondRange-1.
inline void decodeTable(FuzzInput& f, int firstRange, int secondRange, std::size_t valuesPerEntry,
                        RealArray& is, RealArray& js, RealArray& values) {
  using Fill = FuzzInput::Fill;
  const std::size_t k = f.byte() % 9;
  is = f.array(k, Fill::Index0, firstRange);
  js = f.array(k, Fill::Index0, secondRange);
  values = f.array(valuesPerEntry * k, Fill::Value, 0, valuesPerEntry);
}

// GEOM; `metalTriangles` is the triangle range of the two coupling tables.
inline DielectricGeomInput decodeDielectric(FuzzInput& f, int metalTriangles) {
  using Fill = FuzzInput::Fill;
  DielectricGeomInput in;
  in.tetrahedraTotal = f.count(4);
  in.edgesTotal = f.count(8);
  in.facesNontrivial = f.count(5);
  in.orderT = f.count(4);
  in.orderF = f.count(3);
  const std::size_t t = arrayLength(in.tetrahedraTotal, 32);
  const std::size_t nd = arrayLength(in.edgesTotal, 64);
  const std::size_t fc = arrayLength(in.facesNontrivial, 32);
  const std::size_t nT = arrayLength(in.orderT, 16);
  const std::size_t nF = arrayLength(in.orderF, 16);
  const int ndI = static_cast<int>(nd);
  in.edgesFNI = f.array(fc, Fill::Index0, 7);
  in.edgesFN = f.array(6 * fc, Fill::Index1, ndI, 6);
  in.edgesTNI = f.array(t, Fill::Index0, 7);
  in.edgesTN = f.array(6 * t, Fill::Index1, ndI, 6);
  in.diffContrastReal = f.array(6 * fc, Fill::Value, 0, 6);
  in.diffContrastImag = f.array(6 * fc, Fill::Value, 0, 6);
  in.basisTC = f.array(18 * t, Fill::Value, 0, 3);
  in.basisTCn = f.array(18 * t, Fill::Value, 0, 3);
  in.volumeT = f.array(t, Fill::Value);
  in.contrastReal = f.array(t, Fill::Value);
  in.contrastImag = f.array(t, Fill::Value);
  in.centerT = f.array(3 * t, Fill::Value, 0, 3);
  in.centerF = f.array(3 * fc, Fill::Value, 0, 3);
  const int tI = static_cast<int>(t);
  const int fI = static_cast<int>(fc);
  decodeTable(f, tI, tI, 1, in.tetIS, in.tetJS, in.tetSS);
  decodeTable(f, fI, fI, 1, in.faceIS, in.faceJS, in.faceSS);
  in.pointsT = f.array(3 * nT * t, Fill::Value, 0, 3);
  in.wT = f.array(nT, Fill::Value);
  in.pointsF = f.array(3 * nF * fc, Fill::Value, 0, 3);
  in.wF = f.array(nF, Fill::Value);
  decodeTable(f, metalTriangles, fI, 1, in.triFaceIS, in.triFaceJS, in.triFaceSS);
  decodeTable(f, metalTriangles, tI, 9, in.triTetIS, in.triTetJS, in.triTetRS);
  return in;
}

// The rest of a hybmat call on validated records: per-tetrahedron materials, medium, frequency,
// mode and V from the bytes, then assembly, scaling and the estimate or the solve.
inline void runHybmatCall(FuzzInput& f, MetalGeom* metal, const DielectricGeom* dielectric) {
  const std::size_t nTet = dielectric ? static_cast<std::size_t>(dielectric->tetrahedronCount) : 0;
  std::vector<double> epsR(nTet), tanD(nTet);
  for (std::size_t t = 0; t < nTet; ++t) {
    epsR[t] = 1 + f.byte() / 16.0;
    tanD[t] = f.byte() / 256.0;
  }
  MediumConstants medium;
  medium.epsilon = 8.854e-12 * (1 + f.byte());
  medium.mu = 1.2566e-6;
  medium.c = 299792458.0 / (1 + (f.byte() & 3));
  medium.epsilonR = epsR.data();
  medium.tanDelta = tanD.data();
  const double omegaRe = f.value() * 1e9;
  const double omegaIm = f.value() * 1e7;
  const std::uint8_t mode = f.byte() % 3;
  const std::size_t n = (metal ? static_cast<std::size_t>(metal->edgeCount) : 0) +
                        (dielectric ? static_cast<std::size_t>(dielectric->unknownCount) : 0);
  // Nd is tied to no array when there are neither tetrahedra nor faces; such an order is a
  // legitimate (if useless) request for 16 N^2 bytes, tested by the allocation tests, not here.
  if (n > 1024)
    return;
  std::vector<double> vRe(n), vIm(n);
  for (std::size_t i = 0; i < n; ++i) {
    vRe[i] = f.value();
    vIm[i] = f.value();
  }
  HybmatResult result;
  (void)runHybmat(metal, dielectric, medium, omegaRe, omegaIm,
                  mode == 0   ? HybmatMode::Condition
                  : mode == 1 ? HybmatMode::Solve
                              : HybmatMode::Discard,
                  vRe.data(), (mode & 1) ? vIm.data() : nullptr, result);
}

} // namespace hyb::fuzz
