/*
 * Runs one job file from parsing to written results and turns the outcome into an exit code and a
 * message. Preparation reads the job and its meshes, builds the records and estimates the memory.
 * Each frequency then gets its right-hand sides, a solve and the fields of the requested outputs,
 * which stay in memory until the last solve is done and are written together. Solution columns
 * keep one order throughout: plane waves, all ports together, each port alone, then the monostatic
 * waves. Errors travel as a thrown Failure, and a stop request is a flag polled between steps.
 */
#include "run.hpp"

#include "compressed_stage.hpp"
#include "dielectric_fields.hpp"
#include "far_field.hpp"
#include "job.hpp"
#include "mesh_file.hpp"
#include "metal_fields.hpp"
#include "output_file.hpp"
#include "plane_wave.hpp"
#include "problem.hpp"
#include "progress.hpp"
#include "solve_stage.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace hyb::cli {

namespace {

constexpr double kPi = 3.141592653589793;
// Set by requestInterrupt and polled by checkInterrupt, so a stop takes effect at the next poll
// and not in the middle of a solve. Nothing sets it back, so it holds for later runs in the
// process too.
std::atomic<bool> gInterrupted{false};

// Carries an exit code and its message up to runJobFile. It does not derive from std::exception,
// so a handler has to name it to catch it.
struct Failure {
  int code;
  std::string message;
  bool shared = true; // under MPI: every rank meets it at the same point
};

void need(const Status& s, int code, const std::string& prefix = "") {
  if (!s)
    throw Failure{code, prefix + s.message()};
}

// Thrown with shared false, because the flag belongs to one process and other ranks may not have
// it set.
void checkInterrupt() {
  if (gInterrupted.load())
    throw Failure{kExitInterrupted, "interrupted: no result was written", false};
}

std::string hz(double f) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.6g Hz", f);
  return buf;
}

// What one output collects over the frequencies.
struct Collected {
  const Output* request = nullptr;
  FarFieldDirections dirs;                // bistatic, far field, monostatic
  std::size_t firstColumn = 0;            // monostatic: its first right-hand side
  // Appended with the direction, point or unknown running fastest, then the excitation, then the
  // frequency. The writers index them as i + n * (w + nw * fi), so the order of appending in
  // fields is part of the output format.
  std::vector<double> aRe, aIm, bRe, bIm; // F_theta, F_phi; or E, H; or X
  std::vector<double> rcond;
  std::vector<double> tanDelta;           // solution: the loss tangents of each frequency
  std::vector<PortNetwork> networks;      // port: one per frequency
  std::vector<double> radiated, accepted; // gain: radiated and input power per frequency (W)
};

std::vector<double> expandGrid(const Output& o, std::vector<double>& theta,
                               std::vector<double>& phi) {
  theta.clear();
  phi.clear();
  // Theta runs fastest: two thetas and three phis give six pairs, the first two sharing the first
  // phi. The pattern arrays, the theta and phi variables and the CSV rows rely on this order.
  for (double p : o.phi)
    for (double t : o.theta) {
      theta.push_back(t);
      phi.push_back(p);
    }
  return theta;
}

// Builds a view on the mesh's own arrays without copying them, so the surface must outlive the
// result. The edge count comes from triP, which has one entry per edge.
MetalRuleSources metalRuleSources(const SurfaceMesh& s) {
  MetalRuleSources g;
  g.edgeCount = s.triP.size();
  g.triangleCount = static_cast<std::size_t>(s.triangleCount);
  g.orderM = static_cast<std::size_t>(s.orderM);
  g.triP = s.triP.data();
  g.triM = s.triM.data();
  g.verP = s.verP.data();
  g.verM = s.verM.data();
  g.edgeLength = s.edgeLength.data();
  g.pointsM = s.pointsM.data();
  g.pointsMRho = s.pointsMRho.data();
  g.wM = s.wM.data();
  return g;
}

// The far-field pattern of column `col` of the solution in the given directions.
void pattern(Problem& p, const std::vector<double>& xRe, const std::vector<double>& xIm,
             std::size_t col, double f, const FarFieldDirections& dirs, FarFieldPattern& out,
             bool rule = false) {
  // Columns lie one after another with n values each, metal unknowns first. The dielectric part of
  // column col therefore starts at n * col + nm: with n = 100, nm = 60 and col = 2 that is 260.
  const std::size_t n = p.unknowns(), nm = p.metalUnknowns();
  out.reset(dirs.count);
  const double omega = 2 * kPi * f;
  if (p.hasBody())
    addDielectricFarField(p.dielectric, &xRe[n * col + nm], &xIm[n * col + nm], f, p.space.c0,
                          p.space.eps0, dirs, out);
  if (p.hasMetal()) {
    std::vector<double> iRe(nm), iIm(nm);
    for (std::size_t e = 0; e < nm; ++e) {
      // The current is j omega times the solution, and j (a + j b) = -b + j a gives the swapped
      // parts and the sign. With X = 3 + 4j and omega = 2 the current is -8 + 6j. The same
      // conversion appears in nearField and portCurrents, and the three must agree.
      iRe[e] = -(omega * xIm[n * col + e]);
      iIm[e] = omega * xRe[n * col + e];
    }
    // With the accurate fill the far field takes the rule the excitation is tested with, so that
    // transmit and receive stay each other's transpose (reciprocity).
    if (rule || (p.medium.accurateFill && p.surface.orderM > 1))
      addMetalRuleFarField(metalRuleSources(p.surface), iRe.data(), iIm.data(), f, p.space.c0,
                           p.space.mu0, dirs, out);
    else
      addMetalFarField(p.field, iRe.data(), iIm.data(), f, p.space.c0, p.space.eps0, dirs, out);
  }
}

double sq(double re, double im) {
  const double a = std::hypot(re, im);
  return a * a;
}

std::vector<double> degrees(const std::vector<double>& r) {
  std::vector<double> d(r);
  for (double& x : d)
    x *= 180 / kPi;
  return d;
}

// One run of one job, meant for a single call of run(). The members depend on each other:
// collected_ points into job_, and the records in problem_ view the meshes beside them, so the
// object stays where it was built.
class JobRun {
public:
  JobRun(const std::string& path, const RunOptions& options)
      : path_(path), options_(options), progress_(options.quiet) {}

  void run() {
    // Only the preparation is wrapped in agreeOn, so a bad job or a machine short of memory stops
    // the ranks together before the solver is made.
    agreeOn([this] { prepare(); });
    if (options_.checkOnly)
      return;
    solveAll();
    writeAll();
    // Ends the write stage first, since summary lists only the times that end() has booked.
    progress_.end();
    progress_.summary();
  }

private:
  bool writer() const { return !options_.distributed || options_.distributed->writer; }

  // Work of the writer alone: under MPI a failure in it is this rank's only.
  template <typename Step> static void writerOnly(Step step) {
    try {
      step();
    } catch (Failure& f) {
      // Caught by reference and rethrown with a bare throw, so the changed flag travels on with
      // the same object.
      f.shared = false;
      throw;
    }
  }

  // Under MPI, every rank learns the outcome of `step` on every rank before any collective call.
  template <typename Step> void agreeOn(Step step) {
    DistributedRun* d = options_.distributed;
    if (!d) {
      step();
      return;
    }
    // The outcome is held back and not thrown at once: a rank that left here while the others went
    // on would leave them waiting in agree. The Failure thrown at the end is a new one with shared
    // true, which also covers an interrupt seen by one rank, since by then the ranks have agreed
    // to stop.
    int code = kExitOk;
    std::string message;
    try {
      step();
    } catch (const Failure& f) {
      code = f.code;
      message = f.message;
    } catch (const std::bad_alloc&) {
      code = kExitSolveFailed;
      message = "out of memory";
    }
    d->agree(code, message);
    if (code != kExitOk)
      throw Failure{code, message};
  }

  // The order matters. The output folders are tested before the slow mesh reading, the metal
  // record comes before the ports because they are found on its edges, and describe needs the
  // finished records for its counts.
  void prepare() {
    readJob();
    if (options_.distributed && job_.compressed)
      throw Failure{kExitBadJob, job_.source +
                                     ": solver.method = \"compressed\" runs on one machine: "
                                     "start it without mpirun"};
    prepareOutputFolder();
    progress_.stage("mesh read");
    need(readBodies(job_, folder_, problem_,
                    [this](const std::string& s) { progress_.note("  " + s); }),
         kExitBadJob);
    if (problem_.metalT.empty() && problem_.bodyT.empty())
      throw Failure{kExitBadJob, job_.source + ": no body holds any element"};
    checkInterrupt();
    progress_.stage("tables", "metal and body records");
    need(buildMetalRecords(job_, problem_), kExitBadJob, "metal mesh: ");
    // Built for the first frequency. solveAll builds the record again at each frequency when the
    // loss depends on it, and otherwise keeps this one.
    need(buildBodyRecords(job_, problem_, job_.frequencies.front()), kExitBadJob, "body mesh: ");
    need(buildPorts(problem_), kExitBadJob);
    progress_.end();
    describe();
  }

  void readJob() {
    std::error_code ec;
    // Tested first because opening a folder as a stream can succeed on Linux and fail only at the
    // read, which would look like an empty job.
    if (std::filesystem::is_directory(path_, ec))
      throw Failure{kExitBadJob, path_ + ": is a folder, not a job file"};
    std::ifstream in(path_, std::ios::binary);
    if (!in)
      throw Failure{kExitBadJob, path_ + ": cannot open the job file"};
    std::ostringstream text;
    text << in.rdbuf();
    need(parseJob(text.str(), path_, job_), kExitBadJob);
    if (!options_.outputFolder.empty())
      job_.outputFolder = options_.outputFolder;
    // Meshes are found relative to this folder. For the path jobs/a it is jobs; a bare a has no
    // parent and gives the current folder.
    folder_ = std::filesystem::path(path_).parent_path().string();
    if (folder_.empty())
      folder_ = ".";
  }

  std::string outputPath(const Output& o) const {
    // With the job file at jobs/a and the output file x.csv, the folder out from the job gives
    // jobs/out/x.csv, while out from the command line gives out/x.csv. An absolute folder is taken
    // as it is.
    std::filesystem::path p(job_.outputFolder);
    // The job's folder is relative to the job file; one from the command line to the caller.
    if (p.is_relative() && options_.outputFolder.empty())
      p = std::filesystem::path(folder_) / p;
    return (p / o.file).string();
  }

  // The output folders must exist (or be creatable) and be writable before any work.
  void prepareOutputFolder() {
    if (options_.checkOnly || !writer())
      return;
    for (const Output& o : job_.outputs) {
      const std::filesystem::path dir = std::filesystem::path(outputPath(o)).parent_path();
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      // An existing folder is no error for create_directories, so write permission needs its own
      // test.
      if (ec || ::access(dir.c_str(), W_OK) != 0)
        throw Failure{kExitBadJob, job_.source + ":" + std::to_string(o.line) + ": " + o.key +
                                       ".file: cannot write in the folder " + dir.string()};
      if (std::filesystem::is_directory(outputPath(o), ec))
        throw Failure{kExitBadJob, job_.source + ":" + std::to_string(o.line) + ": " + o.key +
                                       ".file: " + outputPath(o) + " is a folder"};
    }
  }

  void describe() {
    const Problem& p = problem_;
    const std::size_t n = p.unknowns();
    // Must match the columns solveAll really builds. Two plane waves, three ports and a monostatic
    // output of 10 by 2 directions give 2 + 4 + 20 = 26.
    std::size_t columns = job_.planeWaves.size() + portColumns();
    for (const Output& o : job_.outputs)
      if (o.kind == OutputKind::Monostatic)
        columns += o.theta.size() * o.phi.size();
    // The highest frequency has the shortest wavelength and so the fewest edges per wavelength,
    // the worst case for the mesh. The job must hold at least one frequency, as the result of
    // max_element is dereferenced.
    const double fmax = *std::max_element(job_.frequencies.begin(), job_.frequencies.end());
    std::ostringstream s;
    s << "metal: " << p.metal.triangleCount << " triangles, " << p.metal.edgeCount << " edges";
    if (p.hasMetal())
      s << ", " << p.metalEdgesPerWavelength(fmax) << " edges per wavelength at " << hz(fmax);
    s << "\ndielectric: " << p.dielectric.tetrahedronCount << " tetrahedra, "
      << p.dielectric.unknownCount << " unknowns";
    if (p.hasBody())
      s << ", " << p.bodyEdgesPerWavelength(fmax)
        << " edges per wavelength in the densest material at " << hz(fmax);
    // A complex value takes 16 bytes, and each column counts twice, once as right-hand side and
    // once as solution, hence 32. For N = 10000 the matrix alone is 1.6 GB.
    const double matrix = 16.0 * static_cast<double>(n) * static_cast<double>(n);
    const double vectors = 32.0 * static_cast<double>(n) * static_cast<double>(columns);
    s << "\nunknowns N = " << n << ", " << job_.frequencies.size() << " frequencies, "
      << job_.planeWaves.size() << " plane waves, " << job_.ports.size() << " ports, " << columns
      << " right-hand sides";
    for (std::size_t q = 0; q < problem_.ports.size(); ++q)
      s << "\n"
        << job_.ports[q].key
        << (job_.ports[q].name.empty() ? "" : " \"" + job_.ports[q].name + "\"") << ": "
        << problem_.ports[q].edges.size() << " edges";
    s << "\nmemory needed: " << formatBytes(matrix + vectors) << " (matrix " << formatBytes(matrix)
      << ")"
      << (job_.compressed ? " in dense form; the compressed solve estimates its own as it starts"
                          : "");
    s << "\nfar metal pairs: " << (job_.accurateFill ? "accurate fill" : "one-point fill")
      << (job_.compressed ? ", compressed matrix" : ", dense matrix");
    const double epl = std::min(p.metalEdgesPerWavelength(fmax), p.bodyEdgesPerWavelength(fmax));
    if (epl < 10 && !options_.quiet)
      std::fprintf(stderr,
                   "hybmom: warning: %.1f edges per wavelength at %s (below 10): expect "
                   "errors of a dB or more\n",
                   epl, hz(fmax).c_str());
    // A matrix that no memory of this machine holds: run refuses it before the fill; check
    // only says so (the job may be meant for a larger machine).
    // (The compressed solve checks its own estimate against its budget before it starts.)
    std::size_t values = 2 * n * n + 4 * n * columns;
    // values counts doubles, two for a complex number: 2 N^2 for the matrix and 4 N per column for
    // right-hand side and solution. Multiplied by 8 it gives the bytes reported above.
    std::string held = "the complex N x N moment matrix and ";
    // The matrix term scales with the fraction machineShare, the column term with the number of
    // ranks. With N = 10000, a share of 0.5 and 4 ranks, the matrix part is 1e8 doubles and each
    // column adds 160000.
    if (const DistributedRun* d = options_.distributed) {
      // This machine's ranks hold their share of the matrix, each all the right-hand sides.
      values = static_cast<std::size_t>(2.0 * static_cast<double>(n * n) * d->machineShare +
                                        4.0 * static_cast<double>(n * columns) * d->ranksOnMachine);
      s << "\nper machine: " << formatBytes(8.0 * static_cast<double>(values)) << " ("
        << d->ranksOnMachine << " ranks, " << 100 * d->machineShare << " % of the matrix)";
      held = "this machine's share of the complex N x N moment matrix and ";
    }
    const Status fits = job_.compressed
                            ? Status::ok()
                            : requireMemory(values, "N", static_cast<double>(n),
                                            held + std::to_string(columns) +
                                                " right-hand sides with their solutions");
    // A check prints the report even in quiet mode and counts the job as valid whatever the
    // memory. A run turns a lack of memory into a Failure, which agreeOn passes to the other
    // ranks.
    if (options_.checkOnly) {
      std::printf("%s\n", s.str().c_str());
      if (!fits)
        std::printf("this machine cannot hold it: %s\n", fits.message().c_str());
      std::printf("%s: the job is valid\n", job_.source.c_str());
    } else {
      progress_.note(s.str());
      need(fits, kExitSolveFailed, job_.source + ": ");
    }
  }

  void solveAll() {
    const auto stage = [this](const char* name) {
      progress_.stage(name, "N = " + std::to_string(problem_.unknowns()));
    };
    const auto fraction = [this](double done) { progress_.fraction(done); };
    // One solver serves the frequencies and the condition estimates after them. The distributed
    // stage can be tested first because prepare has already refused a compressed job under MPI.
    std::unique_ptr<SolveStage> solver;
    if (options_.distributed)
      solver = options_.distributed->makeStage(stage);
    else if (job_.compressed)
      solver = makeCompressedSolveStage(compressedOptions(job_), stage, fraction,
                                        [this](const std::string& line) { progress_.note(line); });
    else
      solver = makeLocalSolveStage(stage, [this](const char* step) { progress_.step(step); },
                                   fraction);
    // The plane waves first, then the incident waves of every monostatic output.
    std::vector<PlaneWave> waves;
    for (const PlaneWaveJob& w : job_.planeWaves)
      waves.push_back(w.wave);
    for (const Output& o : job_.outputs) {
      Collected c;
      c.request = &o;
      if (o.kind == OutputKind::Bistatic || o.kind == OutputKind::FarField ||
          o.kind == OutputKind::Monostatic || o.kind == OutputKind::Gain) {
        std::vector<double> theta, phi;
        expandGrid(o, theta, phi);
        c.dirs = farFieldDirections(theta.data(), phi.data(), theta.size());
      }
      if (o.kind == OutputKind::Monostatic) {
        // waves does not contain the port columns, which are inserted later, so they are added
        // here. With 2 plane waves and 3 ports the first monostatic output starts at 2 + 4 = 6; if
        // it has 20 directions, the next starts at 22 + 4 = 26.
        c.firstColumn = waves.size() + portColumns();
        for (std::size_t i = 0; i < c.dirs.count; ++i) {
          PlaneWave w;
          // One incident wave per look direction, arriving from it, hence the minus on rhat. The
          // polarisation is taken from the vectors of that same direction. The amplitude keeps its
          // default, and rcs and csvTable divide by 1 for these columns.
          const double* pol = o.thetaPolarised ? &c.dirs.that[3 * i] : &c.dirs.phat[3 * i];
          for (int k = 0; k < 3; ++k) {
            w.direction[k] = -c.dirs.rhat[3 * i + k];
            w.polarisation[k] = pol[k];
          }
          waves.push_back(w);
        }
      }
      collected_.push_back(std::move(c));
    }
    const std::size_t nf = job_.frequencies.size();
    for (std::size_t fi = 0; fi < nf; ++fi) {
      const double f = job_.frequencies[fi];
      progress_.note("frequency " + std::to_string(fi + 1) + "/" + std::to_string(nf) + ": " +
                     hz(f));
      // The records passed to the solver are taken after this rebuild, so they describe the body
      // at f.
      if (problem_.conductive) {
        progress_.stage("tables", "body record at " + hz(f));
        need(buildBodyRecords(job_, problem_, f), kExitSolveFailed, "body mesh: ");
      }
      checkInterrupt();
      const SystemRecords system{problem_.metalRecord(), problem_.dielectricRecord(),
                                 problem_.medium};
      // A condition output at the job's frequencies takes its estimate from the solve's own
      // factorisation when there is a solve.
      std::vector<Collected*> conditions;
      // These pointers stay valid because collected_ no longer grows after the loop above.
      // Condition outputs with their own frequency grid are left for the last loop.
      for (Collected& c : collected_)
        if (c.request->kind == OutputKind::Condition && c.request->frequencyRe.empty())
          conditions.push_back(&c);
      double rc = 0;
      // With no output that needs the unknowns, the excitation and the solve are skipped. One
      // estimate serves each condition output at this frequency, as they ask for the same matrix.
      if (!job_.needsSolution()) {
        if (!conditions.empty())
          need(solver->condition(system, 2 * kPi * f, 0, rc), kExitSolveFailed, hz(f) + ": ");
        for (Collected* c : conditions)
          c->rcond.push_back(rc);
        checkInterrupt();
        continue;
      }
      progress_.stage("excitation",
                      std::to_string(waves.size() + portColumns()) + " right-hand sides");
      std::vector<double> vRe, vIm, xRe, xIm;
      need(planeWaveExcitation(problem_, waves, f, vRe, vIm), kExitSolveFailed, "excitation: ");
      if (!problem_.ports.empty()) {
        // The port columns go after the job's plane waves, before the monostatic ones.
        std::vector<double> pRe, pIm;
        need(portExcitation(problem_, pRe, pIm, 0), kExitSolveFailed, "excitation: ");
        // The arrays are column-major, so the offset counts whole columns: 1000 unknowns and 2
        // plane waves insert at value 2000. This moves the monostatic columns behind the ports,
        // where firstColumn expects them.
        const auto at = static_cast<std::ptrdiff_t>(problem_.unknowns() * job_.planeWaves.size());
        vRe.insert(vRe.begin() + at, pRe.begin(), pRe.end());
        vIm.insert(vIm.begin() + at, pIm.begin(), pIm.end());
      }
      checkInterrupt();
      const std::size_t columns = waves.size() + portColumns();
      if (conditions.empty())
        need(solver->solve(system, 2 * kPi * f, vRe, vIm, columns, xRe, xIm), kExitSolveFailed,
             hz(f) + ": ");
      else
        need(solver->solveWithCondition(system, 2 * kPi * f, vRe, vIm, columns, xRe, xIm, rc),
             kExitSolveFailed, hz(f) + ": ");
      for (Collected* c : conditions)
        c->rcond.push_back(rc);
      checkInterrupt();
      progress_.stage("fields");
      if (writer()) // the solutions are gathered on the writer
        writerOnly([&] { fields(f, xRe, xIm); });
      checkInterrupt();
    }
    for (Collected& c : collected_) {
      const Output& o = *c.request;
      if (o.kind != OutputKind::Condition || o.frequencyRe.empty())
        continue;
      const std::size_t total = o.frequencyRe.size() * o.frequencyIm.size();
      std::size_t done = 0;
      // The real part runs fastest, as the {real, imaginary} dimensions in matVariables and the
      // row order in csvTable expect. Both parts are turned into angular frequencies for the
      // solver.
      for (double fi : o.frequencyIm)
        for (double fr : o.frequencyRe) {
          progress_.note("condition " + std::to_string(++done) + "/" + std::to_string(total) +
                         ": " + hz(fr) + " + j " + hz(fi));
          double rc = 0;
          const SystemRecords system{problem_.metalRecord(), problem_.dielectricRecord(),
                                     problem_.medium};
          need(solver->condition(system, 2 * kPi * fr, 2 * kPi * fi, rc), kExitSolveFailed,
               hz(fr) + " + j " + hz(fi) + ": ");
          c.rcond.push_back(rc);
          checkInterrupt();
        }
    }
  }

  void fields(double f, const std::vector<double>& xRe, const std::vector<double>& xIm) {
    const std::size_t n = problem_.unknowns();
    // The first nw columns are the plane waves and, with ports, the column of all ports together.
    // Each port alone and the monostatic waves lie behind them and are not reported by the outputs
    // that loop to nw.
    const std::size_t nw = job_.excitationCount();
    // The port currents with each port alone; the network for each output's reference (the
    // gain takes the input power, which no reference changes).
    std::vector<complexd> current;
    PortNetwork network;
    if (!problem_.ports.empty()) {
      current = portCurrents(f, xRe, xIm);
      network = portNetworkFor(f, current, 50);
    }
    // The share of the fields done, each output weighed by the points it evaluates the fields
    // at (every one costs a sum over the sources): whole outputs, and blocks of near-field points.
    std::vector<double> weight;
    double total = 0;
    for (const Collected& c : collected_) {
      const Output& o = *c.request;
      // A near-field output of 500 points under 2 excitations weighs 1000, while a monostatic one
      // weighs its directions once, as each belongs to one column.
      double points = static_cast<double>(c.dirs.count);
      if (o.kind == OutputKind::NearField)
        points = static_cast<double>(o.points.size() / 3 * nw);
      else if (o.kind == OutputKind::Bistatic)
        points *= static_cast<double>(job_.planeWaves.size());
      else if (o.kind == OutputKind::FarField)
        points *= static_cast<double>(nw);
      weight.push_back(points);
      total += points;
    }
    double before = 0;
    for (std::size_t oi = 0; oi < collected_.size(); ++oi) {
      Collected& c = collected_[oi];
      const Output& o = *c.request;
      // part runs from 0 to 1 within the current output. With weights 300 and 100, the second
      // output half done reports (300 + 50) / 400, or 87 %. A total of zero reports nothing and
      // avoids the division.
      const auto done = [&](double part) {
        if (total > 0)
          progress_.fraction((before + part * weight[oi]) / total);
      };
      switch (o.kind) {
      case OutputKind::Port:
        c.networks.push_back(portNetworkFor(f, current, o.referenceImpedance));
        break;
      case OutputKind::Gain:
        gain(f, xRe, xIm, network, c);
        break;
      case OutputKind::Bistatic:
        // Bistatic results are cross sections relative to an incident amplitude, so the port
        // column is left out; the far-field output below takes it in.
        for (std::size_t w = 0; w < job_.planeWaves.size(); ++w) {
          FarFieldPattern fp;
          pattern(problem_, xRe, xIm, w, f, c.dirs, fp);
          append(c, fp);
        }
        break;
      case OutputKind::FarField:
        for (std::size_t w = 0; w < nw; ++w) {
          FarFieldPattern fp;
          pattern(problem_, xRe, xIm, w, f, c.dirs, fp);
          append(c, fp);
        }
        break;
      case OutputKind::Monostatic:
        // Column i was excited from direction i, so its pattern is needed in that direction alone.
        // one is a single-direction copy, which keeps the cost to one evaluation per column.
        for (std::size_t i = 0; i < c.dirs.count; ++i) {
          FarFieldDirections one;
          one.count = 1;
          one.rhat.assign(&c.dirs.rhat[3 * i], &c.dirs.rhat[3 * i] + 3);
          one.that.assign(&c.dirs.that[3 * i], &c.dirs.that[3 * i] + 3);
          one.phat.assign(&c.dirs.phat[3 * i], &c.dirs.phat[3 * i] + 3);
          FarFieldPattern fp;
          pattern(problem_, xRe, xIm, c.firstColumn + i, f, one, fp);
          append(c, fp);
        }
        break;
      case OutputKind::NearField: {
        // In blocks of points, in order, for the progress of large maps.
        const std::size_t m = o.points.size() / 3;
        // A tenth of the points, rounded up, but at least 256. So 10001 points go in blocks of
        // 1001, and 1000 points in three blocks of 256 and a last one of 232.
        const std::size_t block = std::max<std::size_t>(256, (m + 9) / 10);
        for (std::size_t w = 0; w < nw; ++w)
          for (std::size_t i = 0; i < m; i += block) {
            nearField(o, f, xRe, xIm, w, c, i, std::min(block, m - i));
            done(static_cast<double>(w * m + std::min(m, i + block)) / static_cast<double>(nw * m));
          }
        break;
      }
      case OutputKind::Solution:
        c.tanDelta.insert(c.tanDelta.end(), problem_.tanDelta.begin(), problem_.tanDelta.end());
        c.aRe.insert(c.aRe.end(), xRe.begin(), xRe.begin() + static_cast<std::ptrdiff_t>(n * nw));
        c.aIm.insert(c.aIm.end(), xIm.begin(), xIm.begin() + static_cast<std::ptrdiff_t>(n * nw));
        break;
      case OutputKind::Condition:
        break;
      }
      done(1);
      before += weight[oi];
    }
  }

  // E and H at the points of a near-field output for wave w: the metal currents' field
  // (radprobe's core), the body's as dipoles at its rule points (inside a tetrahedron its own
  // total field), and the incident wave unless the output asks for the scattered field alone.
  void nearField(const Output& o, double f, const std::vector<double>& xRe,
                 const std::vector<double>& xIm, std::size_t w, Collected& c, std::size_t first,
                 std::size_t m) {
    Problem& p = problem_;
    const double* points = o.points.data() + 3 * first;
    const std::size_t n = p.unknowns(), nm = p.metalUnknowns();
    const double omega = 2 * kPi * f;
    const double k = omega / p.space.c0;
    std::vector<complexd> e(3 * m, 0.0), h(3 * m, 0.0);
    if (p.hasMetal() && m > 0) {
      std::vector<double> iRe(nm), iIm(nm);
      for (std::size_t i = 0; i < nm; ++i) {
        iRe[i] = -(omega * xIm[n * w + i]);
        iIm[i] = omega * xRe[n * w + i];
      }
      std::vector<double> s(3 * m), eRe(3 * m), eIm(3 * m), hRe(3 * m), hIm(3 * m);
      metalFields(p.field, iRe.data(), iIm.data(), m, points,
                  computeFieldConstants(f, p.space.c0, p.space.eps0, o.nearRadius),
                  FieldResults{s.data(), eRe.data(), eIm.data(), hRe.data(), hIm.data()});
      for (std::size_t i = 0; i < 3 * m; ++i) {
        e[i] = complexd(eRe[i], eIm[i]);
        h[i] = complexd(hRe[i], hIm[i]);
      }
    }
    // The ports' column (after the plane waves) has no incident field.
    const bool planeWave = w < job_.planeWaves.size();
    const PlaneWave wave = planeWave ? job_.planeWaves[w].wave : PlaneWave();
    std::vector<double> incRe(3 * m, 0.0), incIm(3 * m, 0.0);
    if (planeWave)
      planeWaveField(wave, k, points, m, incRe.data(), incIm.data());
    std::vector<int> inside;
    if (p.hasBody() && m > 0) {
      const DielectricGeom& g = p.dielectric;
      const TetrahedronFields tf =
          dielectricFields(g, &xRe[n * w + nm], &xIm[n * w + nm], p.space.eps0, p.epsilonR.data(),
                           p.tanDelta.data());
      const std::size_t nt = static_cast<std::size_t>(g.tetrahedronCount);
      const std::size_t nq = static_cast<std::size_t>(g.orderT);
      // The polarisation is constant in a tetrahedron, so the moment at each rule point is that
      // vector times the rule weight and the volume. The index 3 * (nq * t + q) has to follow the
      // order of pointsT, rule points running fastest.
      std::vector<complexd> dipoles(3 * nt * nq);
      for (std::size_t t = 0; t < nt; ++t)
        for (std::size_t q = 0; q < nq; ++q)
          for (int a = 0; a < 3; ++a)
            dipoles[3 * (nq * t + q) + a] = tf.polarisation[3 * t + a] * (g.wT[q] * g.volumeT[t]);
      // The dipoles' electric field goes into its own array because points inside the body do not
      // use it, while the magnetic field is added straight to h.
      std::vector<complexd> ed(3 * m, 0.0);
      addDipoleField(dipoles.data(), g.pointsT, nt * nq, points, m, k, p.space.eps0, p.space.c0,
                     ed.data(), h.data());
      inside = locatePoints(p.bodyP.data(), p.bodyP.size() / 3, p.bodyT.data(), nt, points, m);
      for (std::size_t i = 0; i < m; ++i)
        for (int a = 0; a < 3; ++a) {
          const complexd d =
              inside[i] >= 0 ? tf.e[3 * static_cast<std::size_t>(inside[i]) + a] : ed[3 * i + a];
          e[3 * i + a] += d;
          if (inside[i] >= 0)
            e[3 * i + a] -= complexd(incRe[3 * i + a], incIm[3 * i + a]);
        }
    }
    // incRe and incIm already hold the wave at these points, so H follows from them by a cross
    // product. z is mu0 c0, the impedance of free space, about 377 ohm.
    if (o.incident && planeWave) {
      const double* d = wave.direction;
      const double z = p.space.mu0 * p.space.c0;
      for (std::size_t i = 0; i < m; ++i) {
        complexd inc[3];
        for (int a = 0; a < 3; ++a)
          inc[a] = complexd(incRe[3 * i + a], incIm[3 * i + a]);
        // H = khat x E / (mu0 c0)
        const complexd hinc[3] = {(d[1] * inc[2] - d[2] * inc[1]) / z,
                                  (d[2] * inc[0] - d[0] * inc[2]) / z,
                                  (d[0] * inc[1] - d[1] * inc[0]) / z};
        for (int a = 0; a < 3; ++a) {
          e[3 * i + a] += inc[a];
          h[3 * i + a] += hinc[a];
        }
      }
    }
    // Three components per point, x first, which gives the leading 3 of the E and H dimensions in
    // matVariables.
    for (std::size_t i = 0; i < 3 * m; ++i) {
      c.aRe.push_back(e[i].real());
      c.aIm.push_back(e[i].imag());
      c.bRe.push_back(h[i].real());
      c.bIm.push_back(h[i].imag());
    }
  }

  static void append(Collected& c, const FarFieldPattern& fp) {
    c.aRe.insert(c.aRe.end(), fp.thetaRe.begin(), fp.thetaRe.end());
    c.aIm.insert(c.aIm.end(), fp.thetaIm.begin(), fp.thetaIm.end());
    c.bRe.insert(c.bRe.end(), fp.phiRe.begin(), fp.phiRe.end());
    c.bIm.insert(c.bIm.end(), fp.phiIm.begin(), fp.phiIm.end());
  }

  std::size_t portColumns() const { return job_.ports.empty() ? 0 : 1 + job_.ports.size(); }

  // The currents of the ports (P x P, column q port q alone) from their columns, after the plane
  // waves and the column of all ports together.
  std::vector<complexd> portCurrents(double f, const std::vector<double>& xRe,
                                     const std::vector<double>& xIm) const {
    const std::size_t n = problem_.unknowns(), nm = problem_.metalUnknowns();
    const std::size_t np = problem_.ports.size();
    const double omega = 2 * kPi * f;
    std::vector<complexd> current(np * np);
    std::vector<double> iRe(nm), iIm(nm);
    for (std::size_t q = 0; q < np; ++q) {
      // The 1 skips the column of all ports together. With 2 plane waves, port 0 alone is column
      // 3, counted from 0.
      const std::size_t col = job_.planeWaves.size() + 1 + q;
      for (std::size_t e = 0; e < nm; ++e) {
        iRe[e] = -(omega * xIm[n * col + e]);
        iIm[e] = omega * xRe[n * col + e];
      }
      for (std::size_t p = 0; p < np; ++p)
        current[p + np * q] = portCurrent(problem_.ports[p], iRe.data(), iIm.data());
    }
    return current;
  }

  // f serves the error message alone; the network follows from the ports, their currents and z0.
  PortNetwork portNetworkFor(double f, const std::vector<complexd>& current, double z0) const {
    PortNetwork network;
    need(portNetwork(problem_.ports, current, z0, network), kExitSolveFailed, hz(f) + ": ");
    return network;
  }

  // The pattern of all ports driven together (the quadrature-rule far field) on the output's
  // directions, the radiated power over the sphere rule and the power the ports take in.
  void gain(double f, const std::vector<double>& xRe, const std::vector<double>& xIm,
            const PortNetwork& network, Collected& c) {
    Problem& p = problem_;
    const std::size_t col = job_.planeWaves.size();
    const double k = 2 * kPi * f / p.space.c0;
    std::vector<double> points(p.surface.pointsFC);
    points.insert(points.end(), p.body.centerT.begin(), p.body.centerT.end());
    const SphereRule rule = sphereRule(radiationRuleDegree(points, k));
    const FarFieldDirections sphere =
        farFieldDirections(rule.theta.data(), rule.phi.data(), rule.weight.size());
    FarFieldPattern fs, fp;
    // The sphere pattern is integrated and dropped, and only the output's own directions are kept.
    // Both calls force the quadrature-rule far field, so that the power and the pattern it
    // normalises come from the same formula.
    pattern(p, xRe, xIm, col, f, sphere, fs, true);
    pattern(p, xRe, xIm, col, f, c.dirs, fp, true);
    append(c, fp);
    c.radiated.push_back(radiatedPower(rule, fs, impedance()));
    double pin = 0;
    for (double x : network.inputPower)
      pin += x;
    c.accepted.push_back(pin);
  }

  double impedance() const { return std::sqrt(problem_.space.mu0 / problem_.space.eps0); }

  struct GainValues {
    std::vector<double> u, directivity, gain;
  };

  // U = |F|^2 / (2 eta), D = 10 log10(4 pi U / Prad), G = 10 log10(4 pi U / Pin), as the
  // toolkit's gain_pattern.
  GainValues gainValues(const Collected& c) const {
    GainValues g;
    const std::size_t n = c.dirs.count;
    for (std::size_t i = 0; i < c.aRe.size(); ++i) {
      const double u = (sq(c.aRe[i], c.aIm[i]) + sq(c.bRe[i], c.bIm[i])) / (2 * impedance());
      g.u.push_back(u);
      // i / n is the frequency index, as directions run fastest: with 181 directions, entry 200
      // belongs to the second frequency. Directivity divides by the radiated power and gain by the
      // power the ports accept, so they differ by the losses.
      g.directivity.push_back(10 * std::log10(4 * kPi * u / c.radiated[i / n]));
      g.gain.push_back(10 * std::log10(4 * kPi * u / c.accepted[i / n]));
    }
    return g;
  }

  void portVariables(const Collected& c, std::vector<MatVariable>& v) const {
    const std::size_t np = problem_.ports.size(), nf = job_.frequencies.size();
    // Takes the networks in order of frequency, which makes the frequency the last dimension. take
    // appends the values of one network to both parts of the variable.
    const auto complexVariable = [&](const std::string& name, std::vector<std::size_t> dims,
                                     const auto& take) {
      MatVariable m{name, std::move(dims), {}, {}};
      for (const PortNetwork& w : c.networks)
        take(w, m);
      v.push_back(std::move(m));
    };
    const auto push = [](MatVariable& m, complexd z) {
      m.re.push_back(z.real());
      m.im.push_back(z.imag());
    };
    MatVariable volts{"voltage", {np, 1}, {}, {}};
    for (const VoltagePort& q : problem_.ports)
      push(volts, q.voltage);
    v.push_back(volts);
    v.push_back({"Z0", {1, 1}, {c.request->referenceImpedance}, {}});
    for (const char* name : {"Y", "Z", "S", "Iport"})
      complexVariable(name, {np, np, nf}, [&](const PortNetwork& w, MatVariable& m) {
        const std::string key = m.name;
        for (std::size_t i = 0; i < np * np; ++i) {
          // The matrices are column-major, so i / np is the driven port: with 3 ports, entry 7 is
          // row 1 of column 2, counted from 0. Iport scales that column of Y by the voltage of its
          // port.
          const std::size_t q = i / np;
          push(m, key == "Y"   ? w.y[i]
                  : key == "Z" ? w.z[i]
                  : key == "S" ? w.s[i]
                               : w.y[i] * problem_.ports[q].voltage);
        }
      });
    complexVariable("Zin", {np, nf}, [&](const PortNetwork& w, MatVariable& m) {
      for (complexd z : w.inputImpedance)
        push(m, z);
    });
    complexVariable("Zactive", {np, nf}, [&](const PortNetwork& w, MatVariable& m) {
      for (complexd z : w.activeImpedance)
        push(m, z);
    });
    complexVariable("Iall", {np, nf}, [&](const PortNetwork& w, MatVariable& m) {
      for (complexd z : w.activeCurrent)
        push(m, z);
    });
    MatVariable pin{"Pin", {np, nf}, {}, {}};
    for (const PortNetwork& w : c.networks)
      pin.re.insert(pin.re.end(), w.inputPower.begin(), w.inputPower.end());
    v.push_back(pin);
    // Every port edge: its port, its edge number (1-based, of the metal mesh), sign and length.
    MatVariable edges{"edges", {4, 0}, {}, {}};
    // Four values per edge are appended first, and the second dimension is set from the length
    // afterwards. Port and edge indices are shifted to count from 1.
    for (std::size_t q = 0; q < np; ++q)
      for (std::size_t i = 0; i < problem_.ports[q].edges.size(); ++i)
        edges.re.insert(edges.re.end(), {static_cast<double>(q + 1),
                                         static_cast<double>(problem_.ports[q].edges[i] + 1),
                                         problem_.ports[q].signs[i], problem_.ports[q].lengths[i]});
    edges.dims[1] = edges.re.size() / 4;
    v.push_back(edges);
  }

  void gainVariables(const Collected& c, std::vector<MatVariable>& v) const {
    const Output& o = *c.request;
    const std::size_t n = c.dirs.count, nf = job_.frequencies.size();
    std::vector<double> theta, phi;
    expandGrid(o, theta, phi);
    v.push_back({"theta", {1, n}, theta, {}});
    v.push_back({"phi", {1, n}, phi, {}});
    const GainValues g = gainValues(c);
    v.push_back({"F_theta", {n, nf}, c.aRe, c.aIm});
    v.push_back({"F_phi", {n, nf}, c.bRe, c.bIm});
    v.push_back({"U", {n, nf}, g.u, {}});
    v.push_back({"D", {n, nf}, g.directivity, {}});
    v.push_back({"G", {n, nf}, g.gain, {}});
    v.push_back({"Prad", {1, nf}, c.radiated, {}});
    v.push_back({"Pin", {1, nf}, c.accepted, {}});
  }

  void writeAll() {
    progress_.stage("write");
    if (!writer())
      return;
    for (const Collected& c : collected_) {
      checkInterrupt();
      const std::string path = outputPath(*c.request);
      const Status s =
          c.request->mat ? writeMatFile(path, matVariables(c)) : writeCsvFile(path, csvTable(c));
      // Built by hand and not through need, because shared must be false: the writer alone meets
      // this failure.
      if (!s)
        throw Failure{kExitWriteFailed, s.message(), false};
      progress_.note("  wrote " + path);
    }
  }

  std::vector<double> frequencies() const { return job_.frequencies; }

  // Arrays go out as they were collected, since MAT files also store the first dimension fastest.
  // The dims given here must multiply to the length of the data, so a change in the order or
  // extent of collecting in fields has to be repeated here.
  std::vector<MatVariable> matVariables(const Collected& c) const {
    const Output& o = *c.request;
    const std::size_t nf = job_.frequencies.size();
    const std::size_t nw = job_.planeWaves.size();
    const std::size_t ne = job_.excitationCount();
    std::vector<MatVariable> v;
    auto row = [](const std::string& name, const std::vector<double>& x) {
      return MatVariable{name, {1, x.size()}, x, {}};
    };
    if (o.kind != OutputKind::Condition)
      v.push_back(row("frequency", job_.frequencies));
    const bool ofPorts = o.kind == OutputKind::Port || o.kind == OutputKind::Gain;
    // These describe the plane waves that the wave dimension counts. Monostatic outputs build
    // their waves from their directions, and port and gain outputs use port columns, so they go
    // without.
    if (o.kind != OutputKind::Condition && o.kind != OutputKind::Monostatic && !ofPorts) {
      MatVariable dir{"direction", {3, nw}, {}, {}}, pol{"polarisation", {3, nw}, {}, {}};
      MatVariable amp{"amplitude", {1, nw}, {}, {}};
      for (const PlaneWaveJob& w : job_.planeWaves) {
        dir.re.insert(dir.re.end(), w.wave.direction, w.wave.direction + 3);
        pol.re.insert(pol.re.end(), w.wave.polarisation, w.wave.polarisation + 3);
        amp.re.push_back(w.wave.amplitude);
      }
      v.push_back(dir);
      v.push_back(pol);
      v.push_back(amp);
      // The column of the ports driven together (after the plane waves), 0 without ports.
      if (o.kind != OutputKind::Bistatic)
        v.push_back(row("port_column", {job_.ports.empty() ? 0.0 : static_cast<double>(ne)}));
    }
    switch (o.kind) {
    case OutputKind::Port:
      portVariables(c, v);
      break;
    case OutputKind::Gain:
      gainVariables(c, v);
      break;
    case OutputKind::Bistatic:
    case OutputKind::FarField:
    case OutputKind::Monostatic: {
      const std::size_t n = c.dirs.count;
      std::vector<double> theta, phi;
      expandGrid(o, theta, phi);
      v.push_back(row("theta", theta));
      v.push_back(row("phi", phi));
      // The wave dimension must equal the columns looped over in fields: the plane waves for
      // bistatic, one more with ports for the far field. A monostatic output has one column per
      // direction, so the dimension is dropped.
      const std::size_t nwo =
          o.kind == OutputKind::Monostatic ? 1 : (o.kind == OutputKind::Bistatic ? nw : ne);
      std::vector<std::size_t> dims = {n, nwo, nf};
      if (o.kind == OutputKind::Monostatic)
        dims = {n, nf};
      v.push_back({"F_theta", dims, c.aRe, c.aIm});
      v.push_back({"F_phi", dims, c.bRe, c.bIm});
      // A radar cross section needs an incident amplitude, which the port column of a far-field
      // output lacks.
      if (o.kind != OutputKind::FarField)
        v.push_back({"rcs", dims, rcs(c), {}});
      break;
    }
    case OutputKind::NearField: {
      const std::size_t m = o.points.size() / 3;
      v.push_back({"points", {3, m}, o.points, {}});
      v.push_back({"E", {3, m, ne, nf}, c.aRe, c.aIm});
      v.push_back({"H", {3, m, ne, nf}, c.bRe, c.bIm});
      break;
    }
    case OutputKind::Solution: {
      const Problem& p = problem_;
      v.push_back({"X", {p.unknowns(), ne, nf}, c.aRe, c.aIm});
      v.push_back(row("Nm", {static_cast<double>(p.metalUnknowns())}));
      v.push_back(row("Nd", {static_cast<double>(p.dielectric.unknownCount)}));
      v.push_back({"metal_P", {3, p.metalP.size() / 3}, p.metalP, {}});
      v.push_back({"metal_t", {3, p.metalT.size() / 3}, p.metalT, {}});
      // Tetrahedra are numbered from 0 inside the program and from 1 in the file; the metal
      // triangles count from 1 already.
      std::vector<double> t(p.bodyT.begin(), p.bodyT.end());
      for (double& x : t)
        x += 1;
      v.push_back({"body_P", {3, p.bodyP.size() / 3}, p.bodyP, {}});
      v.push_back({"body_T", {4, t.size() / 4}, t, {}});
      v.push_back(row("eps_r", p.epsilonR));
      v.push_back({"tan_delta", {p.tanDelta.size(), nf}, c.tanDelta, {}});
      break;
    }
    case OutputKind::Condition:
      if (o.frequencyRe.empty()) {
        v.push_back(row("frequency", job_.frequencies));
        v.push_back(row("rcond", c.rcond));
      } else {
        v.push_back(row("frequency_re", o.frequencyRe));
        v.push_back(row("frequency_im", o.frequencyIm));
        v.push_back({"rcond", {o.frequencyRe.size(), o.frequencyIm.size()}, c.rcond, {}});
      }
      break;
    }
    return v;
  }

  std::vector<double> rcs(const Collected& c) const {
    std::vector<double> s(c.aRe.size());
    const std::size_t n = c.dirs.count;
    // i / n counts columns over the run, and the remainder by nw gives the wave. With n = 10 and 3
    // waves, entry 47 is in column 4, which is wave 1 of the second frequency, counted from 0.
    const std::size_t nw = c.request->kind == OutputKind::Monostatic ? 1 : job_.planeWaves.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double e0 = c.request->kind == OutputKind::Monostatic
                            ? 1.0
                            : job_.planeWaves[(i / n) % nw].wave.amplitude;
      s[i] = 4 * kPi * (sq(c.aRe[i], c.aIm[i]) + sq(c.bRe[i], c.bIm[i])) / sq(e0, 0);
    }
    return s;
  }

  // Lays out the results in rows, with the loops nested in the order of collecting. Each case
  // names its columns first; a row then has to push one value per name, so the length of r and the
  // list of names change together.
  CsvTable csvTable(const Collected& c) const {
    const Output& o = *c.request;
    CsvTable t;
    t.comments.push_back("hybmom " + std::string(outputKindName(o.kind)) + " of " + job_.source);
    const std::size_t nf = job_.frequencies.size();
    const std::size_t nw = job_.excitationCount();
    auto columns = [&](std::initializer_list<const char*> names) {
      for (const char* n : names)
        t.names.push_back(n);
      t.columns.assign(t.names.size(), {});
    };
    switch (o.kind) {
    case OutputKind::Port:
      columns({"frequency_Hz", "port", "Zin_re_ohm", "Zin_im_ohm", "Iport_re_A", "Iport_im_A",
               "Zactive_re_ohm", "Zactive_im_ohm", "Pin_W", "S_re", "S_im", "S_dB"});
      for (std::size_t fi = 0; fi < nf; ++fi) {
        const PortNetwork& w = c.networks[fi];
        const std::size_t np = w.count;
        for (std::size_t q = 0; q < np; ++q) {
          // A row shows the port's own terms of Y and S; the coupling between ports is in the MAT
          // output. Entry q + np * q is the diagonal: 0, 4 and 8 for three ports.
          const complexd zin = w.inputImpedance[q], za = w.activeImpedance[q];
          const complexd i = w.y[q + np * q] * problem_.ports[q].voltage;
          const complexd sPort = w.s[q + np * q];
          const double r[] = {job_.frequencies[fi],
                              static_cast<double>(q + 1),
                              zin.real(),
                              zin.imag(),
                              i.real(),
                              i.imag(),
                              za.real(),
                              za.imag(),
                              w.inputPower[q],
                              sPort.real(),
                              sPort.imag(),
                              20 * std::log10(std::abs(sPort))};
          for (std::size_t j = 0; j < 12; ++j)
            t.columns[j].push_back(r[j]);
        }
      }
      break;
    case OutputKind::Gain: {
      columns({"frequency_Hz", "theta_deg", "phi_deg", "U_W_per_sr", "directivity_dBi", "gain_dBi",
               "Prad_W", "Pin_W"});
      std::vector<double> theta, phi;
      expandGrid(o, theta, phi);
      const std::size_t n = c.dirs.count;
      const GainValues g = gainValues(c);
      for (std::size_t fi = 0; fi < nf; ++fi)
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t k = i + n * fi;
          const double r[] = {job_.frequencies[fi], theta[i] * 180 / kPi,
                              phi[i] * 180 / kPi,   g.u[k],
                              g.directivity[k],     g.gain[k],
                              c.radiated[fi],       c.accepted[fi]};
          for (std::size_t j = 0; j < 8; ++j)
            t.columns[j].push_back(r[j]);
        }
      break;
    }
    case OutputKind::Bistatic:
    case OutputKind::FarField:
    case OutputKind::Monostatic: {
      const bool mono = o.kind == OutputKind::Monostatic;
      if (o.kind == OutputKind::FarField)
        columns({"frequency_Hz", "wave", "theta_deg", "phi_deg", "Ftheta_re_V", "Ftheta_im_V",
                 "Fphi_re_V", "Fphi_im_V"});
      else
        columns({"frequency_Hz", "wave", "theta_deg", "phi_deg", "rcs_m2", "rcs_dBsm",
                 "rcs_theta_m2", "rcs_phi_m2"});
      std::vector<double> theta, phi;
      expandGrid(o, theta, phi);
      theta = degrees(theta);
      phi = degrees(phi);
      const std::vector<double> sigma =
          o.kind == OutputKind::FarField ? std::vector<double>() : rcs(c);
      const std::size_t n = c.dirs.count;
      const std::size_t nwo =
          mono ? 1 : (o.kind == OutputKind::Bistatic ? job_.planeWaves.size() : nw);
      for (std::size_t fi = 0; fi < nf; ++fi)
        for (std::size_t w = 0; w < nwo; ++w)
          for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = i + n * (w + nwo * fi);
            std::vector<double> r = {job_.frequencies[fi], static_cast<double>(w + 1), theta[i],
                                     phi[i]};
            if (o.kind == OutputKind::FarField) {
              r.insert(r.end(), {c.aRe[k], c.aIm[k], c.bRe[k], c.bIm[k]});
            } else {
              const double e0 = mono ? 1.0 : job_.planeWaves[w].wave.amplitude;
              const double st = 4 * kPi * sq(c.aRe[k], c.aIm[k]) / sq(e0, 0);
              const double sp = 4 * kPi * sq(c.bRe[k], c.bIm[k]) / sq(e0, 0);
              r.insert(r.end(), {sigma[k], 10 * std::log10(sigma[k]), st, sp});
            }
            for (std::size_t j = 0; j < r.size(); ++j)
              t.columns[j].push_back(r[j]);
          }
      break;
    }
    case OutputKind::NearField: {
      columns({"frequency_Hz", "wave", "x_m", "y_m", "z_m", "Ex_re", "Ex_im", "Ey_re", "Ey_im",
               "Ez_re", "Ez_im", "Hx_re", "Hx_im", "Hy_re", "Hy_im", "Hz_re", "Hz_im"});
      const std::size_t m = o.points.size() / 3;
      for (std::size_t fi = 0; fi < nf; ++fi)
        for (std::size_t w = 0; w < nw; ++w)
          for (std::size_t i = 0; i < m; ++i) {
            // k is the x component of point i, and a adds the axis. With m = 4, nw = 2, i = 1, w =
            // 1 and fi = 0 it is 3 * (1 + 4) = 15.
            const std::size_t k = 3 * (i + m * (w + nw * fi));
            std::vector<double> r = {job_.frequencies[fi], static_cast<double>(w + 1),
                                     o.points[3 * i], o.points[3 * i + 1], o.points[3 * i + 2]};
            for (int a = 0; a < 3; ++a)
              r.insert(r.end(), {c.aRe[k + a], c.aIm[k + a]});
            for (int a = 0; a < 3; ++a)
              r.insert(r.end(), {c.bRe[k + a], c.bIm[k + a]});
            for (std::size_t j = 0; j < r.size(); ++j)
              t.columns[j].push_back(r[j]);
          }
      break;
    }
    case OutputKind::Solution: {
      columns({"frequency_Hz", "wave", "unknown", "dielectric", "X_re", "X_im"});
      const std::size_t n = problem_.unknowns(), nm = problem_.metalUnknowns();
      for (std::size_t fi = 0; fi < nf; ++fi)
        for (std::size_t w = 0; w < nw; ++w)
          for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = i + n * (w + nw * fi);
            // The unknown counts from 1 across both kinds; the flag is 0 for the metal unknowns,
            // which come first, and 1 for the dielectric ones.
            const double r[] = {job_.frequencies[fi],
                                static_cast<double>(w + 1),
                                static_cast<double>(i + 1),
                                i < nm ? 0.0 : 1.0,
                                c.aRe[k],
                                c.aIm[k]};
            for (std::size_t j = 0; j < 6; ++j)
              t.columns[j].push_back(r[j]);
          }
      break;
    }
    case OutputKind::Condition: {
      columns({"frequency_re_Hz", "frequency_im_Hz", "rcond", "log10_rcond"});
      const bool rect = !o.frequencyRe.empty();
      std::size_t k = 0;
      // Both cases share one double loop: without a grid the imaginary list is a single zero.
      // rcond is read straight through with k, so imaginary parts outside and real parts inside
      // must match solveAll.
      const std::vector<double> im = rect ? o.frequencyIm : std::vector<double>{0.0};
      const std::vector<double> re = rect ? o.frequencyRe : job_.frequencies;
      for (double fi : im)
        for (double fr : re) {
          const double r[] = {fr, fi, c.rcond[k], std::log10(c.rcond[k])};
          ++k;
          for (std::size_t j = 0; j < 4; ++j)
            t.columns[j].push_back(r[j]);
        }
      break;
    }
    }
    return t;
  }

  std::string path_;
  RunOptions options_;
  Progress progress_;
  Job job_;
  std::string folder_;
  Problem problem_;
  std::vector<Collected> collected_;
};

} // namespace

void requestInterrupt() {
  gInterrupted.store(true);
}

// Turns exceptions into a code and a text, leaving error untouched on success. bad_alloc has to
// come before std::exception, its base, or it would be reported as an internal error.
// sharedFailure tells the MPI caller whether the other ranks met the same failure.
int runJobFile(const std::string& path, const RunOptions& options, std::string& error) {
  int code = kExitOk;
  try {
    JobRun run(path, options);
    run.run();
  } catch (const Failure& f) {
    error = f.message;
    code = f.code;
    if (options.distributed)
      options.distributed->sharedFailure = f.shared;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    code = kExitSolveFailed;
  } catch (const std::exception& e) {
    error = std::string("internal error: ") + e.what();
    code = kExitInternal;
  }
  // Reached on success and on the failures caught above, after the JobRun has gone out of scope
  // with the try block.
  closeMeshReader();
  return code;
}

} // namespace hyb::cli
