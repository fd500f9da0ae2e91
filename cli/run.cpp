#include "run.hpp"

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
std::atomic<bool> gInterrupted{false};

struct Failure {
  int code;
  std::string message;
};

void need(const Status& s, int code, const std::string& prefix = "") {
  if (!s)
    throw Failure{code, prefix + s.message()};
}

void checkInterrupt() {
  if (gInterrupted.load())
    throw Failure{kExitInterrupted, "interrupted: no result was written"};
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
  std::vector<double> aRe, aIm, bRe, bIm; // F_theta, F_phi; or E, H; or X
  std::vector<double> rcond;
  std::vector<double> tanDelta; // solution: the loss tangents of each frequency
};

std::vector<double> expandGrid(const Output& o, std::vector<double>& theta,
                               std::vector<double>& phi) {
  theta.clear();
  phi.clear();
  for (double p : o.phi)
    for (double t : o.theta) {
      theta.push_back(t);
      phi.push_back(p);
    }
  return theta;
}

// The far-field pattern of column `col` of the solution in the given directions.
void pattern(Problem& p, const std::vector<double>& xRe, const std::vector<double>& xIm,
             std::size_t col, double f, const FarFieldDirections& dirs, FarFieldPattern& out) {
  const std::size_t n = p.unknowns(), nm = p.metalUnknowns();
  out.reset(dirs.count);
  const double omega = 2 * kPi * f;
  if (p.hasBody())
    addDielectricFarField(p.dielectric, &xRe[n * col + nm], &xIm[n * col + nm], f, p.space.c0,
                          p.space.eps0, dirs, out);
  if (p.hasMetal()) {
    std::vector<double> iRe(nm), iIm(nm);
    for (std::size_t e = 0; e < nm; ++e) {
      iRe[e] = -(omega * xIm[n * col + e]);
      iIm[e] = omega * xRe[n * col + e];
    }
    // With the accurate fill the far field takes the rule the excitation is tested with, so that
    // transmit and receive stay each other's transpose (reciprocity).
    if (p.medium.accurateFill && p.surface.orderM > 1)
      addMetalFarFieldRule(p.field, p.surface.orderM, p.surface.pointsM.data(),
                           p.surface.pointsMRho.data(), p.surface.wM.data(), iRe.data(),
                           iIm.data(), f, p.space.c0, p.space.mu0, dirs, out);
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

class JobRun {
public:
  JobRun(const std::string& path, const RunOptions& options)
      : path_(path), options_(options), progress_(options.quiet) {}

  void run() {
    readJob();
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
    need(buildBodyRecords(job_, problem_, job_.frequencies.front()), kExitBadJob, "body mesh: ");
    progress_.end();
    describe();
    if (options_.checkOnly)
      return;
    solveAll();
    writeAll();
    progress_.end();
    progress_.summary();
  }

private:
  void readJob() {
    std::error_code ec;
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
    folder_ = std::filesystem::path(path_).parent_path().string();
    if (folder_.empty())
      folder_ = ".";
  }

  std::string outputPath(const Output& o) const {
    std::filesystem::path p(job_.outputFolder);
    // The job's folder is relative to the job file; one from the command line to the caller.
    if (p.is_relative() && options_.outputFolder.empty())
      p = std::filesystem::path(folder_) / p;
    return (p / o.file).string();
  }

  // The output folders must exist (or be creatable) and be writable before any work.
  void prepareOutputFolder() {
    if (options_.checkOnly)
      return;
    for (const Output& o : job_.outputs) {
      const std::filesystem::path dir = std::filesystem::path(outputPath(o)).parent_path();
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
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
    std::size_t columns = job_.planeWaves.size();
    for (const Output& o : job_.outputs)
      if (o.kind == OutputKind::Monostatic)
        columns += o.theta.size() * o.phi.size();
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
    const double matrix = 16.0 * static_cast<double>(n) * static_cast<double>(n);
    const double vectors = 32.0 * static_cast<double>(n) * static_cast<double>(columns);
    s << "\nunknowns N = " << n << ", " << job_.frequencies.size() << " frequencies, "
      << job_.planeWaves.size() << " plane waves, " << columns << " right-hand sides"
      << "\nmemory needed: " << formatBytes(matrix + vectors) << " (matrix " << formatBytes(matrix)
      << ")";
    const double epl = std::min(p.metalEdgesPerWavelength(fmax), p.bodyEdgesPerWavelength(fmax));
    if (epl < 10 && !options_.quiet)
      std::fprintf(stderr,
                   "hybmom: warning: %.1f edges per wavelength at %s (below 10): expect "
                   "errors of a dB or more\n",
                   epl, hz(fmax).c_str());
    // A matrix that no memory of this machine holds: run refuses it before the fill; check
    // only says so (the job may be meant for a larger machine).
    const Status fits =
        requireMemory(2 * n * n + 4 * n * columns, "N", static_cast<double>(n),
                      "the complex N x N moment matrix and " + std::to_string(columns) +
                          " right-hand sides with their solutions");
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
    std::unique_ptr<SolveStage> solver = makeLocalSolveStage([this](const char* name) {
      progress_.stage(name, "N = " + std::to_string(problem_.unknowns()));
    });
    // The plane waves first, then the incident waves of every monostatic output.
    std::vector<PlaneWave> waves;
    for (const PlaneWaveJob& w : job_.planeWaves)
      waves.push_back(w.wave);
    for (const Output& o : job_.outputs) {
      Collected c;
      c.request = &o;
      if (o.kind == OutputKind::Bistatic || o.kind == OutputKind::FarField ||
          o.kind == OutputKind::Monostatic) {
        std::vector<double> theta, phi;
        expandGrid(o, theta, phi);
        c.dirs = farFieldDirections(theta.data(), phi.data(), theta.size());
      }
      if (o.kind == OutputKind::Monostatic) {
        c.firstColumn = waves.size();
        for (std::size_t i = 0; i < c.dirs.count; ++i) {
          PlaneWave w;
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
      if (problem_.conductive) {
        progress_.stage("tables", "body record at " + hz(f));
        need(buildBodyRecords(job_, problem_, f), kExitSolveFailed, "body mesh: ");
      }
      checkInterrupt();
      const SystemRecords system{problem_.metalRecord(), problem_.dielectricRecord(),
                                 problem_.medium};
      for (Collected& c : collected_)
        if (c.request->kind == OutputKind::Condition && c.request->frequencyRe.empty()) {
          double rc = 0;
          need(solver->condition(system, 2 * kPi * f, 0, rc), kExitSolveFailed, hz(f) + ": ");
          c.rcond.push_back(rc);
          checkInterrupt();
        }
      if (!job_.needsSolution())
        continue;
      progress_.stage("excitation", std::to_string(waves.size()) + " right-hand sides");
      std::vector<double> vRe, vIm, xRe, xIm;
      need(planeWaveExcitation(problem_, waves, f, vRe, vIm), kExitSolveFailed, "excitation: ");
      checkInterrupt();
      need(solver->solve(system, 2 * kPi * f, vRe, vIm, waves.size(), xRe, xIm), kExitSolveFailed,
           hz(f) + ": ");
      checkInterrupt();
      progress_.stage("fields");
      fields(f, xRe, xIm);
      checkInterrupt();
    }
    for (Collected& c : collected_) {
      const Output& o = *c.request;
      if (o.kind != OutputKind::Condition || o.frequencyRe.empty())
        continue;
      const std::size_t total = o.frequencyRe.size() * o.frequencyIm.size();
      std::size_t done = 0;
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
    const std::size_t nw = job_.planeWaves.size();
    for (Collected& c : collected_) {
      const Output& o = *c.request;
      switch (o.kind) {
      case OutputKind::Bistatic:
      case OutputKind::FarField:
        for (std::size_t w = 0; w < nw; ++w) {
          FarFieldPattern fp;
          pattern(problem_, xRe, xIm, w, f, c.dirs, fp);
          append(c, fp);
        }
        break;
      case OutputKind::Monostatic:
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
      case OutputKind::NearField:
        for (std::size_t w = 0; w < nw; ++w)
          nearField(o, f, xRe, xIm, w, c);
        break;
      case OutputKind::Solution:
        c.tanDelta.insert(c.tanDelta.end(), problem_.tanDelta.begin(), problem_.tanDelta.end());
        c.aRe.insert(c.aRe.end(), xRe.begin(), xRe.begin() + static_cast<std::ptrdiff_t>(n * nw));
        c.aIm.insert(c.aIm.end(), xIm.begin(), xIm.begin() + static_cast<std::ptrdiff_t>(n * nw));
        break;
      case OutputKind::Condition:
        break;
      }
    }
  }

  // E and H at the points of a near-field output for wave w: the metal currents' field
  // (radprobe's core), the body's as dipoles at its rule points (inside a tetrahedron its own
  // total field), and the incident wave unless the output asks for the scattered field alone.
  void nearField(const Output& o, double f, const std::vector<double>& xRe,
                 const std::vector<double>& xIm, std::size_t w, Collected& c) {
    Problem& p = problem_;
    const std::size_t m = o.points.size() / 3;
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
      metalFields(p.field, iRe.data(), iIm.data(), m, o.points.data(),
                  computeFieldConstants(f, p.space.c0, p.space.eps0, o.nearRadius),
                  FieldResults{s.data(), eRe.data(), eIm.data(), hRe.data(), hIm.data()});
      for (std::size_t i = 0; i < 3 * m; ++i) {
        e[i] = complexd(eRe[i], eIm[i]);
        h[i] = complexd(hRe[i], hIm[i]);
      }
    }
    const PlaneWave& wave = job_.planeWaves[w].wave;
    std::vector<double> incRe(3 * m), incIm(3 * m);
    planeWaveField(wave, k, o.points.data(), m, incRe.data(), incIm.data());
    std::vector<int> inside;
    if (p.hasBody() && m > 0) {
      const DielectricGeom& g = p.dielectric;
      const TetrahedronFields tf =
          dielectricFields(g, &xRe[n * w + nm], &xIm[n * w + nm], p.space.eps0, p.epsilonR.data(),
                           p.tanDelta.data());
      const std::size_t nt = static_cast<std::size_t>(g.tetrahedronCount);
      const std::size_t nq = static_cast<std::size_t>(g.orderT);
      std::vector<complexd> dipoles(3 * nt * nq);
      for (std::size_t t = 0; t < nt; ++t)
        for (std::size_t q = 0; q < nq; ++q)
          for (int a = 0; a < 3; ++a)
            dipoles[3 * (nq * t + q) + a] = tf.polarisation[3 * t + a] * (g.wT[q] * g.volumeT[t]);
      std::vector<complexd> ed(3 * m, 0.0);
      addDipoleField(dipoles.data(), g.pointsT, nt * nq, o.points.data(), m, k, p.space.eps0,
                     p.space.c0, ed.data(), h.data());
      inside =
          locatePoints(p.bodyP.data(), p.bodyP.size() / 3, p.bodyT.data(), nt, o.points.data(), m);
      for (std::size_t i = 0; i < m; ++i)
        for (int a = 0; a < 3; ++a) {
          const complexd d =
              inside[i] >= 0 ? tf.e[3 * static_cast<std::size_t>(inside[i]) + a] : ed[3 * i + a];
          e[3 * i + a] += d;
          if (inside[i] >= 0)
            e[3 * i + a] -= complexd(incRe[3 * i + a], incIm[3 * i + a]);
        }
    }
    if (o.incident) {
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

  void writeAll() {
    progress_.stage("write");
    for (const Collected& c : collected_) {
      checkInterrupt();
      const std::string path = outputPath(*c.request);
      const Status s =
          c.request->mat ? writeMatFile(path, matVariables(c)) : writeCsvFile(path, csvTable(c));
      if (!s)
        throw Failure{kExitWriteFailed, s.message()};
      progress_.note("  wrote " + path);
    }
  }

  std::vector<double> frequencies() const { return job_.frequencies; }

  std::vector<MatVariable> matVariables(const Collected& c) const {
    const Output& o = *c.request;
    const std::size_t nf = job_.frequencies.size();
    const std::size_t nw = job_.planeWaves.size();
    std::vector<MatVariable> v;
    auto row = [](const std::string& name, const std::vector<double>& x) {
      return MatVariable{name, {1, x.size()}, x, {}};
    };
    if (o.kind != OutputKind::Condition)
      v.push_back(row("frequency", job_.frequencies));
    if (o.kind != OutputKind::Condition && o.kind != OutputKind::Monostatic) {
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
    }
    switch (o.kind) {
    case OutputKind::Bistatic:
    case OutputKind::FarField:
    case OutputKind::Monostatic: {
      const std::size_t n = c.dirs.count;
      std::vector<double> theta, phi;
      expandGrid(o, theta, phi);
      v.push_back(row("theta", theta));
      v.push_back(row("phi", phi));
      const std::size_t nwo = o.kind == OutputKind::Monostatic ? 1 : nw;
      std::vector<std::size_t> dims = {n, nwo, nf};
      if (o.kind == OutputKind::Monostatic)
        dims = {n, nf};
      v.push_back({"F_theta", dims, c.aRe, c.aIm});
      v.push_back({"F_phi", dims, c.bRe, c.bIm});
      if (o.kind != OutputKind::FarField)
        v.push_back({"rcs", dims, rcs(c), {}});
      break;
    }
    case OutputKind::NearField: {
      const std::size_t m = o.points.size() / 3;
      v.push_back({"points", {3, m}, o.points, {}});
      v.push_back({"E", {3, m, nw, nf}, c.aRe, c.aIm});
      v.push_back({"H", {3, m, nw, nf}, c.bRe, c.bIm});
      break;
    }
    case OutputKind::Solution: {
      const Problem& p = problem_;
      v.push_back({"X", {p.unknowns(), nw, nf}, c.aRe, c.aIm});
      v.push_back(row("Nm", {static_cast<double>(p.metalUnknowns())}));
      v.push_back(row("Nd", {static_cast<double>(p.dielectric.unknownCount)}));
      v.push_back({"metal_P", {3, p.metalP.size() / 3}, p.metalP, {}});
      v.push_back({"metal_t", {3, p.metalT.size() / 3}, p.metalT, {}});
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
    const std::size_t nw = c.request->kind == OutputKind::Monostatic ? 1 : job_.planeWaves.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
      const double e0 = c.request->kind == OutputKind::Monostatic
                            ? 1.0
                            : job_.planeWaves[(i / n) % nw].wave.amplitude;
      s[i] = 4 * kPi * (sq(c.aRe[i], c.aIm[i]) + sq(c.bRe[i], c.bIm[i])) / sq(e0, 0);
    }
    return s;
  }

  CsvTable csvTable(const Collected& c) const {
    const Output& o = *c.request;
    CsvTable t;
    t.comments.push_back("hybmom " + std::string(outputKindName(o.kind)) + " of " + job_.source);
    const std::size_t nf = job_.frequencies.size();
    const std::size_t nw = job_.planeWaves.size();
    auto columns = [&](std::initializer_list<const char*> names) {
      for (const char* n : names)
        t.names.push_back(n);
      t.columns.assign(t.names.size(), {});
    };
    switch (o.kind) {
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
      const std::size_t nwo = mono ? 1 : nw;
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

int runJobFile(const std::string& path, const RunOptions& options, std::string& error) {
  int code = kExitOk;
  try {
    JobRun run(path, options);
    run.run();
  } catch (const Failure& f) {
    error = f.message;
    code = f.code;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    code = kExitSolveFailed;
  } catch (const std::exception& e) {
    error = std::string("internal error: ") + e.what();
    code = kExitInternal;
  }
  closeMeshReader();
  return code;
}

} // namespace hyb::cli
