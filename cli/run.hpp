// `hybmom run` and `hybmom check`: a job file from its text to its result files.
#pragma once

#include <string>

namespace hyb::cli {

// Exit codes of hybmom (documented in the README and in --help).
enum ExitCode {
  kExitOk = 0,
  kExitInternal = 1,    // a fault of the program itself
  kExitUsage = 2,       // the command line
  kExitBadJob = 3,      // the job file, a mesh or an output folder: found before any work
  kExitSolveFailed = 4, // a record check, the fill, the factorisation or a field failed
  kExitWriteFailed = 5, // a result file could not be written
  kExitInterrupted = 130
};

struct RunOptions {
  bool quiet = false;
  bool checkOnly = false;   // check: read and build everything, solve nothing
  std::string outputFolder; // replaces the job's output_folder when not empty
};

// Runs the job; the message of a failure goes to `error`.
int runJobFile(const std::string& path, const RunOptions& options, std::string& error);

// Set by the interrupt handler; the run stops at the next stage and writes nothing.
void requestInterrupt();

} // namespace hyb::cli
