// `hybmom run` and `hybmom check`: a job file from its text to its result files.
#pragma once

#include "solve_stage.hpp"

#include <functional>
#include <memory>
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

// A run over MPI ranks (hybmom under mpirun): every rank reads the job and builds the records,
// the stage solves over all of them, rank 0 prints and writes.
struct DistributedRun {
  bool writer = true;        // this rank prints the progress and writes the outputs
  double machineShare = 1;   // the part of the matrix that this machine's ranks hold
  double ranksOnMachine = 1; // ranks on this machine, each with its own vectors
  // Every rank's outcome of reading and checking the job, reduced to one on every rank before the
  // first collective call: the code and message of the lowest failing rank.
  std::function<void(int& code, std::string& message)> agree;
  std::function<std::unique_ptr<SolveStage>(std::function<void(const char*)>)> makeStage;
  bool sharedFailure = false; // set by the run: the failure returned is the same on every rank
};

struct RunOptions {
  bool quiet = false;
  bool checkOnly = false;                // check: read and build everything, solve nothing
  std::string outputFolder;              // replaces the job's output_folder when not empty
  DistributedRun* distributed = nullptr; // under mpirun
};

// Runs the job; the message of a failure goes to `error`.
int runJobFile(const std::string& path, const RunOptions& options, std::string& error);

// Set by the interrupt handler; the run stops at the next stage and writes nothing.
void requestInterrupt();

} // namespace hyb::cli
