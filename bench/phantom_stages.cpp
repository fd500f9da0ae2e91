// Every stage of a job's solve by the compressed method, one at a time, with its time, the peak
// memory of the process during the stage and what the stage holds afterwards: mesh read, metal
// records, body elements, body tables, dielectric record, incident field, then the compressed solve
// (cluster tree, compression, preconditioner, GMRES) of the job's plane waves at its first
// frequency.
//
//   phantom_stages JOB.toml [tolerance]
//
// Tolerance 0: the records and the incident field only; "list": those and the corrections list.
//
// The job file is the one `hybmom run` reads (its [solver] tolerance and memory budget are used
// unless a tolerance is given here). bench/phantom_compressed.sh writes the head phantom's mesh and
// job at a given element size and runs this program on it.
#include "compressed_solve.hpp"
#include "dielectric_geom.hpp"
#include "job.hpp"
#include "mesh_file.hpp"
#include "moment_matrix.hpp"
#include "problem.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using hyb::cli::Job;
using hyb::cli::Problem;

// VmHWM / VmRSS of this process in bytes.
double statusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k(key);
  while (std::getline(in, line))
    if (line.compare(0, k.size(), k) == 0)
      return 1024.0 * std::strtod(line.c_str() + k.size() + 1, nullptr);
  return 0;
}

// Resets the peak resident size, so that VmHWM is the peak of the next stage alone.
void resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

class Stages {
public:
  void start(const std::string& name) {
    end();
    name_ = name;
    resetPeak();
    t0_ = std::chrono::steady_clock::now();
  }
  void end() {
    if (name_.empty())
      return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    const double peak = statusBytes("VmHWM:");
    peak_ = std::max(peak_, peak);
    std::printf("%-20s %9.2f s   peak %8.1f MB   held %8.1f MB\n", name_.c_str(), s, peak / 1e6,
                statusBytes("VmRSS:") / 1e6);
    std::fflush(stdout);
    name_.clear();
  }

  double peak() const { return peak_; }

private:
  double peak_ = 0;
  std::string name_;
  std::chrono::steady_clock::time_point t0_;
};

// What a pair table holds: the record's indices and the body's values (and indices, if kept).
double tableBytes(const hyb::PairTable& record, const hyb::BodyPairTable& body) {
  return 4.0 * static_cast<double>(record.first.capacity() + record.second.capacity()) +
         8.0 * static_cast<double>(body.is.capacity() + body.js.capacity() + body.value.capacity());
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s JOB.toml [tolerance]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  Job job;
  hyb::Status s = hyb::cli::parseJob(text.str(), path, job);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 3;
  }
  const bool listOnly = argc > 2 && std::string(argv[2]) == "list";
  const bool recordsOnly = listOnly || (argc > 2 && std::atof(argv[2]) == 0);
  if (argc > 2 && !recordsOnly)
    job.compressionTolerance = std::atof(argv[2]);
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty())
    folder = ".";
  const double f = job.frequencies.front();
  const double start = statusBytes("VmRSS:");
  const auto wall0 = std::chrono::steady_clock::now();

  Stages stages;
  auto problem = std::make_unique<Problem>();
  Problem& p = *problem;
  stages.start("mesh read");
  s = hyb::cli::readBodies(job, folder, p,
                           [](const std::string& line) { std::printf("  %s\n", line.c_str()); });
  hyb::cli::closeMeshReader();
  if (s) {
    stages.start("metal records");
    s = hyb::cli::buildMetalRecords(job, p);
  }
  if (s)
    s = hyb::cli::buildBodyRecords(job, p, f, [&](const char* step) { stages.start(step); });
  stages.end();
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 4;
  }
  const std::size_t n = p.unknowns();
  std::printf("  N = %zu (metal %zu, dielectric %d), %d tetrahedra, %d faces with charge\n", n,
              p.metalUnknowns(), p.dielectric.unknownCount, p.dielectric.tetrahedronCount,
              p.dielectric.faceCount);
  const hyb::DielectricGeom& d = p.dielectric;
  const double tables = tableBytes(d.tetPairs, p.body.tt) + tableBytes(d.facePairs, p.body.ff) +
                        tableBytes(d.triTetPairs, p.body.Tt) +
                        tableBytes(d.triFacePairs, p.body.tF);
  std::printf("  tables: TT %d pairs (%.1f per tetrahedron), FF %d (%.1f per face), Tt %d, tF %d; "
              "%.1f MB (%.0f bytes per unknown)\n",
              d.tetPairs.length, d.tetPairs.length / std::max(1.0, 1.0 * d.tetrahedronCount),
              d.facePairs.length, d.facePairs.length / std::max(1.0, 1.0 * d.faceCount),
              d.triTetPairs.length, d.triFacePairs.length, tables / 1e6,
              tables / static_cast<double>(std::max<std::size_t>(n, 1)));

  stages.start("incident field");
  std::vector<hyb::PlaneWave> waves;
  for (const hyb::cli::PlaneWaveJob& w : job.planeWaves)
    waves.push_back(w.wave);
  std::vector<double> vRe, vIm;
  s = hyb::cli::planeWaveExcitation(p, waves, f, vRe, vIm);
  stages.end();
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 4;
  }
  const double records = statusBytes("VmRSS:") - start;
  std::printf("  records and right-hand sides: %.1f MB held (%.0f bytes per unknown)\n",
              records / 1e6, records / static_cast<double>(n));
  if (p.hasBody() && (listOnly || !recordsOnly)) {
    // The near-pair corrections as the entries on demand list them.
    stages.start("corrections list");
    const double omega = 2 * 3.141592653589793 * f;
    hyb::EntryList list;
    hyb::listDielectricCorrections(p.dielectric, p.medium,
                                   hyb::computeFrequencyConstants(p.medium, omega, 0),
                                   p.metalUnknowns(), list);
    stages.end();
    std::vector<std::uint64_t> keys(list.row.size());
    for (std::size_t k = 0; k < keys.size(); ++k)
      keys[k] = static_cast<std::uint64_t>(list.row[k]) * n + list.col[k];
    std::sort(keys.begin(), keys.end());
    const std::size_t distinct =
        static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
    std::printf("  corrections: %zu entries listed (%.0f per unknown, %.1f MB), %zu distinct\n",
                list.row.size(), static_cast<double>(list.row.size()) / static_cast<double>(n),
                32e-6 * static_cast<double>(list.row.size()), distinct);
  }
  if (recordsOnly) {
    std::printf("peak of the process %.1f MB (%.0f bytes per unknown)\n", stages.peak() / 1e6,
                stages.peak() / static_cast<double>(n));
    return 0;
  }

  hyb::hmat::CompressedOptions options;
  options.matrix.tolerance = job.compressionTolerance;
  options.matrix.memoryBudget = job.memoryBudget;
  options.progress = hyb::hmat::throttledProgress(
      [&](const hyb::hmat::ProgressEvent& e) {
        static std::string current;
        if (e.stage != current) {
          current = e.stage;
          stages.start(e.stage);
        }
        if (e.stage == "solve" && !e.detail.empty())
          std::printf("  %s\n", e.detail.c_str());
      },
      30);
  std::vector<double> xRe, xIm;
  hyb::hmat::CompressedReport report;
  const double omega = 2 * 3.141592653589793 * f;
  s = hyb::hmat::compressedSolve(p.metalRecord(), p.dielectricRecord(), p.medium, omega, 0,
                                 vRe.data(), vIm.data(), waves.size(), 0, options, xRe, xIm,
                                 report);
  stages.end();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf("  compressed: tolerance %g, %.3g kB per unknown (%.3g GB; estimated %.3g GB), "
              "largest rank %zu, %zu low-rank and %zu dense blocks\n",
              options.matrix.tolerance, report.stats.bytesPerUnknown(report.order) / 1e3,
              16e-9 * static_cast<double>(report.stats.storedValues), report.estimatedBytes / 1e9,
              report.stats.maxRank, report.stats.lowRankBlocks, report.stats.denseBlocks);
  std::printf("  stages: tree %.2f s, compression %.2f s, preconditioner %.2f s, solve %.2f s\n",
              report.treeSeconds, report.compressionSeconds, report.preconditionerSeconds,
              report.solveSeconds);
  for (std::size_t c = 0; c < report.columns.size(); ++c)
    std::printf("  column %zu: %d iterations, residual %.3g\n", c + 1, report.columns[c].iterations,
                report.columns[c].residual);
  std::printf("total %.1f s, peak of the process %.1f MB (%.0f bytes per unknown)\n", wall,
              stages.peak() / 1e6, stages.peak() / static_cast<double>(n));
  if (!s) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 4;
  }
  return 0;
}
