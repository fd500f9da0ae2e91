// The list of near-pair corrections that the entries on demand read: one entry per matrix entry,
// each the sum of its additions in the order they were made, against every addition recorded one by
// one and summed from zero (what the dense fill does to its zeroed matrix).
#include "mixed_problem.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using Key = std::pair<std::size_t, std::size_t>;

struct Recorded {
  std::vector<Key> firstSeen;
  std::map<Key, std::pair<double, double>> sum; // from zero, in the order of the additions
  std::size_t additions = 0;
  void add(std::size_t r, std::size_t c, double re, double im) {
    const auto [it, fresh] = sum.try_emplace({r, c}, 0.0, 0.0);
    if (fresh)
      firstSeen.push_back({r, c});
    it->second.first += re;
    it->second.second += im;
    ++additions;
  }
};

// The same entries, in the order of their first addition, with the same bits.
void expectSameEntries(const hyb::EntryList& list, const Recorded& all) {
  ASSERT_EQ(list.row.size(), all.firstSeen.size());
  ASSERT_EQ(list.value.size(), 2 * list.row.size());
  for (std::size_t k = 0; k < list.row.size(); ++k) {
    const Key key{list.row[k], list.col[k]};
    ASSERT_EQ(key, all.firstSeen[k]) << "entry " << k;
    const auto& s = all.sum.at(key);
    EXPECT_EQ(list.value[2 * k], s.first) << "entry " << k;
    EXPECT_EQ(list.value[2 * k + 1], s.second) << "entry " << k;
  }
}

TEST(EntryList, MergesRepeatedEntriesWithTheSumsOfTheirAdditions) {
  // Indices past 2^32 and many repeats, enough entries to regrow the index several times.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, 4999);
  std::uniform_real_distribution<double> u(-1, 1);
  hyb::EntryList list;
  Recorded all;
  for (int i = 0; i < 40000; ++i) {
    const std::size_t r = (pick(rng) << 33) + 3, c = pick(rng) % 7;
    const double re = u(rng), im = i % 5 == 0 ? -0.0 : u(rng);
    list.add(r, c, re, im);
    all.add(r, c, re, im);
  }
  ASSERT_LT(all.firstSeen.size(), 40000u);
  expectSameEntries(list, all);
}

TEST(EntryList, CorrectionsOfABodyAndItsCouplingAsTheFillAddsThem) {
  // A metal plate above a lossy cube with every pair table: the list against each addition of the
  // fill's own passes, handed over one at a time.
  const hyb::testing::MixedProblem p(false, 10, 8);
  const std::size_t nm = static_cast<std::size_t>(p.metal.edgeCount);
  hyb::EntryList list;
  hyb::listDielectricCorrections(p.dielectric, p.medium, p.freq, nm, list);
  hyb::listCouplingCorrections(p.metal, p.dielectric, p.freq, nm, list);
  Recorded all;
  auto record = [&all](std::size_t r, std::size_t c, double re, double im) {
    all.add(r, c, re, im);
  };
  hyb::EntrySink sink(record);
  hyb::addDielectricCorrections(p.dielectric, p.medium, p.freq, nm, p.dielectric.facePairs,
                                p.dielectric.tetPairs, sink);
  hyb::addCouplingCorrections(p.metal, p.dielectric, p.freq, nm, p.dielectric.triTetPairs,
                              p.dielectric.triFacePairs, sink);
  expectSameEntries(list, all);
  // Entries of the body get several additions (here about two each): the list is shorter.
  EXPECT_GT(all.additions, list.row.size() + list.row.size() / 2);
}

} // namespace
