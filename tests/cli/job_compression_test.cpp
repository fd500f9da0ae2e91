// Checks [solver] method = "compressed" of hybmom's job file: its keys read into the job, every
// fault refused naming the file, the line and the key, and the PEC sphere job solved in process
// with the compressed matrix against the same job solved dense (RCS within 0.05 dB, the condition
// estimates within 2 %), and its memory refusal. Fails on a key read wrongly, an error without its
// place, or a wrong result.
#include "compressed_stage.hpp"
#include "job.hpp"
#include "run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hyb::cli::Job;

std::string job(const std::string& solver, const std::string& outputs = "") {
  return "[solver]\n" + solver +
         "\n[[body]]\nfile = \"m.msh\"\n[[body.metal]]\ngroup = 1\n"
         "[[plane_wave]]\ndirection = [0, 0, 1]\npolarisation = [1, 0, 0]\n"
         "[frequency]\nlist = [1e8]\n[[output]]\ntype = \"solution\"\nfile = \"x.mat\"\n" +
         outputs;
}

TEST(JobCompression, KeysReadIntoTheJobAndFaultsNameTheLine) {
  Job j;
  ASSERT_TRUE(hyb::cli::parseJob(job("method = \"compressed\"\ntolerance = 1e-3\n"
                                     "memory_budget_gib = 2"),
                                 "job.toml", j));
  EXPECT_TRUE(j.compressed);
  EXPECT_EQ(j.compressionTolerance, 1e-3);
  EXPECT_EQ(j.memoryBudget, 2.0 * 1073741824.0);
  EXPECT_TRUE(j.accurateFill); // metal alone: the accurate rule, as dense
  // Metal with a dielectric body: the accurate rule by default with either method, and either
  // value taken as given.
  const std::string mixed = "[[body.dielectric]]\ngroup = 2\neps_r = 4\n";
  for (const char* solver :
       {"method = \"compressed\"", "", "method = \"compressed\"\naccurate_fill = true"}) {
    Job m;
    ASSERT_TRUE(hyb::cli::parseJob(job(solver, mixed), "job.toml", m)) << solver;
    EXPECT_TRUE(m.accurateFill) << solver;
  }
  Job off;
  ASSERT_TRUE(hyb::cli::parseJob(job("method = \"compressed\"\naccurate_fill = false", mixed),
                                 "job.toml", off));
  EXPECT_FALSE(off.accurateFill);
  EXPECT_EQ(j.solver, hyb::hmat::SolverKind::Gmres);
  EXPECT_EQ(j.preconditioner, hyb::hmat::PreconditionerKind::Automatic);
  EXPECT_EQ(hyb::cli::compressedOptions(j).matrix.precision, hyb::hmat::Precision::Double);
  Job chosen;
  ASSERT_TRUE(hyb::cli::parseJob(job("method = \"compressed\"\ncompressed_solver = \"cocg\"\n"
                                     "preconditioner = \"hierarchical\"\n"
                                     "compressed_precision = \"single\""),
                                 "job.toml", chosen));
  EXPECT_EQ(chosen.solver, hyb::hmat::SolverKind::Cocg);
  EXPECT_EQ(chosen.preconditioner, hyb::hmat::PreconditionerKind::HierarchicalLU);
  EXPECT_EQ(hyb::cli::compressedOptions(chosen).solver, hyb::hmat::SolverKind::Cocg);
  EXPECT_EQ(hyb::cli::compressedOptions(chosen).preconditioner,
            hyb::hmat::PreconditionerKind::HierarchicalLU);
  EXPECT_EQ(hyb::cli::compressedOptions(chosen).matrix.precision, hyb::hmat::Precision::Single);
  Job d;
  ASSERT_TRUE(hyb::cli::parseJob(job(""), "job.toml", d));
  EXPECT_FALSE(d.compressed);
  EXPECT_TRUE(d.accurateFill);

  struct Bad {
    std::string text;
    int line;
    const char* message;
  };
  const Bad cases[] = {
      {job("method = \"fast\""), 2, "solver.method: must be \"dense\" or \"compressed\""},
      {job("method = 3"), 2, "solver.method: must be a string"},
      {job("method = \"compressed\"\ntolerance = 1"), 3, "solver.tolerance: = 1 is out of range"},
      {job("method = \"compressed\"\ntolerance = 0"), 3, "solver.tolerance: = 0 is out of range"},
      {job("method = \"compressed\"\ntolerance = \"1e-4\""), 3,
       "solver.tolerance: must be a number"},
      {job("method = \"compressed\"\nmemory_budget_gib = -1"), 3,
       "solver.memory_budget_gib: = -1 is out of range"},
      {job("tolerance = 1e-4"), 2, "solver.tolerance: is read only with method = \"compressed\""},
      {job("method = \"compressed\"\ncompressed_solver = \"lu\""), 3,
       "solver.compressed_solver: must be \"gmres\", \"cocg\" or \"direct\", not \"lu\""},
      {job("method = \"compressed\"\npreconditioner = \"ilu\""), 3,
       "solver.preconditioner: must be \"block-jacobi\", \"hierarchical\" or \"auto\", not "
       "\"ilu\""},
      {job("method = \"compressed\"\ncompressed_solver = \"direct\"\npreconditioner = "
           "\"hierarchical\""),
       4, "solver.preconditioner: does not apply to compressed_solver = \"direct\""},
      {job("compressed_solver = \"cocg\""), 2,
       "solver.compressed_solver: is read only with method = \"compressed\""},
      {job("method = \"compressed\"\ncompressed_precision = \"half\""), 3,
       "solver.compressed_precision: must be \"double\" or \"single\", not \"half\""},
      {job("method = \"compressed\"\ncompressed_precision = 32"), 3,
       "solver.compressed_precision: must be a string"},
      {job("compressed_precision = \"single\""), 2,
       "solver.compressed_precision: is read only with method = \"compressed\""},
  };
  for (const Bad& c : cases) {
    Job bad;
    const hyb::Status s = hyb::cli::parseJob(c.text, "job.toml", bad);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.message().rfind("job.toml:" + std::to_string(c.line) + ": ", 0), 0u) << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
  }
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Column `wanted` (0-based) of a table of hybmom (rcs_dBsm of a bistatic table is 5, rcond of a
// condition table 2).
std::vector<double> tableColumn(const fs::path& csv, int wanted) {
  std::istringstream in(readText(csv));
  std::string line;
  std::vector<double> out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'f')
      continue;
    std::istringstream fields(line);
    std::string field;
    for (int column = 0; std::getline(fields, field, ','); ++column)
      if (column == wanted)
        out.push_back(std::stod(field));
  }
  return out;
}

TEST(JobCompression, SphereJobMatchesTheDenseJob) {
  const fs::path dir =
      fs::temp_directory_path() / ("hybmom_compressed_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path jobs = HYB_JOBS_DIR;
  fs::copy_file(jobs / "pec_sphere.msh", dir / "pec_sphere.msh");
  const std::string base = readText(jobs / "pec_sphere.toml");
  const auto run = [&](const std::string& solver, const std::string& folder, std::string& error) {
    std::string text = base;
    text.replace(text.find("[units]"), 7, "[solver]\n" + solver + "\n[units]");
    // The condition at the solve's own frequencies too (from the solve's compressed matrix).
    text += "\n[[output]]\ntype = \"condition\"\nfile = \"rcond_solved.csv\"\n";
    std::ofstream(dir / "job.toml") << text;
    hyb::cli::RunOptions options;
    options.quiet = true;
    options.outputFolder = (dir / folder).string();
    return hyb::cli::runJobFile((dir / "job.toml").string(), options, error);
  };
  std::string error;
  // Both with the accurate rule, the default of either method.
  ASSERT_EQ(run("", "dense", error), hyb::cli::kExitOk) << error;
  ASSERT_EQ(run("method = \"compressed\"\ntolerance = 1e-4", "compressed", error),
            hyb::cli::kExitOk)
      << error;
  const std::vector<double> dense = tableColumn(dir / "dense" / "rcs.csv", 5);
  const std::vector<double> compressed = tableColumn(dir / "compressed" / "rcs.csv", 5);
  ASSERT_EQ(dense.size(), 74u);
  ASSERT_EQ(compressed.size(), dense.size());
  for (std::size_t i = 0; i < dense.size(); ++i)
    EXPECT_NEAR(compressed[i], dense[i], 0.05) << "direction " << i;
  // The condition estimates over the job's complex frequencies, from the hierarchical factor.
  const std::vector<double> rcDense = tableColumn(dir / "dense" / "rcond.csv", 2);
  const std::vector<double> rcCompressed = tableColumn(dir / "compressed" / "rcond.csv", 2);
  ASSERT_EQ(rcDense.size(), 9u);
  ASSERT_EQ(rcCompressed.size(), rcDense.size());
  for (std::size_t i = 0; i < rcDense.size(); ++i)
    EXPECT_NEAR(rcCompressed[i], rcDense[i], 0.02 * rcDense[i]) << "frequency " << i;

  const std::vector<double> atDense = tableColumn(dir / "dense" / "rcond_solved.csv", 2);
  const std::vector<double> atCompressed = tableColumn(dir / "compressed" / "rcond_solved.csv", 2);
  ASSERT_FALSE(atDense.empty());
  ASSERT_EQ(atCompressed.size(), atDense.size());
  for (std::size_t i = 0; i < atDense.size(); ++i)
    EXPECT_NEAR(atCompressed[i], atDense[i], 0.02 * atDense[i]) << "frequency " << i;

  // A budget below the estimate: the solve fails before it starts, naming the budget.
  EXPECT_EQ(run("method = \"compressed\"\nmemory_budget_gib = 1e-6", "small", error),
            hyb::cli::kExitSolveFailed);
  EXPECT_NE(error.find("more than its memory budget of"), std::string::npos) << error;
  fs::remove_all(dir);
}

} // namespace
