// Stage times of the distributed metal solve on a warped plate, run under mpirun:
//   distributed_solve_bench CELLS [BLOCK [local|accurate]]   (N = 3 CELLS^2 - 2 CELLS unknowns)
// prints the fill, scaling and PZGETRF + PZGETRS times (the slowest rank's), the factorisation's
// GFLOP/s (8 N^3 / 3 flops), the peak memory of the largest rank, and the ZGEMM rate of one rank
// alone and of all ranks at once (n = 1500 on each), which is the machine's limit for the
// factorisation. With `local` (one rank): the single-process fill and symmetric solve instead
// (4 N^3 / 3 flops), with OMP_NUM_THREADS threads. With `accurate`: the fill with the graded rule's
// band (hybmom's default), and the time of the band search alone.
#include "accurate_fill.hpp"
#include "distributed.hpp"
#include "metal_block.hpp"
#include "metal_mesh_fixture.hpp"
#include "moment_matrix.hpp"
#include "solve.hpp"

#include <sys/resource.h>

#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" void zgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k,
                       const std::complex<double>* alpha, const std::complex<double>* a,
                       const int* lda, const std::complex<double>* b, const int* ldb,
                       const std::complex<double>* beta, std::complex<double>* c, const int* ldc);

namespace {

double slowest(double t0) {
  double t = MPI_Wtime() - t0;
  MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return t;
}

// GFLOP/s of one n x n x n ZGEMM on this rank (the best of two).
double zgemmRate(int n) {
  std::vector<std::complex<double>> a(static_cast<std::size_t>(n) * n, {0.5, 0.1}),
      b(a.size(), {0.2, -0.3}), c(a.size(), 0.0);
  const std::complex<double> one = 1, zero = 0;
  double best = 1e30;
  for (int rep = 0; rep < 2; ++rep) {
    const double t0 = MPI_Wtime();
    zgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n);
    best = std::min(best, MPI_Wtime() - t0);
  }
  return 8.0 * n * static_cast<double>(n) * n / best * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int cells = argc > 1 ? std::atoi(argv[1]) : 30;
  const int nb = argc > 2 ? std::atoi(argv[2]) : hyb::dist::kDefaultBlockSize;
  const bool local = argc > 3 && std::strcmp(argv[3], "local") == 0;
  const bool accurate = argc > 3 && std::strcmp(argv[3], "accurate") == 0;

  double t0 = MPI_Wtime();
  hyb::testing::MetalMesh mesh =
      hyb::testing::plate(cells, cells, 1.0, 1.0, 0.3, hyb::testing::threePointRule());
  hyb::testing::addNearTable(mesh, 2.5 / cells);
  const hyb::MetalGeomInput in = mesh.input();
  hyb::MetalGeom geom;
  if (!hyb::buildMetalGeom(in, geom).isOk())
    hyb::dist::abortAll("the plate was refused");
  const double tGeom = slowest(t0);
  const double omega = 2 * M_PI * 3.0e8;
  hyb::MediumConstants medium;
  medium.epsilon = 8.8541878128e-12;
  medium.mu = 1.25663706212e-6;
  medium.c = 299792458.0;
  const hyb::FrequencyConstants freq = hyb::computeFrequencyConstants(medium, omega, 0);
  const int n = geom.edgeCount;

  double rateAlone = 0;
  if (rank == 0)
    rateAlone = zgemmRate(1500);
  MPI_Barrier(MPI_COMM_WORLD);
  double rateTogether = zgemmRate(1500);
  MPI_Allreduce(MPI_IN_PLACE, &rateTogether, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);

  if (local) {
    hyb::MomentMatrix ref;
    if (!ref.allocate(static_cast<std::size_t>(n)).isOk())
      hyb::dist::abortAll("cannot allocate the matrix");
    t0 = MPI_Wtime();
    hyb::fillMetalMetal(geom, freq, omega, 0, ref);
    const double tFill = MPI_Wtime() - t0;
    std::vector<double> scale, v(static_cast<std::size_t>(n), 1.0), xRe(v.size()), xIm(v.size());
    t0 = MPI_Wtime();
    if (!hyb::applyDiagonalScale(ref, scale, static_cast<std::size_t>(n)).isOk() ||
        !hyb::solveScaled(ref, scale, v.data(), nullptr, xRe.data(), xIm.data(),
                          static_cast<std::size_t>(n), 1)
             .isOk())
      hyb::dist::abortAll("the single-process solve failed");
    const double tSolve = MPI_Wtime() - t0;
    const double flops = 4.0 / 3.0 * n * static_cast<double>(n) * n;
    const char* threads = std::getenv("OMP_NUM_THREADS");
    std::printf("N = %d, single process, OMP_NUM_THREADS=%s\n", n, threads ? threads : "(unset)");
    std::printf("fill %.3f s, scale + LDL^T + solve %.3f s, %.1f GFLOP/s; ZGEMM %.1f GFLOP/s\n",
                tFill, tSolve, flops / tSolve * 1e-9, rateAlone);
    MPI_Finalize();
    return 0;
  }
  {
    const hyb::dist::ProcessGrid grid; // released before MPI_Finalize
    t0 = MPI_Wtime();
    hyb::dist::DistMatrix z(grid, n, n, nb);
    hyb::dist::fillMetal(geom, freq, omega, 0, z, accurate);
    const double tFill = slowest(t0);
    double tBand = 0;
    if (accurate) {
      t0 = MPI_Wtime();
      hyb::AccurateBand band;
      hyb::findAccurateBand(geom, freq.kRe, band);
      tBand = slowest(t0);
      if (rank == 0)
        std::printf("graded rule: %zu band pairs, their search %.3f s on every rank\n",
                    band.first.size(), tBand);
    }
    t0 = MPI_Wtime();
    std::vector<double> scale;
    if (!hyb::dist::scaleByDiagonal(z, scale, static_cast<std::size_t>(n)).isOk())
      hyb::dist::abortAll("the diagonal scaling failed");
    const double tScale = slowest(t0);
    std::vector<double> vRe(static_cast<std::size_t>(n), 1.0), xRe, xIm;
    t0 = MPI_Wtime();
    if (!hyb::dist::solve(z, scale, vRe.data(), nullptr, 1, xRe, xIm).isOk())
      hyb::dist::abortAll("the solve failed");
    const double tSolve = slowest(t0);
    const double flops = 8.0 / 3.0 * n * static_cast<double>(n) * n;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
    MPI_Allreduce(MPI_IN_PLACE, &peak, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    if (rank == 0) {
      const char* threads = std::getenv("OMP_NUM_THREADS");
      std::printf("N = %d, %d ranks (grid %d x %d), block %d, OMP_NUM_THREADS=%s\n", n, size,
                  grid.rows(), grid.cols(), nb, threads ? threads : "(unset)");
      std::printf("geometry %.3f s, fill %.3f s, scale %.3f s, PZGETRF + PZGETRS %.3f s\n", tGeom,
                  tFill, tScale, tSolve);
      std::printf("factorisation %.1f GFLOP/s (%.1f per rank); ZGEMM %.1f GFLOP/s on one rank "
                  "alone, %.1f on all ranks at once\n",
                  flops / tSolve * 1e-9, flops / tSolve * 1e-9 / size, rateAlone, rateTogether);
      std::printf("peak memory of the largest rank %.0f MB (its share of the matrix %.0f MB)\n",
                  peak / 1e6, 16.0 * n * static_cast<double>(n) / size / 1e6);
    }
  }
  MPI_Finalize();
  return 0;
}
