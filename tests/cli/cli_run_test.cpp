// Runs hybmom's job pipeline in process on the PEC sphere job and on jobs whose meshes or outputs
// are broken (missing file, folder, empty, garbage, truncated, no physical groups, a group that
// matches nothing or is of the wrong kind, an unwritable output folder). Fails when a broken job
// runs, exits with another code than "invalid job", names no key and line, or leaves any file.
#include "mesh_file.hpp"
#include "run.hpp"

#include <gtest/gtest.h>
#if defined(HYB_HAVE_OPENMP)
#include <omp.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hyb::cli::RunOptions;

std::string jobsFolder() {
  return HYB_JOBS_DIR;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class CliRun : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hybmom_cli_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(fs::path(jobsFolder()) / "pec_sphere.msh", dir_ / "sphere.msh");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A job on `mesh` mapping `group` as metal, writing one bistatic table to out/.
  std::string job(const std::string& mesh, const std::string& group = "\"skin\"",
                  const std::string& kind = "metal") const {
    return "[job]\noutput_folder = \"out\"\n[units]\nlength = \"mm\"\n[[body]]\nfile = \"" + mesh +
           "\"\n[[body." + kind + "]]\ngroup = " + group +
           (kind == "dielectric" ? "\neps_r = 2" : "") +
           "\n[[plane_wave]]\ndirection = [0, 0, 1]\npolarisation = [1, 0, 0]\n"
           "[frequency]\nunit = \"MHz\"\nlist = [159.15494309189535]\n"
           "[[output]]\ntype = \"bistatic\"\nfile = \"rcs.csv\"\ntheta = [0, 90, 180]\n";
  }

  int run(const std::string& jobText, std::string& error, bool check = false) {
    writeText(dir_ / "job.toml", jobText);
    RunOptions options;
    options.quiet = true;
    options.checkOnly = check;
    return hyb::cli::runJobFile((dir_ / "job.toml").string(), options, error);
  }

  std::size_t filesIn(const fs::path& folder) const {
    if (!fs::exists(folder))
      return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
  }

  fs::path dir_;
};

TEST_F(CliRun, SphereJobWritesItsTableAndNothingElse) {
  std::string error;
  ASSERT_EQ(run(job("sphere.msh"), error), hyb::cli::kExitOk) << error;
  EXPECT_EQ(filesIn(dir_ / "out"), 1u);
  const std::string csv = readText(dir_ / "out" / "rcs.csv");
  EXPECT_NE(csv.find("frequency_Hz,wave,theta_deg,phi_deg,rcs_m2"), std::string::npos);
  // A comment line, the header and one row per direction, every RCS finite and positive.
  std::istringstream lines(csv);
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'f')
      continue;
    const std::size_t col =
        line.find(',', line.find(',', line.find(',', line.find(',') + 1) + 1) + 1);
    EXPECT_GT(std::stod(line.substr(col + 1)), 0) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 3);
}

TEST_F(CliRun, CheckSolvesNothingAndWritesNothing) {
  std::string error;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run(job("sphere.msh"), error, true), hyb::cli::kExitOk) << error;
  const std::string summary = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(summary.find("unknowns N = 480"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nmemory needed: 3.7 MB"), std::string::npos) << summary;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(CliRun, BrokenMeshesAreRefusedBeforeAnyWork) {
  const std::string sphere = readText(dir_ / "sphere.msh");
  writeText(dir_ / "empty.msh", "");
  writeText(dir_ / "garbage.msh", "this is not a mesh\n");
  // gmsh would run these as scripts: the first makes a file, the second ends the process with 0.
  writeText(dir_ / "script.msh", "System \"touch " + (dir_ / "ran").string() + "\";\n");
  writeText(dir_ / "exit.msh", "Exit;\n");
  fs::copy_file(dir_ / "sphere.msh", dir_ / "sphere.txt");
  writeText(dir_ / "truncated.msh", sphere.substr(0, sphere.size() / 2));
  writeText(dir_ / "binary.msh",
            std::string("\x00\x01\x02\x03\xff\xfe", 6) + sphere.substr(100, 500));
  // The sphere with its physical names and element tags removed: no physical group.
  std::string bare = sphere;
  bare.replace(bare.find("$PhysicalNames"), bare.find("$Nodes") - bare.find("$PhysicalNames"), "");
  for (std::size_t p = 0; (p = bare.find(" 2 2 1 1 ", p)) != std::string::npos;)
    bare.replace(p, 9, " 2 2 0 1 ");
  writeText(dir_ / "bare.msh", bare);
  fs::create_directories(dir_ / "folder.msh");
  const struct {
    std::string job, message;
  } cases[] = {
      {job("missing.msh"), "no such file"},
      {job("folder.msh"), "is a folder"},
      {job("empty.msh"), "body[1].file"},
      {job("garbage.msh"), "must begin with $MeshFormat"},
      {job("script.msh"), "must begin with $MeshFormat"},
      {job("exit.msh"), "must begin with $MeshFormat"},
      {job("sphere.txt"), "is not a gmsh mesh file (.msh)"},
      {job("truncated.msh"), "body[1].file"},
      {job("binary.msh"), "body[1].file"},
      {job("bare.msh"), "no physical groups"},
      {job("sphere.msh", "\"hull\""), "matches no surface group"},
      {job("sphere.msh", "9"), "matches no surface group"},
      {job("sphere.msh", "\"skin\"", "dielectric"), "matches no volume group"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(run(c.job, error), hyb::cli::kExitBadJob) << c.message << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find((dir_ / "job.toml").string() + ":"), 0u) << error;
    EXPECT_EQ(filesIn(dir_ / "out"), 0u) << c.message;
  }
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

// Ports whose gap the dipole mesh cannot hold: refused before any solve, at the port's line.
TEST_F(CliRun, PortsThatFindNoGapAreRefused) {
  fs::copy_file(fs::path(jobsFolder()) / "dipole.msh", dir_ / "dipole.msh");
  const auto portJob = [](const std::string& port) {
    return "[[body]]\nfile = \"dipole.msh\"\n[[body.metal]]\ngroup = \"strip\"\n"
           "[frequency]\nlist = [3e8]\n[[output]]\ntype = \"port\"\nfile = \"p.csv\"\n"
           "[[port]]\n" +
           port;
  };
  const struct {
    std::string port, message;
  } cases[] = {
      // Line 10 is the [[port]] header.
      {"point = [0, 0, 0.3]\nnormal = [0, 0, 1]\n", "no interior edge lies in the plane"},
      {"point = [0, 0, 0]\nnormal = [0, 0, 1]\nradius = 1e-4\n", "no interior edge lies"},
      {"from = [0.1, 0, 0]\nto = [0.2, 0, 0]\ndirection = [0, 0, 1]\n", "on the segment"},
      {"group = \"feed\"\ndirection = [1, 0, 0]\n", "runs along the feed direction"},
      {"group = \"gap\"\ndirection = [0, 0, 1]\n", "matches no line or point group"},
      {"group = \"strip\"\ndirection = [0, 0, 1]\n", "matches no line or point group"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(run(portJob(c.port), error), hyb::cli::kExitBadJob) << c.port;
    EXPECT_NE(error.find(":10: port[1]"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir_ / "p.csv"));
  }
  // The segment along the gap, the feed line itself, takes its two edges; beside a plane across
  // an arm, check lists both ports, then the memory once.
  std::string error;
  const std::string segment =
      portJob("from = [-0.005, 0, 0]\nto = [0.005, 0, 0]\ndirection = [0, 0, 1]\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run(segment + "[[port]]\npoint = [0, 0, 0.1]\nnormal = [0, 0, 1]\n", error, true),
            hyb::cli::kExitOk)
      << error;
  const std::string summary = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(summary.find("2 ports, 3 right-hand sides"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nport[1]: 2 edges\nport[2]: 2 edges\nmemory needed: "),
            std::string::npos)
      << summary;
  EXPECT_EQ(summary.find("memory needed"), summary.rfind("memory needed")) << summary;
  ASSERT_EQ(run(segment, error), hyb::cli::kExitOk) << error;
  EXPECT_NE(readText(dir_ / "p.csv").find("\n300000000,1,"), std::string::npos);
}

TEST_F(CliRun, UnwritableOutputIsRefusedBeforeAnyWork) {
  writeText(dir_ / "out", "a file where the output folder should be");
  std::string error;
  EXPECT_EQ(run(job("sphere.msh"), error), hyb::cli::kExitBadJob);
  EXPECT_NE(error.find("output[1].file: cannot write in the folder"), std::string::npos) << error;
}

TEST_F(CliRun, JobFileThatIsAFolderOrMissing) {
  RunOptions options;
  options.quiet = true;
  std::string error;
  EXPECT_EQ(hyb::cli::runJobFile(dir_.string(), options, error), hyb::cli::kExitBadJob);
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  EXPECT_EQ(hyb::cli::runJobFile((dir_ / "none.toml").string(), options, error),
            hyb::cli::kExitBadJob);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// A job on a tiny mesh (two metal triangles and one dielectric tetrahedron, cm) with three
// outputs; every "key = value" line removed or given values of other types and ranges. Each run
// must end in success with every output written, or in a non-zero code with none written.
TEST_F(CliRun, SweepOfEveryKeyThroughARun) {
  writeText(dir_ / "tiny.msh",
            "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n2\n2 1 \"plate\"\n3 2 "
            "\"block\"\n$EndPhysicalNames\n$Nodes\n8\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"
            "5 0 0 3\n6 1 0 3\n7 1 1 3\n8 0 1 3\n$EndNodes\n$Elements\n3\n1 2 2 1 1 5 6 7\n"
            "2 2 2 1 1 5 7 8\n3 4 2 2 2 1 2 3 4\n$EndElements\n");
  const std::vector<std::string> lines = {"[job]",
                                          "output_folder = \"out\"",
                                          "[units]",
                                          "length = \"cm\"",
                                          "scale = 1",
                                          "[mesh]",
                                          "order = 3",
                                          "near_factor = 2",
                                          "[[body]]",
                                          "file = \"tiny.msh\"",
                                          "[[body.metal]]",
                                          "group = \"plate\"",
                                          "[[body.dielectric]]",
                                          "group = 2",
                                          "eps_r = 3",
                                          "tan_delta = 0.1",
                                          "[[plane_wave]]",
                                          "direction = [0, 0, 1]",
                                          "polarisation = [1, 0, 0]",
                                          "amplitude = 2",
                                          "[frequency]",
                                          "unit = \"GHz\"",
                                          "list = [1, 2]",
                                          "[[output]]",
                                          "type = \"bistatic\"",
                                          "file = \"rcs.csv\"",
                                          "theta = [0, 90]",
                                          "[[output]]",
                                          "type = \"near_field\"",
                                          "file = \"near.mat\"",
                                          "points = [[0, 0, 10], [0.2, 0.2, 0.2]]",
                                          "[[output]]",
                                          "type = \"condition\"",
                                          "file = \"rc.csv\""};
  const std::vector<std::string> values = {"\"text\"", "true", "[]",  "-1", "0",
                                           "1e308",    "nan",  "2.5", "7",  "[0, 0, 0]"};
  int runs = 0, succeeded = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t eq = lines[i].find(" = ");
    // (output_folder moves the results, so the folder checked here would not see them.)
    if (eq == std::string::npos || i == 1)
      continue;
    std::vector<std::string> variants = {""};
    for (const std::string& v : values)
      variants.push_back(lines[i].substr(0, eq) + " = " + v);
    for (const std::string& variant : variants) {
      std::string text;
      for (std::size_t j = 0; j < lines.size(); ++j)
        text += (j == i ? variant : lines[j]) + "\n";
      fs::remove_all(dir_ / "out");
      std::string error;
      const int code = run(text, error);
      ++runs;
      const std::size_t written = filesIn(dir_ / "out");
      if (code == hyb::cli::kExitOk) {
        ++succeeded;
        EXPECT_EQ(written, 3u) << "[" << variant << "] line " << i;
      } else {
        EXPECT_TRUE(code == hyb::cli::kExitBadJob || code == hyb::cli::kExitSolveFailed)
            << variant << " -> " << code << " " << error;
        EXPECT_EQ(written, 0u) << variant << " -> " << error;
        EXPECT_FALSE(error.empty());
      }
    }
  }
  EXPECT_GT(runs, 200);
  EXPECT_GT(succeeded, 10);
}

// gmsh sets the process's OpenMP thread count to one as it starts and reads: the stages after the
// mesh (tables, fill, factorisation) would all run on one core.
TEST(MeshRead, KeepsTheThreadCount) {
#if defined(HYB_HAVE_OPENMP)
  const int saved = omp_get_max_threads();
  omp_set_num_threads(3);
  hyb::cli::MeshFile mesh;
  ASSERT_TRUE(hyb::cli::readMeshFile(jobsFolder() + "/dielectric_sphere.msh", mesh).isOk());
  EXPECT_EQ(omp_get_max_threads(), 3);
  hyb::cli::closeMeshReader();
  EXPECT_EQ(omp_get_max_threads(), 3);
  omp_set_num_threads(saved);
#else
  GTEST_SKIP() << "built without OpenMP";
#endif
}

} // namespace
