// The distributed solve against the single-process one, run under mpirun with any rank count:
// the local entries of the block-cyclic matrix against the single-process fill, the solutions of
// several right-hand sides against the dense solver, and their residual in the unscaled matrix.
// Ends with a non-zero code on every rank if any check fails. With --refuse-allocation the last
// rank's address space is capped before its share is allocated: every rank must end, with a
// message and a non-zero code.
#include "accurate_fill.hpp"
#include "distributed.hpp"
#include "metal_block.hpp"
#include "metal_mesh_fixture.hpp"
#include "moment_matrix.hpp"
#include "solve.hpp"

#include <dlfcn.h>
#include <mpi.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" void zgemv_();

namespace {

using cd = std::complex<double>;

int failures = 0;

void check(bool ok, const std::string& what, int rank) {
  if (!ok) {
    std::fprintf(stderr, "rank %d: FAILED %s\n", rank, what.c_str());
    ++failures;
  }
}

} // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (rank == 0) {
    // Which BLAS the Level-1/2 calls of PBLAS reach.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&zgemv_), &where) && where.dli_fname)
      std::printf("zgemv_ from %s\n", where.dli_fname);
  }

  // A warped, non-square plate with non-unit sides and a near-pair table (N = 173).
  hyb::testing::MetalMesh mesh =
      hyb::testing::plate(9, 7, 0.37, 0.21, 0.8, hyb::testing::threePointRule());
  hyb::testing::addNearTable(mesh, 0.08);
  const hyb::MetalGeomInput in = mesh.input();
  hyb::MetalGeom geom;
  if (!hyb::buildMetalGeom(in, geom).isOk())
    hyb::dist::abortAll("the test mesh was refused");
  // Free space at 400 MHz (the plate is about half a wavelength long), slightly damped.
  const double omegaRe = 2 * M_PI * 4.0e8, omegaIm = 0.02 * omegaRe;
  hyb::MediumConstants medium;
  medium.epsilon = 8.8541878128e-12;
  medium.mu = 1.25663706212e-6;
  medium.c = 299792458.0;
  const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(medium, omegaRe, omegaIm);
  const int n = geom.edgeCount;
  const std::size_t sn = static_cast<std::size_t>(n);
  const int columns = 3;

  // Single-process reference: the lower triangle, the scaled symmetric solve.
  hyb::MomentMatrix ref;
  if (!ref.allocate(sn).isOk())
    hyb::dist::abortAll("cannot allocate the reference matrix");
  hyb::fillMetalMetal(geom, freq, omegaRe, omegaIm, ref);
  // The centroid rule and the table alone, for the fill without the graded rule.
  std::vector<cd> plain(sn * sn);
  for (std::size_t c = 0; c < sn; ++c) {
    for (std::size_t r = c; r < sn; ++r)
      plain[r + c * sn] = plain[c + r * sn] = cd(ref.re(r, c), ref.im(r, c));
  }
  hyb::addAccurateMetalPairs(geom, freq, omegaRe, omegaIm, ref);
  std::vector<cd> full(sn * sn);
  for (std::size_t c = 0; c < sn; ++c) {
    for (std::size_t r = c; r < sn; ++r)
      full[r + c * sn] = full[c + r * sn] = cd(ref.re(r, c), ref.im(r, c));
  }
  std::vector<double> vRe(sn * columns), vIm(sn * columns);
  for (std::size_t k = 0; k < vRe.size(); ++k) {
    vRe[k] = std::cos(0.37 * static_cast<double>(k)) + 0.2;
    vIm[k] = std::sin(1.3 * static_cast<double>(k * k % 17));
  }
  std::vector<double> refRe(sn * columns), refIm(sn * columns);
  std::vector<double> d;
  {
    if (!hyb::applyDiagonalScale(ref, d, sn).isOk() ||
        !hyb::solveScaled(ref, d, vRe.data(), vIm.data(), refRe.data(), refIm.data(), sn, columns)
             .isOk())
      hyb::dist::abortAll("the single-process solve failed");
  }
  if (rank == 0) {
    double res = 0, vm = 0;
    for (int c = 0; c < columns; ++c)
      for (std::size_t r = 0; r < sn; ++r) {
        cd zx = 0;
        for (std::size_t q = 0; q < sn; ++q)
          zx += full[r + q * sn] * cd(refRe[q + c * sn], refIm[q + c * sn]);
        res = std::max(res, std::abs(zx - cd(vRe[r + c * sn], vIm[r + c * sn])));
        vm = std::max(vm, std::abs(cd(vRe[r + c * sn], vIm[r + c * sn])));
      }
    std::printf("reference residual %.2e\n", res / vm);
    check(res <= 1e-12 * vm, "the single-process solution does not solve the system", rank);
  }
  // The exact reciprocal 1-norm condition of D Z D, by Gauss-Jordan elimination with partial
  // pivoting, and the single-process (complex-symmetric) estimate.
  double exactRcond = 0, symmetricRcond = 0;
  {
    std::vector<cd> a(sn * sn), inv(sn * sn, 0.0);
    for (std::size_t c = 0; c < sn; ++c) {
      inv[c + c * sn] = 1.0;
      for (std::size_t r = 0; r < sn; ++r)
        a[r + c * sn] = d[r] * d[c] * full[r + c * sn];
    }
    auto norm1 = [&](const std::vector<cd>& m) {
      double best = 0;
      for (std::size_t c = 0; c < sn; ++c) {
        double sum = 0;
        for (std::size_t r = 0; r < sn; ++r)
          sum += std::abs(m[r + c * sn]);
        best = std::max(best, sum);
      }
      return best;
    };
    const double anorm = norm1(a);
    for (std::size_t k = 0; k < sn; ++k) {
      std::size_t p = k;
      for (std::size_t r = k + 1; r < sn; ++r) {
        if (std::abs(a[r + k * sn]) > std::abs(a[p + k * sn]))
          p = r;
      }
      for (std::size_t c = 0; c < sn; ++c) {
        std::swap(a[k + c * sn], a[p + c * sn]);
        std::swap(inv[k + c * sn], inv[p + c * sn]);
      }
      const cd pivot = a[k + k * sn];
      for (std::size_t c = 0; c < sn; ++c) {
        a[k + c * sn] /= pivot;
        inv[k + c * sn] /= pivot;
      }
      for (std::size_t r = 0; r < sn; ++r) {
        const cd f = a[r + k * sn];
        if (r == k || f == 0.0)
          continue;
        for (std::size_t c = 0; c < sn; ++c) {
          a[r + c * sn] -= f * a[k + c * sn];
          inv[r + c * sn] -= f * inv[k + c * sn];
        }
      }
    }
    exactRcond = 1.0 / (anorm * norm1(inv));
    hyb::MomentMatrix s;
    std::vector<double> ds;
    if (!s.allocate(sn).isOk())
      hyb::dist::abortAll("cannot allocate the reference matrix");
    hyb::fillMetalMetal(geom, freq, omegaRe, omegaIm, s);
    hyb::addAccurateMetalPairs(geom, freq, omegaRe, omegaIm, s);
    if (!hyb::applyDiagonalScale(s, ds, sn).isOk() ||
        !hyb::estimateCondition(s, symmetricRcond).isOk())
      hyb::dist::abortAll("the single-process condition estimate failed");
  }
  // An estimate of ||A^-1||_1 never exceeds it, and in practice is within a factor of 3 of it.
  auto withinBound = [&](double rcond) {
    return rcond >= exactRcond * (1 - 1e-10) && rcond <= 3 * exactRcond;
  };
  if (rank == 0)
    std::printf("exact rcond %.6e, symmetric estimate %.6e\n", exactRcond, symmetricRcond);
  check(withinBound(symmetricRcond), "the single-process condition estimate is out of its bound",
        rank);
  double refMax = 0, zMax = 0;
  for (std::size_t k = 0; k < refRe.size(); ++k)
    refMax = std::max(refMax, std::abs(cd(refRe[k], refIm[k])));
  for (const cd& v : full)
    zMax = std::max(zMax, std::abs(v));

  if (argc > 1 && std::strcmp(argv[1], "--refuse-allocation") == 0) {
    const hyb::dist::ProcessGrid grid;
    if (rank == size - 1) {
      long pages = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
          pages = 0;
        std::fclose(f);
      }
      const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
      const rlimit cap{used + (48 << 20), RLIM_INFINITY};
      setrlimit(RLIMIT_AS, &cap);
    }
    hyb::dist::DistMatrix z(grid, 4000, 4000, 64); // 85 MB per rank
    MPI_Barrier(MPI_COMM_WORLD); // the others wait here, as in the first collective of a solve
    MPI_Finalize();
    return 0; // not reached: the capped rank ends every rank
  }
  {
    const hyb::dist::ProcessGrid grid;
    if (rank == 0)
      std::printf("N = %d, %d ranks, grid %d x %d\n", n, size, grid.rows(), grid.cols());
    for (int nb : {8, 13, hyb::dist::kDefaultBlockSize}) {
      const std::string tag = " (block size " + std::to_string(nb) + ")";
      // Every local entry is the single-process entry (the upper triangle its mirror), with and
      // without the graded rule's band.
      auto fillError = [&](const hyb::dist::DistMatrix& z, const std::vector<cd>& expected) {
        double err = 0;
        for (int j = 0; j < z.localCols(); ++j) {
          for (int i = 0; i < z.localRows(); ++i) {
            const std::size_t r = static_cast<std::size_t>(z.globalRow(i));
            const std::size_t c = static_cast<std::size_t>(z.globalCol(j));
            const double* p = z.data() + 2 * (static_cast<std::size_t>(i) +
                                              static_cast<std::size_t>(z.localRows()) *
                                                  static_cast<std::size_t>(j));
            err = std::max(err, std::abs(cd(p[0], p[1]) - expected[r + c * sn]));
          }
        }
        return err;
      };
      {
        hyb::dist::DistMatrix z(grid, n, n, nb);
        hyb::dist::fillMetal(geom, freq, omegaRe, omegaIm, z, false);
        const double err = fillError(z, plain);
        check(err <= 1e-14 * zMax,
              "local entries differ from the plain fill by " + std::to_string(err / zMax) + tag,
              rank);
      }
      hyb::dist::DistMatrix z(grid, n, n, nb);
      hyb::dist::fillMetal(geom, freq, omegaRe, omegaIm, z, true);
      const double fillErr = fillError(z, full);
      check(fillErr <= 1e-14 * zMax,
            "local entries differ from the fill by " + std::to_string(fillErr / zMax) + tag, rank);

      {
        hyb::dist::DistMatrix c(grid, n, n, nb);
        hyb::dist::fillMetal(geom, freq, omegaRe, omegaIm, c, true);
        std::vector<double> cs;
        double rcond = 0;
        check(hyb::dist::scaleByDiagonal(c, cs, sn).isOk() &&
                  hyb::dist::estimateCondition(c, rcond).isOk(),
              "distributed condition estimate" + tag, rank);
        if (rank == 0)
          std::printf("block %d: PZGECON rcond %.6e\n", nb, rcond);
        check(withinBound(rcond), "PZGECON's estimate is out of its bound" + tag, rank);
      }
      std::vector<double> scale, xRe, xIm;
      check(hyb::dist::scaleByDiagonal(z, scale, sn).isOk(), "diagonal scaling" + tag, rank);
      const hyb::Status s = hyb::dist::solve(z, scale, vRe.data(), vIm.data(), columns, xRe, xIm);
      check(s.isOk(), "distributed solve: " + s.message() + tag, rank);
      if (rank == 0 && s.isOk()) {
        double err = 0, residual = 0, vMax = 0;
        for (int c = 0; c < columns; ++c) {
          for (std::size_t r = 0; r < sn; ++r) {
            const std::size_t k = r + static_cast<std::size_t>(c) * sn;
            err = std::max(err, std::abs(cd(xRe[k] - refRe[k], xIm[k] - refIm[k])));
            cd zx = 0;
            for (std::size_t q = 0; q < sn; ++q)
              zx += full[r + q * sn] * cd(xRe[q + c * sn], xIm[q + c * sn]);
            residual = std::max(residual, std::abs(zx - cd(vRe[k], vIm[k])));
            vMax = std::max(vMax, std::abs(cd(vRe[k], vIm[k])));
          }
        }
        std::printf("block %d: fill %.2e, solution %.2e, residual %.2e (relative)\n", nb,
                    fillErr / zMax, err / refMax, residual / vMax);
        check(err <= 1e-10 * refMax, "solution differs by " + std::to_string(err / refMax) + tag,
              rank);
        check(residual <= 1e-10 * vMax, "residual " + std::to_string(residual / vMax) + tag, rank);
      }
    }
  }
  MPI_Allreduce(MPI_IN_PLACE, &failures, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Finalize();
  return failures == 0 ? 0 : 1;
}
