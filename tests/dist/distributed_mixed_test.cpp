// The distributed fill of dielectric and mixed systems against the single-process assembly, run
// under mpirun with any rank count: every local entry (metal, coupling and its mirror, dielectric)
// must equal the single-process matrix bit for bit, for block sizes that cut the blocks at the
// metal-dielectric boundary and for the graded metal rule on and off. Unknowns are attached to
// elements at random, so that a tile's order differs from the unknowns' own. Non-zero on every
// rank if any entry differs.
#include "dielectric_mesh.hpp"
#include "distributed.hpp"
#include "driver.hpp"

#include <mpi.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using cd = std::complex<double>;

} // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1, failures = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  // A lossy cube of 162 tetrahedra with 60 unknowns over a plate of 32 triangles below it.
  testmesh::DielectricMesh body = testmesh::cube(3, 0.03, 60, 21);
  const testmesh::MetalMesh plate = testmesh::plate(0.03, -0.004, 4);
  testmesh::listCouplingPairs(body, plate);
  hyb::MetalGeom metal;
  hyb::DielectricGeom geom;
  if (!hyb::buildMetalGeom(plate.input(), metal).isOk() ||
      !hyb::buildDielectricGeom(body.input(), true, metal.triangleCount, geom).isOk())
    hyb::dist::abortAll("the test records were refused");
  const double omegaRe = 2 * 3.14159 * 2.5e9, omegaIm = 1.5e8;
  {
    const hyb::dist::ProcessGrid grid;
    for (bool withMetal : {false, true}) {
      for (bool accurate : {false, true}) {
        if (!withMetal && accurate)
          continue;
        hyb::MediumConstants medium = body.medium(testmesh::kEps0, testmesh::kMu0, testmesh::kC0);
        medium.accurateFill = accurate;
        hyb::MetalGeom* m = withMetal ? &metal : nullptr;
        hyb::MomentMatrix ref;
        hyb::FrequencyConstants freq;
        if (!hyb::assembleMomentMatrix(m, &geom, medium, omegaRe, omegaIm, ref, freq).isOk())
          hyb::dist::abortAll("the single-process fill failed");
        const std::size_t n = ref.order();
        double big = 0;
        for (std::size_t c = 0; c < n; ++c)
          for (std::size_t r = c; r < n; ++r)
            big = std::max(big, std::abs(cd(ref.re(r, c), ref.im(r, c))));
        for (int nb : {5, 16, 64}) {
          const int order = static_cast<int>(n);
          hyb::dist::DistMatrix z(grid, order, order, nb);
          if (!hyb::dist::fillMatrix(m, &geom, medium, omegaRe, omegaIm, z).isOk())
            hyb::dist::abortAll("the distributed fill failed");
          double err = 0;
          for (int j = 0; j < z.localCols(); ++j) {
            for (int i = 0; i < z.localRows(); ++i) {
              const std::size_t r = static_cast<std::size_t>(z.globalRow(i));
              const std::size_t c = static_cast<std::size_t>(z.globalCol(j));
              const std::size_t lo = std::min(r, c), hi = std::max(r, c);
              const double* p = z.at(i, j);
              err = std::max(err, std::abs(cd(p[0], p[1]) - cd(ref.re(hi, lo), ref.im(hi, lo))));
            }
          }
          const std::string what = std::string(withMetal ? "mixed" : "dielectric") +
                                   (accurate ? ", graded metal rule" : "") +
                                   ", N = " + std::to_string(n) + ", block " + std::to_string(nb);
          if (err != 0) {
            std::fprintf(stderr, "rank %d: FAILED %s: entries differ by %.3e of the largest\n",
                         rank, what.c_str(), err / big);
            ++failures;
          } else if (rank == 0) {
            std::printf("%s: every entry equal\n", what.c_str());
          }
        }
      }
    }
  }
  MPI_Allreduce(MPI_IN_PLACE, &failures, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Finalize();
  return failures == 0 ? 0 : 1;
}
