// Checks the dielectric excitation against the worked example, a closed-form sum on a generated
// mesh and its argument checks. Fails when an entry departs from the hand value or a bad slot
// table, count or field length is accepted.
#include "dielectric_excitation.hpp"
#include "dielectric_mesh.hpp"

#include <gtest/gtest.h>

namespace {

using namespace testmesh;

// When preparation refuses the input, v stays empty because excite returns before filling it, so a
// caller must look at status first.
struct Excited {
  hyb::Status status = hyb::Status::ok();
  std::vector<cd> v;
};

// Runs the two stages in their required order: the preparation checks the input and builds the
// slot tables, then the kernel sums over them. A null eIm stands for a purely real field.
Excited excite(const DielectricMesh& m, const std::vector<double>& eRe,
               const std::vector<double>* eIm) {
  hyb::DielectricExcitationInput in;
  in.tetrahedraTotal = m.tetrahedraTotal;
  in.edgesTotal = m.edgesTotal;
  in.edgesTNI = row(m.edgesTNI);
  in.edgesTN = row(m.edgesTN);
  in.basisTC = row(m.basisTC);
  in.volumeT = row(m.volumeT);
  in.contrastReal = row(m.contrastReal);
  // The view takes its length from eRe alone, so a non-null eIm must hold at least as many values.
  in.efield = {eRe.data(), eIm ? eIm->data() : nullptr, 1, eRe.size()};
  Excited r;
  hyb::ExcitationSlots slots;
  r.status = hyb::prepareDielectricExcitation(in, slots);
  if (!r.status)
    return r;
  // Prefilled with -1 rather than 0, so an entry that the kernel leaves unwritten shows up as a
  // wrong value instead of passing for a zero.
  std::vector<double> vRe(static_cast<std::size_t>(slots.unknownCount), -1.0), vIm = vRe;
  // The kernel gets bare pointers and two counts but no array lengths, so it can run only after
  // the preparation has accepted the input.
  hyb::dielectricExcitation(slots.tetrahedronCount, slots.unknownCount, slots.count.data(),
                            slots.unknown.data(), in.basisTC.data, in.volumeT.data,
                            in.contrastReal.data, in.efield.re, in.efield.im, vRe.data(),
                            vIm.data());
  for (std::size_t i = 0; i < vRe.size(); ++i)
    r.v.push_back({vRe[i], vIm[i]});
  return r;
}

TEST(DielectricExcitation, WorkedExample) {
  DielectricMesh m = singleTetrahedron(3);
  m.edgesTNI = {1};
  // The one used slot feeds unknown 2, which is index 1 of V. Its value is contrast 2 x volume 0.5
  // x (1,0,0).(3+j,0,0) = 3 + j, and the other two entries must come out exactly zero.
  m.edgesTN[0] = 2;
  m.basisTC[0] = 1;
  m.volumeT = {0.5};
  m.contrastReal = {2};
  const std::vector<double> re = {3, 0, 0}, im = {1, 0, 0};
  const Excited r = excite(m, re, &im);
  ASSERT_TRUE(r.status.isOk()) << r.status.message();
  EXPECT_EQ(r.v, (std::vector<cd>{0, cd(3, 1), 0}));
  // A real field has imaginary part zero; no tetrahedra leave V zero.
  EXPECT_EQ(excite(m, re, nullptr).v, (std::vector<cd>{0, 3, 0}));
  // With no tetrahedra an empty field is long enough, yet V keeps its three entries because Nd is
  // still 3.
  m.tetrahedraTotal = 0;
  EXPECT_EQ(excite(m, {}, nullptr).v, (std::vector<cd>(3, 0)));
}

// Many tetrahedra sharing unknowns, slot counts 0..6, unused slots holding 0 or negative values,
// zero contrast in some tetrahedra.
TEST(DielectricExcitation, MatchesClosedFormSum) {
  // Eight cells give 48 tetrahedra with 141 used slots in all, spread over 15 unknowns, so entries
  // must accumulate rather than be overwritten.
  DielectricMesh m = cube(2, 0.04, 15, 2);
  const int nt = m.tets();
  for (int t = 0; t < nt; t += 5)
    m.contrastReal[static_cast<std::size_t>(t)] = 0;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-2, 2);
  std::vector<double> re(static_cast<std::size_t>(3 * nt)), im(re.size());
  for (std::size_t i = 0; i < re.size(); ++i) {
    re[i] = u(rng);
    im[i] = u(rng);
  }
  std::vector<cd> want(15);
  for (int t = 0; t < nt; ++t)
    for (int a = 0; a < static_cast<int>(m.edgesTNI[static_cast<std::size_t>(t)]); ++a) {
      // Six slots of three components make a stride of 18 per tetrahedron: t = 2, a = 1 reads the
      // basis vector at 39 and its unknown at 13.
      const double* b = &m.basisTC[static_cast<std::size_t>(18 * t + 3 * a)];
      const int i = static_cast<int>(m.edgesTN[static_cast<std::size_t>(6 * t + a)]) - 1;
      want[static_cast<std::size_t>(i)] += m.contrastReal[static_cast<std::size_t>(t)] *
                                           m.volumeT[static_cast<std::size_t>(t)] *
                                           cd(dot(b, &re[static_cast<std::size_t>(3 * t)]),
                                              dot(b, &im[static_cast<std::size_t>(3 * t)]));
    }
  const Excited r = excite(m, re, &im);
  ASSERT_TRUE(r.status.isOk()) << r.status.message();
  // The bound is relative because rounding may depend on how the products are grouped; where the
  // expected sum is exactly zero, only 1e-300 is tolerated.
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_LE(std::abs(r.v[i] - want[i]), 1e-13 * std::abs(want[i]) + 1e-300) << i;
}

TEST(DielectricExcitation, RefusesWhatWouldBeReadOutOfRange) {
  // Positions in the expected messages are 1-based, so a change to edgesTN[0] is reported as
  // EdgesTN(1).
  const struct {
    const char* what;
    void (*change)(DielectricMesh&, std::vector<double>&);
    const char* message;
  } cases[] = {
      {"slot count", [](DielectricMesh& m, std::vector<double>&) { m.edgesTNI[0] = 7; },
       "GEOM.EdgesTNI(1) = 7 is outside 0..6"},
      {"used unknown 0", [](DielectricMesh& m, std::vector<double>&) { m.edgesTN[0] = 0; },
       "GEOM.EdgesTN(1) = 0 is outside 1..3"},
      {"unknown beyond Nd", [](DielectricMesh& m, std::vector<double>&) { m.edgesTN[0] = 4; },
       "GEOM.EdgesTN(1) = 4 is outside 1..3"},
      {"short field", [](DielectricMesh&, std::vector<double>& e) { e.resize(2); },
       "EfieldD holds 2 values but needs at least 3"},
      {"short basis", [](DielectricMesh& m, std::vector<double>&) { m.basisTC.resize(17); },
       "GEOM.BasisTC holds 17"},
      {"short volume", [](DielectricMesh& m, std::vector<double>&) { m.volumeT.clear(); },
       "GEOM.VolumeT holds 0"},
      {"short contrast", [](DielectricMesh& m, std::vector<double>&) { m.contrastReal.clear(); },
       "GEOM.Contrast_real holds 0"},
      {"negative Nd", [](DielectricMesh& m, std::vector<double>&) { m.edgesTotal = -2; },
       "GEOM.EdgesTotal must not be negative"},
  };
  for (const auto& k : cases) {
    DielectricMesh m = singleTetrahedron(3);
    m.edgesTNI = {1};
    m.edgesTN = {2, 0, -4, 0, 0, 0}; // unused slots may hold anything
    std::vector<double> e = {1, 2, 3};
    // The unchanged input must pass first, which ties the later refusal to the single change made
    // by the case.
    ASSERT_TRUE(excite(m, e, nullptr).status.isOk()) << k.what;
    k.change(m, e);
    const Excited r = excite(m, e, nullptr);
    ASSERT_FALSE(r.status.isOk()) << k.what;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the rest of the message is free.
    EXPECT_EQ(r.status.message().rfind(k.message, 0), 0u) << k.what << ": " << r.status.message();
  }
}

} // namespace
