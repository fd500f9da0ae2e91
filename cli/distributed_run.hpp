// hybmom under mpirun: every rank reads the job and builds the geometry (O(N), cheaper than
// sending the records), the moment matrix is filled, scaled and factorised over all ranks in
// ScaLAPACK's block-cyclic layout, the solutions are gathered on rank 0, which alone prints and
// writes.
#pragma once

#include "run.hpp"

#include <string>

namespace hyb::cli {

// Whether an MPI launcher (mpirun, mpiexec, srun) started this process.
bool startedByMpiLauncher();

// Runs the job over every rank and returns the exit code. A failure that the ranks meet together
// (a bad job file, a missing mesh on any rank, a singular matrix) ends every rank with the same
// code and one message; one met by one rank alone (a result file that cannot be written, an
// interrupt) ends all ranks through MPI_Abort with that rank's message and code.
int runDistributed(const std::string& job, RunOptions options, int blockSize);

// The solve stage over every rank of MPI_COMM_WORLD, `blockSize` rows and columns per block.
std::unique_ptr<SolveStage> makeDistributedSolveStage(std::function<void(const char*)> stage,
                                                      int blockSize);

} // namespace hyb::cli
