// Checks the entries on demand of a whole mixed moment matrix (a warped metal plate above a lossy
// dielectric cube, every near-pair table present) against the dense fill, entry by entry over the
// scaled lower triangle, blocks opened once and read by rows and columns against separate reads,
// and the compressed mixed matrix's product against the dense product.
// Fails on a wrong block, orientation, table correction, Gram term or scaling.
#include "coupling_band.hpp"
#include "driver.hpp"
#include "hfactor.hpp"
#include "hmatrix.hpp"
#include "mixed_problem.hpp"
#include "moment_entries.hpp"
#include "solve.hpp"
#include "sphere_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

namespace {

using hyb::hmat::Scalar;
using hyb::testing::MixedProblem;

TEST(HMatrixMixed, EntriesOnDemandEqualTheDenseFill) {
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact attenuation" : "cubic series");
    MixedProblem p(exact, 10, 8);
    hyb::hmat::MomentEntries entries;
    ASSERT_TRUE(
        entries.prepare(&p.metal, &p.dielectric, p.medium, p.freq, p.omegaRe, p.omegaIm, true)
            .isOk());
    const std::size_t n = p.z.order();
    ASSERT_EQ(entries.order(), n);
    ASSERT_GT(p.metal.edgeCount, 150);
    ASSERT_EQ(p.dielectric.unknownCount, 40);
    ASSERT_GT(p.dielectric.tetPairs.length + p.dielectric.facePairs.length, 0);
    // Entry by entry, and the whole matrix as one block with its rows and columns shuffled (the
    // block gathers its metal, dielectric and coupling parts and its corrections by itself).
    std::vector<std::size_t> rows(n), cols(n);
    for (std::size_t i = 0; i < n; ++i)
      rows[i] = cols[i] = i;
    std::shuffle(rows.begin(), rows.end(), std::mt19937(1));
    std::shuffle(cols.begin(), cols.end(), std::mt19937(2));
    std::vector<Scalar> whole(n * n);
    entries.block(rows.data(), n, cols.data(), n, whole.data());
    double worst = 0, worstBlock = 0, largest = 0;
    for (std::size_t c = 0; c < n; ++c) {
      EXPECT_NEAR(entries.scale()[c], p.scale[c], 1e-15 * p.scale[c]) << "unknown " << c;
      for (std::size_t r = c; r < n; ++r) {
        const Scalar d = p.dense(r, c);
        worst = std::max(worst, std::abs(entries.entry(r, c) - d));
        worst = std::max(worst, std::abs(entries.entry(c, r) - d));
        largest = std::max(largest, std::abs(d));
      }
    }
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i)
        worstBlock = std::max(worstBlock, std::abs(whole[i + j * n] - p.dense(rows[i], cols[j])));
    }
    EXPECT_LT(worst, 1e-14 * largest) << worst / largest;
    EXPECT_LT(worstBlock, 1e-14 * largest);
  }
}

// Counts, entry by entry of the four tables, those whose two elements carry one unknown of the
// rows and one of the columns (either way round): the pairs that correct the block.
std::size_t nearPairsByBruteForce(const MixedProblem& p, const hyb::DielectricGeom& g,
                                  const std::vector<std::size_t>& rows,
                                  const std::vector<std::size_t>& cols) {
  const std::size_t nm = static_cast<std::size_t>(p.metal.edgeCount);
  const auto slots = [&](const std::vector<int>& unknown, const std::vector<int>& used, int e) {
    std::vector<std::size_t> u;
    for (int a = 0; a < used[static_cast<std::size_t>(e)]; ++a)
      u.push_back(nm + static_cast<std::size_t>(
                           unknown[6 * static_cast<std::size_t>(e) + static_cast<std::size_t>(a)]));
    return u;
  };
  const auto tet = [&](int t) { return slots(g.tetUnknown, g.tetUnknownCount, t); };
  const auto face = [&](int f) { return slots(g.faceUnknown, g.faceUnknownCount, f); };
  const auto triangle = [&](int c) {
    std::vector<std::size_t> u;
    for (std::size_t e = 0; e < nm; ++e)
      if (p.metal.incidence.plusTriangle[e] == c || p.metal.incidence.minusTriangle[e] == c)
        u.push_back(e);
    return u;
  };
  const auto meets = [](const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
    for (std::size_t x : a)
      if (std::find(b.begin(), b.end(), x) != b.end())
        return true;
    return false;
  };
  std::size_t count = 0;
  const auto table = [&](const hyb::PairTable& t, auto&& firstOf, auto&& secondOf) {
    for (std::size_t s = 0; s < static_cast<std::size_t>(t.length); ++s) {
      const auto a = firstOf(t.first[s]);
      const auto b = secondOf(t.second[s]);
      if ((meets(a, rows) && meets(b, cols)) || (meets(a, cols) && meets(b, rows)))
        ++count;
    }
  };
  table(g.tetPairs, tet, tet);
  table(g.facePairs, face, face);
  table(g.triTetPairs, triangle, tet);
  table(g.triFacePairs, triangle, face);
  return count;
}

// Blocks of every shape the compression reads (a row, a column, far and near parts, overlapping
// rows and columns, a repeated index): their values against the dense fill, and the near pairs
// that the block finds against a count over the whole tables.
// A block opened once and read row by row, column by column and whole, as the compression reads
// it, gives the bits of separate block reads (the same corrections in the same order).
void expectOpenedBlockReadsAlike(const hyb::hmat::MomentEntries& entries,
                                 const std::vector<std::size_t>& rows,
                                 const std::vector<std::size_t>& cols) {
  const std::size_t nr = rows.size(), nc = cols.size();
  const std::unique_ptr<hyb::hmat::BlockEntries> opened = entries.opener()(rows, cols);
  std::vector<Scalar> got(nr * nc), want(nr * nc);
  bool same = true;
  for (std::size_t i = 0; i < nr && same; ++i) {
    opened->row(i, got.data());
    entries.block(&rows[i], 1, cols.data(), nc, want.data());
    same = std::equal(want.begin(), want.begin() + static_cast<long>(nc), got.begin());
    EXPECT_TRUE(same) << "row " << i;
  }
  for (std::size_t j = 0; j < nc && same; ++j) {
    opened->column(j, got.data());
    entries.block(rows.data(), nr, &cols[j], 1, want.data());
    same = std::equal(want.begin(), want.begin() + static_cast<long>(nr), got.begin());
    EXPECT_TRUE(same) << "column " << j;
  }
  opened->all(got.data());
  entries.block(rows.data(), nr, cols.data(), nc, want.data());
  EXPECT_TRUE(want == got) << "whole block";
}

TEST(HMatrixMixed, BlocksFindTheirNearPairs) {
  MixedProblem p(false, 10, 8);
  hyb::hmat::MomentEntries entries;
  ASSERT_TRUE(entries.prepare(&p.metal, &p.dielectric, p.medium, p.freq, p.omegaRe, p.omegaIm, true)
                  .isOk());
  const std::size_t n = p.z.order();
  const std::size_t nm = static_cast<std::size_t>(p.metal.edgeCount);
  const auto range = [](std::size_t a, std::size_t b) {
    std::vector<std::size_t> v;
    for (std::size_t i = a; i < b; ++i)
      v.push_back(i);
    return v;
  };
  std::mt19937 random(7);
  const auto sample = [&](std::size_t a, std::size_t b, std::size_t k) {
    std::vector<std::size_t> v = range(a, b);
    std::shuffle(v.begin(), v.end(), random);
    v.resize(k);
    return v;
  };
  std::vector<std::size_t> repeated = sample(nm, n, 12);
  repeated.push_back(repeated[3]);
  struct Case {
    const char* name;
    std::vector<std::size_t> rows, cols;
  };
  const std::vector<Case> cases = {
      {"one dielectric row", {n - 5}, range(0, n)},
      {"one dielectric column", range(0, n), {nm + 3}},
      {"dielectric rows and columns apart", range(nm, nm + 12), range(n - 12, n)},
      {"overlapping dielectric rows and columns", sample(nm, n, 25), sample(nm, n, 30)},
      {"a repeated index", repeated, sample(nm, n, 20)},
      {"metal rows, dielectric columns", sample(0, nm, 60), sample(nm, n, 15)},
      {"mixed rows and columns", sample(0, n, 70), sample(0, n, 50)},
  };
  std::size_t reached = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t nr = c.rows.size(), nc = c.cols.size();
    std::vector<Scalar> out(nr * nc);
    entries.block(c.rows.data(), nr, c.cols.data(), nc, out.data());
    double worst = 0, largest = 0;
    for (std::size_t j = 0; j < nc; ++j) {
      for (std::size_t i = 0; i < nr; ++i) {
        const Scalar d = p.dense(c.rows[i], c.cols[j]);
        worst = std::max(worst, std::abs(out[i + j * nr] - d));
        largest = std::max(largest, std::abs(d));
      }
    }
    EXPECT_LT(worst, 1e-14 * largest);
    expectOpenedBlockReadsAlike(entries, c.rows, c.cols);
    const std::size_t expected = nearPairsByBruteForce(p, p.dielectric, c.rows, c.cols);
    EXPECT_EQ(entries.nearPairs(c.rows.data(), nr, c.cols.data(), nc), expected);
    reached += expected;
  }
  EXPECT_GT(reached, 0u);
}

// With the accurate fill the coupling's graded rule (band of point rules, moment expansion beyond)
// reaches every triangle-element pair: blocks of every shape the compression reads (near the
// cube, far from it, the band's ring, whole rows and columns, mixed and repeated lists), read
// alone and through an opened block, against the dense accurate fill. Fails on a pair lost,
// doubled or given the wrong rule in any block shape.
TEST(HMatrixMixed, AccurateCouplingBlocksEqualTheDenseAccurateFill) {
  MixedProblem p(false, 10, 8, true);
  const std::size_t n = p.z.order();
  const std::size_t nm = static_cast<std::size_t>(p.metal.edgeCount);
  hyb::CouplingBand band;
  hyb::findCouplingBand(p.metal, p.dielectric, band);
  ASSERT_GT(band.tet.length, 0);
  ASSERT_GT(band.face.length, 0);
  // Far pairs too: fewer band pairs than pairs.
  ASSERT_LT(band.tet.length, p.metal.triangleCount * p.dielectric.tetrahedronCount / 2);
  hyb::hmat::MomentEntries entries, plain;
  ASSERT_TRUE(entries.prepare(&p.metal, &p.dielectric, p.medium, p.freq, p.omegaRe, p.omegaIm, true)
                  .isOk());
  hyb::MediumConstants onePoint = p.medium;
  onePoint.accurateFill = false;
  ASSERT_TRUE(
      plain.prepare(&p.metal, &p.dielectric, onePoint, p.freq, p.omegaRe, p.omegaIm, true).isOk());
  // Metal edges by the distance of their plus triangle's centroid from the cube's centre.
  std::vector<std::pair<double, std::size_t>> byDistance;
  for (std::size_t e = 0; e < nm; ++e) {
    const double* x =
        p.metal.pointsFC + 3 * static_cast<std::size_t>(p.metal.incidence.plusTriangle[e]);
    byDistance.push_back({std::hypot(x[0] - 0.045, x[1] - 0.055, x[2] + 0.029), e});
  }
  std::sort(byDistance.begin(), byDistance.end());
  const auto edges = [&](std::size_t from, std::size_t count) {
    std::vector<std::size_t> v;
    for (std::size_t k = from; k < from + count; ++k)
      v.push_back(byDistance[k].second);
    return v;
  };
  std::vector<std::size_t> all(n), body, scattered;
  for (std::size_t i = 0; i < n; ++i)
    all[i] = i;
  for (std::size_t i = nm; i < n; ++i)
    body.push_back(i);
  for (std::size_t i = 1; i < n; i += 5)
    scattered.push_back(i);
  scattered.push_back(scattered[4]);
  scattered.push_back(n - 3);
  scattered.push_back(n - 3); // a repeated dielectric index
  std::vector<std::size_t> mixed = edges(0, 20);
  mixed.insert(mixed.end(), body.begin(), body.begin() + 20);
  std::vector<std::size_t> shuffled = all;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  struct Case {
    const char* name;
    std::vector<std::size_t> rows, cols;
  };
  const std::vector<Case> cases = {
      {"near: nearest edges with the body", edges(0, 30), body},
      {"band ring", edges(30, 40), body},
      {"far edges", edges(nm - 60, 60), body},
      {"body rows, far edge columns", body, edges(nm - 50, 50)},
      {"one dielectric row", {n - 7}, all},
      {"one metal row", {byDistance[3].second}, all},
      {"one dielectric column", all, {nm + 11}},
      {"one far metal column", all, {byDistance[nm - 1].second}},
      {"mixed rows and columns", mixed, mixed},
      {"scattered, repeated", scattered, shuffled},
      {"whole, shuffled", shuffled, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t nr = c.rows.size(), nc = c.cols.size();
    std::vector<Scalar> out(nr * nc), onePointOut(nr * nc);
    entries.block(c.rows.data(), nr, c.cols.data(), nc, out.data());
    plain.block(c.rows.data(), nr, c.cols.data(), nc, onePointOut.data());
    double worst = 0, largest = 0, ruleShare = 0;
    for (std::size_t j = 0; j < nc; ++j) {
      for (std::size_t i = 0; i < nr; ++i) {
        const Scalar d = p.dense(c.rows[i], c.cols[j]);
        worst = std::max(worst, std::abs(out[i + j * nr] - d));
        ruleShare = std::max(ruleShare, std::abs(onePointOut[i + j * nr] - d));
        largest = std::max(largest, std::abs(d));
      }
    }
    EXPECT_LT(worst, 1e-14 * largest);
    EXPECT_GT(ruleShare, 1e-5 * largest); // the block does see the rule
    expectOpenedBlockReadsAlike(entries, c.rows, c.cols);
  }
  double worst = 0, largest = 0;
  for (std::size_t e = 0; e < nm; ++e)
    for (std::size_t q = nm; q < n; ++q) {
      const Scalar d = p.dense(q, e);
      worst =
          std::max({worst, std::abs(entries.entry(q, e) - d), std::abs(entries.entry(e, q) - d)});
      largest = std::max(largest, std::abs(d));
    }
  EXPECT_LT(worst, 1e-14 * largest) << "coupling entries alone";
}

// The entries of `table` whose elements' points lie within `radius` of each other, their values
// (`stride` per entry) kept in `values`.
hyb::PairTable nearOnly(const hyb::PairTable& table, std::size_t stride, const double* firstPoint,
                        const double* secondPoint, double radius, std::vector<double>& values) {
  hyb::PairTable out;
  values.clear();
  for (std::size_t s = 0; s < static_cast<std::size_t>(table.length); ++s) {
    const double* a = firstPoint + 3 * static_cast<std::size_t>(table.first[s]);
    const double* b = secondPoint + 3 * static_cast<std::size_t>(table.second[s]);
    if (std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) > radius)
      continue;
    out.first.push_back(table.first[s]);
    out.second.push_back(table.second[s]);
    for (std::size_t v = 0; v < stride; ++v)
      values.push_back(table.values[stride * s + v]);
  }
  out.length = static_cast<int>(out.first.size());
  out.values = values.data();
  return out;
}

// With tables that reach a few centimetres only (as a real mesh's do), blocks far from every
// listed pair are passed over and blocks beside them are not: every entry alone and blocks of
// neighbouring unknowns against the dense fill of the same tables, and the near pairs each block
// finds against the count over the whole tables.
TEST(HMatrixMixed, BlocksBeyondTheTablesReachLoseNoPair) {
  MixedProblem p(false, 10, 8);
  hyb::DielectricGeom g = p.dielectric;
  std::vector<double> tetValues, faceValues, triTetValues, triFaceValues;
  g.tetPairs = nearOnly(p.dielectric.tetPairs, 1, g.centerT, g.centerT, 0.02, tetValues);
  g.facePairs = nearOnly(p.dielectric.facePairs, 1, g.centerF, g.centerF, 0.02, faceValues);
  g.triTetPairs =
      nearOnly(p.dielectric.triTetPairs, 9, p.metal.pointsFC, g.centerT, 0.04, triTetValues);
  g.triFacePairs =
      nearOnly(p.dielectric.triFacePairs, 1, p.metal.pointsFC, g.centerF, 0.04, triFaceValues);
  ASSERT_GT(g.tetPairs.length, 0);
  ASSERT_LT(g.triTetPairs.length, p.dielectric.triTetPairs.length);
  ASSERT_GT(g.triTetPairs.length + g.triFacePairs.length, 0);
  hyb::MomentMatrix z;
  hyb::FrequencyConstants freq;
  ASSERT_TRUE(
      hyb::assembleMomentMatrix(&p.metal, &g, p.medium, p.omegaRe, p.omegaIm, z, freq).isOk());
  std::vector<double> scale;
  const std::size_t nm = static_cast<std::size_t>(p.metal.edgeCount);
  ASSERT_TRUE(hyb::applyDiagonalScale(z, scale, nm).isOk());
  const std::size_t n = z.order();
  const auto dense = [&](std::size_t r, std::size_t c) {
    if (r < c)
      std::swap(r, c);
    const std::size_t o = 2 * (r + c * n);
    return Scalar(z.data()[o], z.data()[o + 1]);
  };
  hyb::hmat::MomentEntries entries;
  ASSERT_TRUE(entries.prepare(&p.metal, &g, p.medium, freq, p.omegaRe, p.omegaIm, true).isOk());
  double largest = 0;
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = c; r < n; ++r)
      largest = std::max(largest, std::abs(dense(r, c)));
  double worst = 0;
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = 0; r < n; ++r)
      worst = std::max(worst, std::abs(entries.entry(r, c) - dense(r, c)));
  EXPECT_LT(worst, 1e-14 * largest) << worst / largest;
  // Blocks of the k unknowns nearest to one random point against those nearest to another: the
  // unknowns placed by a point of their first element.
  const hyb::DielectricGeom& d = g;
  std::vector<std::array<double, 3>> at(n);
  for (std::size_t e = 0; e < nm; ++e) {
    const double* x =
        p.metal.pointsFC + 3 * static_cast<std::size_t>(p.metal.incidence.plusTriangle[e]);
    at[e] = {x[0], x[1], x[2]};
  }
  hyb::UnknownIncidence inc(d);
  for (std::size_t u = nm; u < n; ++u) {
    const double* x = d.centerT + 3 * static_cast<std::size_t>(
                                          inc.tet[static_cast<std::size_t>(inc.tetStart[u - nm])]);
    at[u] = {x[0], x[1], x[2]};
  }
  std::mt19937 random(11);
  // Around the cube (its centre near (0.045, 0.055, -0.03)) and the plate's corner above it.
  std::uniform_real_distribution<double> coordinate(-0.02, 0.15), height(-0.07, 0.03);
  const auto nearest = [&](std::size_t k) {
    const double x = coordinate(random), y = coordinate(random), zc = height(random);
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
      v[i] = i;
    const auto d2 = [&](std::size_t i) {
      return std::hypot(at[i][0] - x, at[i][1] - y, at[i][2] - zc);
    };
    std::partial_sort(v.begin(), v.begin() + static_cast<long>(k), v.end(),
                      [&](std::size_t a, std::size_t b) { return d2(a) < d2(b); });
    v.resize(k);
    return v;
  };
  int met = 0, missed = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const std::vector<std::size_t> rows = nearest(1 + trial % 20), cols = nearest(1 + trial % 7);
    std::vector<Scalar> out(rows.size() * cols.size());
    entries.block(rows.data(), rows.size(), cols.data(), cols.size(), out.data());
    double blockWorst = 0;
    for (std::size_t j = 0; j < cols.size(); ++j)
      for (std::size_t i = 0; i < rows.size(); ++i)
        blockWorst =
            std::max(blockWorst, std::abs(out[i + j * rows.size()] - dense(rows[i], cols[j])));
    EXPECT_LT(blockWorst, 1e-14 * largest) << "trial " << trial;
    expectOpenedBlockReadsAlike(entries, rows, cols);
    const std::size_t expected = nearPairsByBruteForce(p, g, rows, cols);
    EXPECT_EQ(entries.nearPairs(rows.data(), rows.size(), cols.data(), cols.size()), expected)
        << "trial " << trial;
    (expected > 0 ? met : missed) += 1;
  }
  // Both kinds of block occur.
  EXPECT_GT(met, 5);
  EXPECT_GT(missed, 5);
}

TEST(HMatrixMixed, CompressedProductMatchesTheDenseProduct) {
  MixedProblem p(false, 24, 20);
  hyb::hmat::MomentEntries entries;
  ASSERT_TRUE(entries.prepare(&p.metal, &p.dielectric, p.medium, p.freq, p.omegaRe, p.omegaIm, true)
                  .isOk());
  const std::size_t n = p.z.order();
  const std::size_t nm = static_cast<std::size_t>(p.metal.edgeCount);
  // Supports: the boxes of each edge's triangles, and of the points of each dielectric unknown's
  // tetrahedra and faces.
  std::vector<hyb::hmat::Box> supports(n);
  for (auto& b : supports) {
    for (int d = 0; d < 3; ++d) {
      b.lo[d] = 1e300;
      b.hi[d] = -1e300;
    }
  }
  const auto include = [&](std::size_t i, const double* x) {
    for (int d = 0; d < 3; ++d) {
      supports[i].lo[d] = std::min(supports[i].lo[d], x[d]);
      supports[i].hi[d] = std::max(supports[i].hi[d], x[d]);
    }
  };
  for (std::size_t e = 0; e < nm; ++e) {
    for (int t : {p.metal.incidence.plusTriangle[e], p.metal.incidence.minusTriangle[e]}) {
      for (int v = 0; v < 3; ++v)
        include(e, p.plate.vertex(t, v).data());
    }
  }
  const hyb::DielectricGeom& g = p.dielectric;
  for (int t = 0; t < g.tetrahedronCount; ++t) {
    for (int a = 0; a < g.tetUnknownCount[static_cast<std::size_t>(t)]; ++a) {
      const std::size_t q = nm + static_cast<std::size_t>(
                                     g.tetUnknown[hyb::kBasisSlots * static_cast<std::size_t>(t) +
                                                  static_cast<std::size_t>(a)]);
      for (int k = 0; k < g.orderT; ++k)
        include(q, g.pointsT + 3 * (static_cast<std::size_t>(g.orderT * t + k)));
    }
  }
  for (int f = 0; f < g.faceCount; ++f) {
    for (int a = 0; a < g.faceUnknownCount[static_cast<std::size_t>(f)]; ++a) {
      const std::size_t q = nm + static_cast<std::size_t>(
                                     g.faceUnknown[hyb::kBasisSlots * static_cast<std::size_t>(f) +
                                                   static_cast<std::size_t>(a)]);
      for (int k = 0; k < g.orderF; ++k)
        include(q, g.pointsF + 3 * (static_cast<std::size_t>(g.orderF * f + k)));
    }
  }
  const auto tree = hyb::hmat::ClusterTree::build(supports, 24);
  hyb::hmat::HOptions options;
  options.leafSize = 24;
  options.tolerance = 1e-5;
  hyb::hmat::HMatrix h;
  ASSERT_TRUE(hyb::hmat::HMatrix::build(tree, entries.function(), options, h).isOk());
  // Some compressed block has dielectric rows or columns: the coupling is read through the
  // cross approximation too.
  std::size_t coupled = 0;
  for (const hyb::hmat::HBlock& b : h.blocks()) {
    for (std::size_t i = 0; b.lowRank && i < b.rows; ++i)
      coupled += h.permutation()[b.row0 + i] >= nm ? 1 : 0;
    for (std::size_t j = 0; b.lowRank && j < b.cols; ++j)
      coupled += h.permutation()[b.col0 + j] >= nm ? 1 : 0;
  }
  EXPECT_GT(coupled, 0u) << h.stats().lowRankBlocks << " low-rank blocks";
  std::vector<Scalar> x(n), product(n), reference(n, 0);
  std::mt19937 rng(4);
  std::normal_distribution<double> normal;
  for (auto& v : x)
    v = Scalar(normal(rng), normal(rng));
  h.multiply(x.data(), product.data());
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = 0; r < n; ++r)
      reference[r] += p.dense(r, c) * x[c];
  }
  double num = 0, den = 0;
  for (std::size_t i = 0; i < n; ++i) {
    num += std::norm(product[i] - reference[i]);
    den += std::norm(reference[i]);
  }
  EXPECT_LT(std::sqrt(num / den), 1e-4);
  std::printf(
      "N %zu, %zu low-rank blocks (%zu dielectric rows or columns), %zu dense, largest rank %zu, "
      "product error %.2e\n",
      n, h.stats().lowRankBlocks, coupled, h.stats().denseBlocks, h.stats().maxRank,
      std::sqrt(num / den));
  // The hierarchical factor's direct solve against the dense solve of the same problem, the
  // unscaled right-hand side a smooth wave over every unknown.
  std::vector<double> vRe(n), vIm(n), xRe(n), xIm(n);
  std::vector<Scalar> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    vRe[i] = std::cos(0.07 * static_cast<double>(i));
    vIm[i] = std::sin(0.02 * static_cast<double>(i));
    b[i] = p.scale[i] * Scalar(vRe[i], vIm[i]);
  }
  hyb::hmat::HFactor f;
  ASSERT_TRUE(f.factor(tree, h, 1e-5).isOk());
  std::vector<Scalar> y(n);
  f.solve(b.data(), y.data());
  ASSERT_TRUE(
      hyb::solveScaled(p.z, p.scale, vRe.data(), vIm.data(), xRe.data(), xIm.data(), nm).isOk());
  double err = 0, size = 0;
  for (std::size_t i = 0; i < n; ++i) {
    err += std::norm(p.scale[i] * y[i] - Scalar(xRe[i], xIm[i]));
    size += xRe[i] * xRe[i] + xIm[i] * xIm[i];
  }
  std::vector<Scalar> hy(n);
  h.multiply(y.data(), hy.data());
  const double residual = hyb::test::relativeDifference(hy, b);
  // The compressed matrix is within 2e-6 of the dense one and the factor within about 1e-5 of it;
  // the condition number multiplies both.
  EXPECT_LT(std::sqrt(err / size), 3e-3);
  EXPECT_LT(residual, 1e-3);
  std::printf("factor at 1e-5: solution error %.2e, residual %.2e\n", std::sqrt(err / size),
              residual);
}

} // namespace
