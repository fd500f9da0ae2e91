// Symmetric diagonal scaling of the moment matrix, then its solve or condition estimate through
// the dense solver (solver/).
#pragma once

#include "arrays.hpp"
#include "moment_matrix.hpp"

#include <functional>
#include <vector>

namespace hyb {

// d = |Z_ii|^(-1/2) of one diagonal entry Z_ii = re + j im of unknown i, or the message that
// refuses it (zero, non-finite, or a factor that does not fit in double precision).
Status diagonalScaleFactor(double re, double im, std::size_t i, std::size_t metalCount, double& d);

// d_i = |Z_ii|^(-1/2); Z'(r, c) = d_r d_c Z(r, c) on the lower triangle, in place. A zero or
// non-finite diagonal entry, a scale factor that is zero or infinite, or a non-finite entry of the
// scaled lower triangle is refused with a message naming the unknown; `metalCount` lets the message
// say whether it is a metal edge or a dielectric unknown.
Status applyDiagonalScale(MomentMatrix& z, std::vector<double>& scale, std::size_t metalCount);

// Reciprocal 1-norm condition estimate of the scaled matrix (consumes the factorised matrix).
// Order 0 gives 1, the value LAPACK itself returns for an empty matrix.
// `progress` (may be empty) receives the factorisation's share of work done.
Status estimateCondition(MomentMatrix& z, double& rcond,
                         const std::function<void(double)>& progress = {});

// Solves Z X = V through the scaled system Z' y = D V, X = D y, for `columns` right-hand sides
// from one factorisation. Column c of V starts at c * ldv (ldv 0 means N, and ldv >= N); X is
// N x columns, column-major. `vIm` may be null (a real V). An exactly singular factor is an error,
// not a solution.
// With `rcond` not null, it also receives the reciprocal condition estimate of the scaled matrix
// from the same factorisation (the value estimateCondition gives).
Status solveScaled(MomentMatrix& z, const std::vector<double>& scale, const double* vRe,
                   const double* vIm, double* xRe, double* xIm, std::size_t metalCount,
                   std::size_t columns = 1, std::size_t ldv = 0, double* rcond = nullptr,
                   const std::function<void(double)>& progress = {});

} // namespace hyb
