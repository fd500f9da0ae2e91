// The solve stage of a job with [solver] method = "compressed": the compressed matrix and GMRES on
// this machine, its stages and progress lines reported as the dense stage reports its own.
#pragma once

#include "compressed_solve.hpp"
#include "job.hpp"
#include "solve_stage.hpp"

namespace hyb::cli {

// The compressed solve's options from the job's [solver] table.
hmat::CompressedOptions compressedOptions(const Job& job);

// `stage(name)` as each stage starts ("supports", "compression", "preconditioner", "solve"),
// `fraction(done)` with the share of the stage done, `note(line)` with the GMRES figures of every
// column and the compressed matrix's size.
std::unique_ptr<SolveStage> makeCompressedSolveStage(hmat::CompressedOptions options,
                                                     std::function<void(const char*)> stage,
                                                     std::function<void(double)> fraction,
                                                     std::function<void(const std::string&)> note);

} // namespace hyb::cli
