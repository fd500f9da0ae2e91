// Checks the tiled one-point passes: the vector Green's function against its closed form, that a
// tile's entries do not depend on the block they are computed in, that every tile takes the table
// corrections that land in it in table order, and that the dielectric and coupling fills give the
// same bits on any number of threads, and that faulting in a block's pages ahead of its writes
// leaves the upper triangle untouched. Fails on a wrong lane, tail or guard in the vector kernel,
// a tile that reads a neighbour's data, a correction lost, doubled or reordered, a
// thread-dependent sum, or pages of the upper triangle made resident.
#include "dielectric_mesh.hpp"
#include "dielectric_tiles.hpp"
#include "driver.hpp"
#include "green_batch.hpp"
#include "green_reference.hpp"
#include "metal_block.hpp"
#include "metal_mesh_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
// Pages of column c, rows r0..r1-1, that are resident (mincore), and how many there are.
std::pair<int, int> residentPages(const hyb::MomentMatrix& z, std::size_t r0, std::size_t r1,
                                  std::size_t c) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(z.data() + z.offset(r0, c));
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(z.data() + z.offset(r1, c));
  const std::uintptr_t begin = (a + page - 1) & ~(page - 1); // whole pages only
  const std::uintptr_t end = b & ~(page - 1);
  if (end <= begin)
    return {0, 0};
  std::vector<unsigned char> in((end - begin) / page);
  EXPECT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, in.data()), 0);
  int resident = 0;
  for (unsigned char v : in)
    resident += v & 1;
  return {resident, static_cast<int>(in.size())};
}

// The pages of a block's lower part become resident before any write, those of the rows above
// and below it (the upper triangle, or another block) stay out; the entries stay zero.
TEST(MomentMatrix, PrepareLowerFaultsInOnlyTheBlocksPages) {
  const std::size_t n = 3000; // 48 kB columns: many whole pages each
  hyb::MomentMatrix z;
  ASSERT_TRUE(z.allocate(n).isOk());
  if (residentPages(z, 0, n, n - 1).first > 0)
    GTEST_SKIP() << "the allocator wrote the fresh matrix (valgrind's calloc does)";
  z.prepareLower(1000, 2000, 500, 1500);
  for (std::size_t c : {500, 999, 1200, 1499}) {
    const std::size_t from = std::max<std::size_t>(1000, c);
    const auto block = residentPages(z, from, 2000, c);
    EXPECT_EQ(block.first, block.second) << "column " << c; // Linux 5.14 and later
    EXPECT_EQ(residentPages(z, 0, from, c).first, 0) << "above, column " << c;
    EXPECT_EQ(residentPages(z, 2000, n, c).first, 0) << "below, column " << c;
  }
  for (std::size_t c : {0, 499, 1500, 2999})
    EXPECT_EQ(residentPages(z, 0, n, c).first, 0) << "column " << c;
  for (std::size_t c = 500; c < 1500; c += 97)
    EXPECT_EQ(z.re(1500, c), 0.0);
}
#endif

// Distances from 1e-4 to 1e3 (phases up to 2e4 rad) and one point closer than the guard; the
// whole and the smooth kernel, with the cubic series and with the exact attenuation.
TEST(GreenRun, MatchesTheClosedFormInEveryLaneAndTail) {
  const double kRe = 20.9, kIm = -0.013;
  const double at[3] = {0.3, -0.2, 0.1};
  for (const bool exact : {false, true})
    for (std::size_t n : {1u, 3u, 4u, 7u, 61u}) {
      const hyb::Attenuation att = exact ? hyb::Attenuation::Exact : hyb::Attenuation::CubicSeries;
      const std::size_t padded = hyb::paddedRun(n);
      std::vector<double> x(padded, 0.0), y(padded, 0.0), z(padded, 0.0), re(padded), im(padded);
      for (std::size_t i = 0; i < n; ++i) {
        const double r = 1e-4 * std::pow(1e7, static_cast<double>(i) / std::max<double>(1, n - 1));
        x[i] = at[0] + 0.6 * r;
        y[i] = at[1] - 0.8 * r;
        z[i] = at[2];
      }
      for (bool guard : {false, true}) {
        if (guard)
          x[0] = at[0] + 5e-9, y[0] = at[1], z[0] = at[2];
        hyb::greenRun(n, x.data(), y.data(), z.data(), at, kRe, kIm, guard, att, re.data(),
                      im.data());
        for (std::size_t i = 0; i < n; ++i) {
          const double r = std::hypot(x[i] - at[0], y[i] - at[1], z[i] - at[2]);
          if (guard && i == 0) {
            EXPECT_EQ(re[0], 0.0);
            EXPECT_EQ(im[0], 0.0);
            continue;
          }
          const std::complex<double> g = hyb::testing::fullG(r, kRe, kIm, exact);
          // The phase kRe R is rounded before either side takes its sine: 1 ulp of kRe R.
          const double tol = 4e-16 * (1 + std::fabs(kRe * r)) * std::abs(g);
          EXPECT_NEAR(re[i], g.real(), tol) << n << " " << i;
          EXPECT_NEAR(im[i], g.imag(), tol) << n << " " << i;
        }
      }
      // The smooth part G - 1/R at R + 1e-9: its cos - 1 loses what 1/R holds over |S|.
      hyb::greenSmoothRun(n, x.data(), y.data(), z.data(), at, kRe, kIm, 1e-9, att, re.data(),
                          im.data());
      for (std::size_t i = 0; i < n; ++i) {
        const double r = std::hypot(x[i] - at[0], y[i] - at[1], z[i] - at[2]) + 1e-9;
        const std::complex<double> sm = hyb::testing::smoothS(r, kRe, kIm, exact);
        const double tol = 4e-16 * (1 + std::fabs(kRe * r)) * (std::abs(sm) + 1 / r);
        EXPECT_NEAR(re[i], sm.real(), tol) << n << " " << i;
        EXPECT_NEAR(im[i], sm.imag(), tol) << n << " " << i;
      }
    }
}

// Blocks of odd shapes, in reverse order, give the bits of the whole fill (without a table the
// fill is the centroid rule alone); a full block above the diagonal gives the transpose.
TEST(MetalCentroidFill, AnyBlockGivesTheBitsOfTheFill) {
  hyb::testing::MetalMesh mesh =
      hyb::testing::plate(9, 13, 0.5, 0.65, 0.4, hyb::testing::threePointRule());
  hyb::MetalGeom geom;
  ASSERT_TRUE(hyb::buildMetalGeom(mesh.input(), geom).isOk());
  const int nm = geom.edgeCount;
  const std::size_t n = static_cast<std::size_t>(nm);
  const double omRe = 6.28e9, omIm = 2.1e8;
  hyb::MomentMatrix whole, blocks;
  ASSERT_TRUE(whole.allocate(n).isOk());
  ASSERT_TRUE(blocks.allocate(n).isOk());
  hyb::fillMetalMetal(geom, hyb::testing::testConstants(), omRe, omIm, whole);

  const hyb::MetalCentroidFill fill(geom, hyb::testing::testConstants(), omRe, omIm);
  hyb::MetalTileScratch scratch(geom.triangleCount);
  const int rows = 37, cols = 23;
  for (int c0 = (nm - 1) / cols * cols; c0 >= 0; c0 -= cols) {
    for (int r0 = c0 / rows * rows; r0 < nm; r0 += rows)
      fill.block(r0, std::min(nm, r0 + rows), c0, std::min(nm, c0 + cols), true,
                 blocks.data() +
                     blocks.offset(static_cast<std::size_t>(r0), static_cast<std::size_t>(c0)),
                 n, scratch);
  }
  EXPECT_EQ(std::memcmp(whole.data(), blocks.data(), 16 * n * n), 0);

  // Rows 0..29 of columns 40..69: all above the diagonal, equal to Z(c, r) up to the rounding of
  // the four side terms, whose sum cancels far below the largest entry.
  double scale = 0;
  for (std::size_t i = 0; i < 2 * n * n; ++i)
    scale = std::max(scale, std::fabs(whole.data()[i]));
  std::vector<double> upper(2 * 30 * 30);
  fill.block(0, 30, 40, 70, false, upper.data(), 30, scratch);
  for (std::size_t c = 0; c < 30; ++c) {
    for (std::size_t r = 0; r < 30; ++r) {
      const double* u = &upper[2 * (r + 30 * c)];
      EXPECT_NEAR(u[0], whole.re(40 + c, r), 1e-15 * scale);
      EXPECT_NEAR(u[1], whole.im(40 + c, r), 1e-15 * scale);
    }
  }
}

// The tile grid against an enumeration of the tiles in the order of the pass, and the lists of
// the items of each tile against a brute-force set, in item order, on 1 and 3 threads.
TEST(TileLists, EveryItemOnceInEveryTileItWritesInItemOrder) {
  const int n = 1000;
  const hyb::TileGrid grid(n);
  int tile = 0;
  for (int c0 = 0; c0 < n; c0 += hyb::kColumnBlock, ++tile) {
    for (int r0 = c0; r0 < n; r0 += hyb::kTileSize, ++tile) {
      ASSERT_EQ(grid.tileAt(r0, c0), tile);
      for (int j = c0; j < std::min(n, c0 + hyb::kColumnBlock); j += 7)
        for (int i = std::max(r0, j); i < std::min(n, r0 + hyb::kTileSize); i += 5)
          ASSERT_EQ(grid.tileOf(i, j), tile) << i << " " << j;
    }
    --tile;
  }
  ASSERT_EQ(grid.tileCount(), tile);

  // Item k writes a few entries near the diagonal, some twice, and one far below it.
  const int items = 5000;
  auto entries = [&](int k) {
    std::vector<std::pair<int, int>> e;
    const int j = (k * 37) % n;
    for (int d : {0, 3, 3, 150, (k % 11) * 40})
      e.emplace_back(std::min(n - 1, j + d), j);
    e.emplace_back(n - 1, (k * 13) % n);
    return e;
  };
  std::vector<std::vector<int>> expected(static_cast<std::size_t>(grid.tileCount()));
  for (int k = 0; k < items; ++k) {
    std::vector<int> tiles;
    for (const auto& e : entries(k))
      tiles.push_back(grid.tileOf(e.first, e.second));
    std::sort(tiles.begin(), tiles.end());
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    for (int t : tiles)
      expected[static_cast<std::size_t>(t)].push_back(k);
  }
  for (int threads : {1, 3}) {
    const hyb::TileLists lists(items, grid.tileCount(), threads, [&](int k, auto&& emit) {
      for (const auto& e : entries(k))
        emit(grid.tileOf(e.first, e.second));
    });
    for (int t = 0; t < grid.tileCount(); ++t)
      EXPECT_EQ(std::vector<int>(lists.begin(t), lists.end(t)),
                expected[static_cast<std::size_t>(t)])
          << t << " on " << threads;
  }
}

// The fill with its table on several threads gives the bits of the centroid rule of every entry
// followed by every table correction, added one by one in table order.
TEST(MetalFill, TableCorrectionsInTilesGiveTheBitsOfTheTableOrder) {
  hyb::testing::MetalMesh mesh =
      hyb::testing::plate(28, 26, 0.5, 0.45, 0.3, hyb::testing::threePointRule());
  hyb::testing::addNearTable(mesh, 0.05);
  hyb::MetalGeom geom;
  ASSERT_TRUE(hyb::buildMetalGeom(mesh.input(), geom).isOk());
  ASSERT_GT(geom.tableLength, 1000);
  ASSERT_GE(0.5 * geom.edgeCount * geom.edgeCount, 1 << 20); // spread over threads
  const int nm = geom.edgeCount;
  const std::size_t n = static_cast<std::size_t>(nm);
  const double omRe = 6.28e9, omIm = 2.1e8;
  const hyb::FrequencyConstants f = hyb::testing::testConstants();
  hyb::MomentMatrix fill, reference;
  ASSERT_TRUE(reference.allocate(n).isOk());
  const hyb::MetalCentroidFill centroid(geom, f, omRe, omIm);
  hyb::MetalTileScratch scratch(geom.triangleCount);
  for (int c = 0; c < nm; ++c)
    centroid.block(c, nm, c, c + 1, true,
                   reference.data() +
                       reference.offset(static_cast<std::size_t>(c), static_cast<std::size_t>(c)),
                   n, scratch);
  std::vector<double> pairRe(geom.pairWorkRe.size()), pairIm(geom.pairWorkIm.size());
  for (int k = 0; k < geom.tableLength; ++k) {
    hyb::TablePairBlock b;
    hyb::tablePairBlock(geom, f, k, pairRe.data(), pairIm.data(), b);
    hyb::forEachTableEntry(geom, k, b, omRe, omIm, [&](int r, int c, double re, double im) {
      reference.add(static_cast<std::size_t>(r), static_cast<std::size_t>(c), re, im);
    });
  }
#ifdef HYB_HAVE_OPENMP
  const int saved = omp_get_max_threads();
  omp_set_num_threads(3);
#endif
  ASSERT_TRUE(fill.allocate(n).isOk());
  hyb::fillMetalMetal(geom, f, omRe, omIm, fill);
#ifdef HYB_HAVE_OPENMP
  omp_set_num_threads(saved);
#endif
  EXPECT_EQ(std::memcmp(fill.data(), reference.data(), 16 * n * n), 0);
}

#ifdef HYB_HAVE_OPENMP
// The dielectric block, the coupling and their tables (one entry repeated, so that the order of
// the sums matters) on 1, 2 and 7 threads; large enough for the fills to use threads.
TEST(TiledFill, DielectricAndCouplingBitIdenticalForEveryThreadCount) {
  using namespace testmesh;
  DielectricMesh d = cube(7, 0.2, 1500, 17, 1600);
  const MetalMesh metal = plate(0.2, -0.01, 24);
  for (int c = 0; c < static_cast<int>(metal.trianglesTotal); ++c) {
    for (int t = c % 7; t < 140; t += 7) {
      d.triTetIS.push_back(c);
      d.triTetJS.push_back(t);
      for (int k = 0; k < 9; ++k)
        d.triTetRS.push_back(0.01 * (1 + k));
    }
    d.triFaceIS.push_back(c);
    d.triFaceJS.push_back(c % 50);
    d.triFaceSS.push_back(40);
  }
  d.tetIS.push_back(d.tetIS[3]);
  d.tetJS.push_back(d.tetJS[3]);
  d.tetSS.push_back(7.0);
  // Far pairs listed too (their values are not the physics, only their sums), so that the
  // tetrahedron pairs' scatter runs threaded, in column shares.
  for (int t = 0; t < 1600; ++t) {
    for (int k = 1; k <= 8; ++k) {
      d.tetIS.push_back(t);
      d.tetJS.push_back((t + 97 * k) % 1600);
      d.tetSS.push_back(0.5 * k);
    }
  }
  hyb::MetalGeom mg;
  hyb::DielectricGeom dg;
  ASSERT_TRUE(hyb::buildMetalGeom(metal.input(), mg).isOk());
  ASSERT_TRUE(hyb::buildDielectricGeom(d.input(), true, mg.triangleCount, dg).isOk());
  ASSERT_GE(0.5 * dg.unknownCount * dg.unknownCount, 1 << 20); // spread over threads
  ASSERT_GE(static_cast<double>(mg.edgeCount) * dg.unknownCount, 1 << 20);
  // The tetrahedron pairs' scatter is split into column shares only when it runs threaded.
  ASSERT_GE(64.0 * dg.tetPairs.length, 1 << 20);
  const hyb::MediumConstants medium = d.medium(kEps0, kMu0, kC0);
  const int saved = omp_get_max_threads();
  hyb::MomentMatrix one;
  for (int threads : {1, 2, 7}) {
    omp_set_num_threads(threads);
    hyb::MomentMatrix z;
    hyb::FrequencyConstants f;
    ASSERT_TRUE(hyb::assembleMomentMatrix(&mg, &dg, medium, 2 * 3.14159 * 1e9, 1e7, z, f).isOk());
    if (threads == 1) {
      one = std::move(z);
      continue;
    }
    EXPECT_EQ(std::memcmp(z.data(), one.data(), 16 * one.order() * one.order()), 0) << threads;
  }
  omp_set_num_threads(saved);
}
#endif

} // namespace
