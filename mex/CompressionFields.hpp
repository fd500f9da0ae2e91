// The optional compression fields of hybmat's const (Compression, CompressionBudget,
// CompressionSolver, CompressionPreconditioner, CompressionProgress), read and checked before the core runs, and the report of a compressed
// solve as a struct for the host.
#pragma once

#include "compressed_solve.hpp"

#include "mex.h"

namespace hyb::mex {

// False when const.Compression is absent or empty (the dense path). Otherwise fills `options` from
// the fields, refusing bad values with a message that names the field.
bool readCompressionFields(const mxArray* cst, hmat::CompressedOptions& options);

// The 1 x 1 struct of the second output: Iterations and Residual (1 x K), MaxRank,
// LowRankBlocks, DenseBlocks, StoredBytes, EstimatedBytes, BudgetBytes, Seconds (1 x 4: tree,
// compression, preconditioner, solve), Solver and Preconditioner (the names of the ones used).
mxArray* compressionReport(const hmat::CompressedReport& report);

} // namespace hyb::mex
