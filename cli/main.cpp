// hybmom: the job-file solver. `hybmom run job.toml` reads the meshes, solves every frequency and
// writes the outputs; `hybmom check job.toml` reads and builds everything and solves nothing.
#include "output_file.hpp"
#include "run.hpp"

#include <CLI/CLI.hpp>

#ifdef HYB_HAVE_DIST
#include "distributed.hpp"
#include "distributed_run.hpp"
#endif

#include <csignal>
#include <cstdio>
#include <unistd.h>

#ifndef HYB_VERSION
#define HYB_VERSION "unknown"
#endif

namespace {

volatile std::sig_atomic_t gSignals = 0;

// The first Ctrl-C asks the run to stop at the next stage (nothing is written); a second one
// removes the file being written, if any, and ends the process at once.
extern "C" void onInterrupt(int) {
  if (gSignals++ == 0) {
    hyb::cli::requestInterrupt();
    const char msg[] = "\nhybmom: interrupted, stopping after the current stage (Ctrl-C again "
                       "to stop now)\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    return;
  }
  const char* tmp = hyb::cli::temporaryPath();
  if (tmp[0])
    ::unlink(tmp);
  ::_exit(hyb::cli::kExitInterrupted);
}

const char* kExitCodes =
    "Exit codes: 0 done, 1 internal error, 2 command line, 3 invalid job file, "
    "mesh or output folder (found before any work), 4 solve failed, 5 a "
    "result file could not be written, 130 interrupted.";

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"hybmom " HYB_VERSION ": method-of-moments solver for metal surfaces and dielectric "
               "bodies, driven by a TOML job file"};
  app.footer(kExitCodes);
  app.set_version_flag("--version", "hybmom " HYB_VERSION);
  app.require_subcommand(1);
  bool quiet = false;
  std::string job;
  CLI::App* run = app.add_subcommand("run", "solve a job and write its outputs");
  run->add_option("job", job, "the job file (TOML)")->required();
  run->add_flag("-q,--quiet", quiet, "print nothing but errors");
  std::string outputFolder;
  run->add_option("-o,--output-folder", outputFolder,
                  "write the outputs here instead of the job's output_folder");
#ifdef HYB_HAVE_DIST
  // Under mpirun: the block size of the block-cyclic layout.
  int blockSize = hyb::dist::kDefaultBlockSize;
  run->add_option("--block-size", blockSize,
                  "under mpirun: rows and columns of a block of the distributed matrix")
      ->check(CLI::Range(1, 4096));
#endif
  CLI::App* check = app.add_subcommand("check", "check a job and its meshes; print the sizes and "
                                                "the memory needed; solve nothing");
  check->add_option("job", job, "the job file (TOML)")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return hyb::cli::kExitUsage;
  }

  // A SIGINT that the caller ignores (a background job of a script) stays ignored.
  if (std::signal(SIGINT, SIG_IGN) != SIG_IGN)
    std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  hyb::cli::RunOptions options;
  options.quiet = quiet;
  options.checkOnly = check->parsed();
  options.outputFolder = outputFolder;
#ifdef HYB_HAVE_DIST
  if (hyb::cli::startedByMpiLauncher())
    return hyb::cli::runDistributed(job, options, blockSize);
#endif
  std::string error;
  const int code = hyb::cli::runJobFile(job, options, error);
  if (code != hyb::cli::kExitOk)
    std::fprintf(stderr, "hybmom: %s\n", error.c_str());
  return code;
}
