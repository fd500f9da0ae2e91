// A warped metal plate 4 mm above a lossy 5 cm dielectric cube with every near-pair table present
// (triangle-tetrahedron and triangle-face pairs listed, one twice), and its dense scaled matrix
// (with the accurate fill when asked).
#pragma once

#include "dielectric_mesh.hpp"
#include "driver.hpp"
#include "metal_mesh_fixture.hpp"
#include "solve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace hyb::testing {

struct MixedProblem {
  MetalMesh plate;
  testmesh::DielectricMesh cube;
  hyb::MetalGeom metal;
  hyb::DielectricGeom dielectric;
  hyb::MediumConstants medium;
  hyb::FrequencyConstants freq;
  hyb::MomentMatrix z;
  std::vector<double> scale;
  double omegaRe = 2 * M_PI * 1.2e9, omegaIm = 2e8;

  MixedProblem(bool exact, int nx, int ny, bool accurate = false) {
    plate = hyb::testing::plate(nx, ny, 0.25, 0.2, 0.8, sixPointRule());
    addNearTable(plate, 0.25 / nx * 2.2);
    // A 5 cm cube 4 mm below the plate's corner, 48 tetrahedra, 40 unknowns.
    cube = testmesh::cube(2, 0.05, 40, 5);
    for (auto* points : {&cube.centerT, &cube.centerF, &cube.pointsT, &cube.pointsF}) {
      for (std::size_t i = 0; i < points->size(); i += 3) {
        (*points)[i] += 0.02;
        (*points)[i + 1] += 0.03;
        (*points)[i + 2] -= 0.054;
      }
    }
    // Listed triangle-tetrahedron and triangle-face pairs (one face pair twice), arbitrary static
    // parts.
    testmesh::CouplingPairPattern pairs;
    pairs.seed = 3;
    pairs.triangleStep = 3;
    pairs.tetModulus = 5;
    pairs.tetStep = 9;
    pairs.faceStep = 13;
    testmesh::listCouplingPairs(cube, plate.triangleCount(), pairs);
    cube.attenuation = exact ? hyb::Attenuation::Exact : hyb::Attenuation::CubicSeries;
    EXPECT_TRUE(hyb::buildMetalGeom(plate.input(), metal).isOk());
    EXPECT_TRUE(
        hyb::buildDielectricGeom(cube.input(), true, metal.triangleCount, dielectric).isOk());
    medium = cube.medium(8.854187817e-12, 4e-7 * M_PI, 299792458);
    medium.accurateFill = accurate;
    EXPECT_TRUE(
        hyb::assembleMomentMatrix(&metal, &dielectric, medium, omegaRe, omegaIm, z, freq).isOk());
    EXPECT_TRUE(
        hyb::applyDiagonalScale(z, scale, static_cast<std::size_t>(metal.edgeCount)).isOk());
  }
  std::complex<double> dense(std::size_t r, std::size_t c) const {
    if (r < c)
      std::swap(r, c);
    const std::size_t o = 2 * (r + c * z.order());
    return {z.data()[o], z.data()[o + 1]};
  }
};

} // namespace hyb::testing
