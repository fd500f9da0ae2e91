// The job file of hybmom: what to mesh, excite, solve and write, read from TOML. Every error names
// the file, the line and the key; nothing here touches the file system, so a job is checked in
// full before any mesh is read.
#pragma once

#include "arrays.hpp"
#include "compressed_solve.hpp"
#include "plane_wave.hpp"
#include "voltage_port.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace hyb::cli {

// A physical group of a mesh given as a name or as a number, and the material it stands for.
struct Region {
  std::string key; // "body[1].metal[2]", for messages
  int line = 0;
  std::string name; // empty when given by number
  int number = -1;
  bool metal = false;
  double epsilonR = 1;
  double tanDelta = 0;
  double conductivity = -1; // S/m; >= 0 replaces tan_delta by conductivity / (omega eps0 eps_r)
  std::string describe() const;
};

struct Body {
  std::string key; // "body[1]"
  int line = 0;
  std::string file; // as written in the job, relative to the job file's folder
  std::vector<Region> regions;
};

struct PlaneWaveJob {
  std::string key;
  int line = 0;
  PlaneWave wave;
};

// A delta-gap voltage port: where its gap lies (lengths in metres) and its voltage. A port on a
// physical group names the group here; the mesh reader turns it into line or point vertices.
struct PortJob {
  std::string key; // "port[1]"
  int line = 0;
  std::string name;
  PortRequest request;
  std::size_t body = 0;  // group: the body whose mesh holds it (0-based)
  std::string groupName; // group: by name, or
  int groupNumber = -1;  //        by number
  std::string describeGroup() const;
};

enum class OutputKind {
  Bistatic,
  Monostatic,
  FarField,
  NearField,
  Solution,
  Condition,
  Port, // input impedance, port currents, Y, Z, S of the voltage ports
  Gain  // directivity and gain of every port driven at its voltage
};

struct Output {
  std::string key; // "output[2]"
  int line = 0;
  OutputKind kind = OutputKind::Bistatic;
  std::string file;               // relative to the output folder; .csv or .mat
  bool mat = false;               // MAT file (else CSV)
  std::vector<double> theta, phi; // radians; the grid is every theta with every phi
  bool thetaPolarised = true;     // monostatic: incident polarisation theta (else phi)
  std::vector<double> points;     // near field: 3 x n, metres
  double nearRadius = 4;          // near field: near zone in triangle radii (radprobe's Radius)
  bool incident = true;           // near field: the total field (false: the scattered field)
  // Condition: the complex frequencies f_re + j f_im (Hz); empty means the job's frequencies.
  std::vector<double> frequencyRe, frequencyIm;
  double referenceImpedance = 50; // port: the Z0 of S (ohms)
};

struct Job {
  std::string source;     // the job file's name, for messages
  double lengthScale = 1; // metres per mesh unit: unit times scale
  int orderM = 7;
  double nearFactor = 2;
  double bodyRadius = 16;
  bool exactAttenuation = false; // exp(k_im R) itself in the kernels (complex frequencies)
  bool accurateFill = true;      // graded rule for far metal and coupling pairs, as the toolkit
  // [solver] method = "compressed": the compressed matrix and GMRES instead of the dense matrix.
  bool compressed = false;
  double compressionTolerance = 1e-4; // relative, of every compressed block
  double memoryBudget = 0;            // bytes the compressed solve may use; 0: half the machine's
  hmat::SolverKind solver = hmat::CompressedOptions{}.solver;
  hmat::PreconditionerKind preconditioner = hmat::CompressedOptions{}.preconditioner;
  hmat::Precision precision = hmat::Precision::Double; // of the compressed matrix's values
  std::vector<Body> bodies;
  std::vector<PlaneWaveJob> planeWaves;
  std::vector<PortJob> ports;
  std::vector<double> frequencies; // Hz, real
  std::string outputFolder = ".";  // relative to the job file's folder
  std::vector<Output> outputs;
  bool needsSolution() const;
  // The excitation columns of far fields, near fields and solutions: the plane waves, then, with
  // ports, one column with every port driven at its voltage.
  std::size_t excitationCount() const { return planeWaves.size() + (ports.empty() ? 0 : 1); }
};

// Parses and checks the whole job text. `source` names the file in messages ("job.toml:12: ...").
Status parseJob(std::string_view text, const std::string& source, Job& job);

// The name of an output kind as the job file writes it.
const char* outputKindName(OutputKind kind);

} // namespace hyb::cli
