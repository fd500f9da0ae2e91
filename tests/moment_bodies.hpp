// The records of two closed bodies for tests of the whole moment matrix: a conducting sphere of
// radius 1 from the cube-sphere surface, and a dielectric ball from the mapped Kuhn mesh.
#pragma once

#include "body_meshes.hpp"
#include "cube_sphere.hpp"
#include "metal_mesh_fixture.hpp"
#include "records.hpp"

#include <cmath>
#include <vector>

namespace hyb::testing {

struct MomentBody {
  MetalMesh surface;
  MetalGeom metalGeom;
  bodytest::Mesh ball;
  std::vector<double> epsR, tanD;
  BodyGeom body;
  DielectricGeom dielectricGeom;
  MediumConstants medium;
  double omega = 0;
  bool isMetal = false;

  MomentBody() {
    medium.epsilon = 8.854187817e-12;
    medium.mu = 4e-7 * M_PI;
    medium.c = 299792458;
  }
  MomentBody(const MomentBody&) = delete;
  MomentBody& operator=(const MomentBody&) = delete;

  // The sphere with `cells` x `cells` cells on each face of the cube, at k a = ka.
  Status sphere(int cells, double ka) {
    isMetal = true;
    const CubeSphere cs = cubeSphereSurface(cells);
    for (const auto& v : cs.vertices)
      surface.vertices.push_back({v[0], v[1], v[2]});
    for (const auto& t : cs.triangles)
      surface.triangles.push_back({t[0], t[1], t[2]});
    completeMesh(surface, sixPointRule());
    addNearTable(surface, 2.0 * 2.0 / cells);
    omega = ka * medium.c;
    return buildMetalGeom(surface.input(), metalGeom);
  }

  // The ball of `radius` from `cells` cubes across, eps_r and loss tangent throughout, at k0 a = 1.
  Status dielectricBall(int cells, double radius, double eps, double lossTangent) {
    isMetal = false;
    ball = bodytest::ball(cells, radius);
    epsR.assign(static_cast<std::size_t>(ball.tets()), eps);
    tanD.assign(epsR.size(), lossTangent);
    Status s = buildBodyGeom(bodytest::bodyInput(ball, epsR, tanD, medium.epsilon), body);
    if (s)
      s = buildDielectricGeom(dielectricGeomInput(body, false), false, 0, dielectricGeom);
    medium.epsilonR = epsR.data();
    medium.tanDelta = tanD.data();
    omega = 1.0 / radius * medium.c;
    return s;
  }

  MetalGeom* metal() { return isMetal ? &metalGeom : nullptr; }
  const DielectricGeom* dielectric() const { return isMetal ? nullptr : &dielectricGeom; }
};

} // namespace hyb::testing
