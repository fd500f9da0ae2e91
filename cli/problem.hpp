// A job's meshes turned into the cores' records: the metal surface of every body in one geom
// record, the dielectric tetrahedra of every body in one GEOM record, and their excitation.
#pragma once

#include "body_geom.hpp"
#include "constants.hpp"
#include "dielectric_geom.hpp"
#include "job.hpp"
#include "metal_fields.hpp"
#include "metal_geom.hpp"
#include "surface_mesh.hpp"
#include "voltage_port.hpp"

#include <functional>
#include <string>
#include <vector>

namespace hyb::cli {

// Free space in SI units: mu0 = 4 pi 1e-7, c0 = 299792458, eps0 = 1 / (mu0 c0^2).
struct FreeSpace {
  double mu0, c0, eps0;
  FreeSpace();
};

// Everything one job solves. The records hold views of the meshes beside them, so a Problem is
// built in place and never copied or moved.
struct Problem {
  Problem() = default;
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;

  FreeSpace space;
  // Metal: vertices (3 x Np, metres) and triangles (3 x NT, 1-based) from every metal group.
  std::vector<double> metalP, metalT;
  SurfaceMesh surface;
  MetalGeom metal;
  FieldGeom field;
  // Dielectric: vertices (3 x Np, metres), tetrahedra (4 x Nt, 0-based) and their materials.
  std::vector<double> bodyP;
  std::vector<int> bodyT;
  std::vector<double> epsilonR, tanDelta, conductivity; // per tetrahedron; conductivity -1: none
  bool conductive = false; // tan_delta depends on the frequency: the body is rebuilt per frequency
  double builtFrequency = 0;
  BodyGeom body;
  DielectricGeom dielectric;
  MediumConstants medium;
  // Voltage ports: as the job gives them (group ports with the metal vertices of their group) and
  // their edges on the metal mesh.
  std::string source; // the job file, for messages
  std::vector<PortJob> portJobs;
  std::vector<VoltagePort> ports;

  // Wavelength over the mean edge length at frequency f, as hybmom.edges_per_wavelength: metal
  // edges; in the body the edge of the regular tetrahedron of each volume, (6 sqrt(2) V)^(1/3),
  // and the wavelength shorter by sqrt|eps_c| of the densest tetrahedron. Infinite without a mesh.
  double metalEdgesPerWavelength(double f) const;
  double bodyEdgesPerWavelength(double f) const;

  bool hasMetal() const { return metal.triangleCount > 0; }
  bool hasBody() const { return dielectric.tetrahedronCount > 0; }
  std::size_t metalUnknowns() const { return static_cast<std::size_t>(metal.edgeCount); }
  std::size_t unknowns() const {
    return metalUnknowns() + static_cast<std::size_t>(dielectric.unknownCount);
  }
  MetalGeom* metalRecord() { return hasMetal() ? &metal : nullptr; }
  const DielectricGeom* dielectricRecord() const { return hasBody() ? &dielectric : nullptr; }
};

// Reads every body's mesh (paths relative to `folder`) and maps its physical groups; a group that
// matches nothing, holds no element of its kind or holds elements that are not 3-node triangles
// (metal) or 4-node tetrahedra (dielectric) is refused, naming the key and its line.
Status readBodies(const Job& job, const std::string& folder, Problem& problem,
                  const std::function<void(const std::string&)>& note);

// The metal record (once) and the dielectric record for the frequency f (once, or again for each
// frequency when a conductivity is given). Both go through the checks the gateways run. `step`,
// when given, is told as each step of the body's record starts: "body elements", "body tables",
// "dielectric record".
Status buildMetalRecords(const Job& job, Problem& problem);
Status buildBodyRecords(const Job& job, Problem& problem, double frequency,
                        const std::function<void(const char*)>& step = {});

// The edges of every port on the metal record (after buildMetalRecords); refuses a port without
// metal or without edges, naming the key and its line.
Status buildPorts(Problem& problem);

// Appends 1 + P columns (N values each, from `firstColumn` on) to the right-hand sides: every port
// driven at its voltage, then each port alone.
Status portExcitation(const Problem& problem, std::vector<double>& vRe, std::vector<double>& vIm,
                      std::size_t firstColumn);

// The right-hand sides of the plane waves at frequency f: N x W, column-major.
Status planeWaveExcitation(Problem& problem, const std::vector<PlaneWave>& waves, double frequency,
                           std::vector<double>& vRe, std::vector<double>& vIm);

} // namespace hyb::cli
