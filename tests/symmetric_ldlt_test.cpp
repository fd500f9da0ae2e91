// Checks the project's LDL^T factorisation, solve and condition estimate against netlib's reference
// ZSYTRF, ZSYCON and an inverse from ZSYTRS, on random, 2 x 2-pivoting, singular and moment
// matrices. Fails when a pivot differs, L or D departs by more than 1e-12, an estimate departs from
// ZSYCON or from the exact condition, a residual is large, or a thread count changes the factor or the
// bits of a solve.
#include "driver.hpp"
#include "metal_mesh_fixture.hpp"
#include "reference_lapack.hpp"
#include "solve.hpp"
#include "solver_threads.hpp"
#include "symmetric_ldlt.hpp"

#include "dielectric_mesh.hpp"

#include <gtest/gtest.h>

#ifdef HYB_HAVE_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <complex>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using cd = std::complex<double>;

// A full column-major matrix of order n; only its lower triangle matters.
struct Dense {
  std::size_t n = 0;
  std::vector<cd> a;
  cd& operator()(std::size_t r, std::size_t c) { return a[r + c * n]; }
  cd operator()(std::size_t r, std::size_t c) const { return r >= c ? a[r + c * n] : a[c + r * n]; }
  double* data() { return reinterpret_cast<double*>(a.data()); }
};

Dense randomSymmetric(std::size_t n, unsigned seed, double diagonal) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense d{n, std::vector<cd>(n * n)};
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = c; r < n; ++r)
      d(r, c) = r == c ? diagonal * cd(u(rng), u(rng)) : cd(u(rng), u(rng));
  return d;
}

// v v^T with entries of modulus 1: the first pivot leaves an exactly zero trailing matrix.
Dense rankOne(std::size_t n) {
  const cd units[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  Dense d{n, std::vector<cd>(n * n)};
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = c; r < n; ++r)
      d(r, c) = units[(r * 7 + 3) % 4] * units[(c * 7 + 3) % 4];
  return d;
}

Dense fromMomentMatrix(hyb::MomentMatrix& z) {
  Dense d{z.order(), std::vector<cd>(z.order() * z.order())};
  std::vector<double> scale;
  EXPECT_TRUE(hyb::applyDiagonalScale(z, scale, 0).isOk());
  std::memcpy(d.data(), z.data(), 16 * d.n * d.n);
  return d;
}

hyb::MediumConstants freeSpace() {
  hyb::MediumConstants m;
  m.epsilon = testmesh::kEps0;
  m.mu = testmesh::kMu0;
  m.c = testmesh::kC0;
  return m;
}

Dense metalMatrix(hyb::testing::MetalMesh mesh, double radius, double frequency) {
  hyb::testing::addNearTable(mesh, radius);
  hyb::MetalGeom geom;
  EXPECT_TRUE(hyb::buildMetalGeom(mesh.input(), geom).isOk());
  hyb::MomentMatrix z;
  hyb::FrequencyConstants freq;
  EXPECT_TRUE(hyb::assembleMomentMatrix(&geom, nullptr, freeSpace(), 2 * M_PI * frequency, 0, z,
                                        freq)
                  .isOk());
  return fromMomentMatrix(z);
}

// An icosahedron refined `levels` times and pushed onto the sphere of radius r.
hyb::testing::MetalMesh sphere(int levels, double r) {
  hyb::testing::MetalMesh m;
  const double g = (1 + std::sqrt(5.0)) / 2;
  std::vector<hyb::testing::Vec3> v = {{-1, g, 0}, {1, g, 0},   {-1, -g, 0}, {1, -g, 0},
                                       {0, -1, g}, {0, 1, g},   {0, -1, -g}, {0, 1, -g},
                                       {g, 0, -1}, {g, 0, 1},   {-g, 0, -1}, {-g, 0, 1}};
  std::vector<std::array<int, 3>> t = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto middle = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const auto& p = v[static_cast<std::size_t>(a)];
      const auto& q = v[static_cast<std::size_t>(b)];
      v.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
      return mid[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& f : t) {
      const int a = middle(f[0], f[1]), b = middle(f[1], f[2]), c = middle(f[2], f[0]);
      next.push_back({f[0], a, c});
      next.push_back({f[1], b, a});
      next.push_back({f[2], c, b});
      next.push_back({a, b, c});
    }
    t = next;
  }
  for (auto& p : v) {
    const double s = r / hyb::testing::norm(p);
    p = {p[0] * s, p[1] * s, p[2] * s};
  }
  m.vertices = v;
  m.triangles = t;
  hyb::testing::completeMesh(m, hyb::testing::threePointRule());
  return m;
}

// The dielectric cube alone, or with a plate below it and coupling tables (the mixed case).
Dense dielectricMatrix(bool withMetal) {
  testmesh::DielectricMesh d = testmesh::cube(3, 0.03, withMetal ? 120 : 100, 5);
  testmesh::MetalMesh plate = testmesh::plate(0.03, -0.004, 6);
  if (withMetal) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    for (int c = 0; c < static_cast<int>(plate.trianglesTotal); ++c) {
      for (int t = c % 3; t < d.tets(); t += 7) {
        d.triTetIS.push_back(c);
        d.triTetJS.push_back(t);
        for (int k = 0; k < 9; ++k)
          d.triTetRS.push_back(0.01 * u(rng));
      }
      for (int f = c % 4; f < d.faces(); f += 11) {
        d.triFaceIS.push_back(c);
        d.triFaceJS.push_back(f);
        d.triFaceSS.push_back(80 * u(rng));
      }
    }
  }
  hyb::MetalGeom metal;
  hyb::DielectricGeom geom;
  EXPECT_TRUE(hyb::buildMetalGeom(plate.input(), metal).isOk());
  const hyb::Status st = hyb::buildDielectricGeom(d.input(), withMetal, metal.triangleCount, geom);
  EXPECT_TRUE(st.isOk()) << st.message();
  hyb::MomentMatrix z;
  hyb::FrequencyConstants freq;
  EXPECT_TRUE(hyb::assembleMomentMatrix(withMetal ? &metal : nullptr, &geom,
                                        d.medium(testmesh::kEps0, testmesh::kMu0, testmesh::kC0),
                                        2 * M_PI * 2.5e9, 1.5e8, z, freq)
                  .isOk());
  return fromMomentMatrix(z);
}

struct Case {
  const char* name;
  std::function<Dense()> make;
  bool singular = false;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"random", [] { return randomSymmetric(300, 1, 1.0); }},
      {"zero diagonal (2 x 2 pivots)", [] { return randomSymmetric(260, 2, 0.0); }},
      {"plate", [] {
         return metalMatrix(hyb::testing::plate(14, 12, 1.0, 0.8, 0.2,
                                                hyb::testing::threePointRule()),
                            0.15, 3e8);
       }},
      {"sphere", [] { return metalMatrix(sphere(2, 0.5), 0.15, 2e8); }},
      {"dielectric", [] { return dielectricMatrix(false); }},
      {"mixed", [] { return dielectricMatrix(true); }},
      // Order 60 keeps the reference in its unblocked ZSYTF2, which leaves a zero column of D as
      // zero; its blocked ZLASYF (3.11) leaves such a column unupdated instead.
      {"singular", [] { return rankOne(60); }, true},
  };
  return table;
}

struct Reference {
  std::vector<int> ipiv;
  Dense factor;
  int info = 0;
  double rcond = 0, anorm = 0;
};

Reference referenceOf(const Dense& a) {
  const reflapack::Library& lib = reflapack::get();
  Reference ref;
  ref.factor = a;
  const int n = static_cast<int>(a.n);
  std::vector<double> rwork(a.n);
  ref.anorm = lib.zlansy("1", "L", &n, ref.factor.data(), &n, rwork.data(), 1, 1);
  ref.ipiv.resize(a.n);
  int lwork = -1;
  double cell[2];
  lib.zsytrf("L", &n, ref.factor.data(), &n, ref.ipiv.data(), cell, &lwork, &ref.info, 1);
  lwork = static_cast<int>(cell[0]);
  std::vector<double> work(2 * static_cast<std::size_t>(lwork));
  lib.zsytrf("L", &n, ref.factor.data(), &n, ref.ipiv.data(), work.data(), &lwork, &ref.info, 1);
  std::vector<double> cwork(4 * a.n);
  int info = 0;
  lib.zsycon("L", &n, ref.factor.data(), &n, ref.ipiv.data(), &ref.anorm, &ref.rcond,
             cwork.data(), &info, 1);
  return ref;
}

// || A^-1 ||_1 from the reference factor, one column of the identity at a time.
double inverseNorm(const Reference& ref) {
  const reflapack::Library& lib = reflapack::get();
  const std::size_t n = ref.factor.n;
  const int order = static_cast<int>(n), columns = static_cast<int>(n);
  std::vector<cd> x(n * n);
  for (std::size_t i = 0; i < n; ++i)
    x[i + i * n] = 1.0;
  int info = 0;
  lib.zsytrs("L", &order, &columns, const_cast<Dense&>(ref.factor).data(), &order,
             ref.ipiv.data(), reinterpret_cast<double*>(x.data()), &order, &info, 1);
  double best = 0;
  for (std::size_t c = 0; c < n; ++c) {
    double s = 0;
    for (std::size_t r = 0; r < n; ++r)
      s += std::abs(x[r + c * n]);
    best = std::max(best, s);
  }
  return best;
}

double relativeFactorDifference(const Dense& own, const Dense& ref) {
  double diff = 0, size = 0;
  for (std::size_t c = 0; c < own.n; ++c)
    for (std::size_t r = c; r < own.n; ++r) {
      diff = std::max(diff, std::abs(own.a[r + c * own.n] - ref.a[r + c * own.n]));
      size = std::max(size, std::abs(ref.a[r + c * own.n]));
    }
  return diff / size;
}

class AgainstReference : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AgainstReference, PivotsFactorConditionAndResidual) {
  const reflapack::Library& lib = reflapack::get();
  ASSERT_TRUE(lib.ok()) << lib.error;
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  const Dense a = c.make();
  const std::size_t n = a.n;
  const Reference ref = referenceOf(a);
  EXPECT_EQ(ref.info != 0, c.singular);
  if (std::string(c.name).find("2 x 2") != std::string::npos) {
    EXPECT_GT(std::count_if(ref.ipiv.begin(), ref.ipiv.end(), [](int p) { return p < 0; }), 20);
  }

  // Several panel widths, so that panels end inside and beside 2 x 2 blocks.
  for (std::size_t nb : {0, 7, 16}) {
    SCOPED_TRACE("block size " + std::to_string(nb));
    Dense f = a;
    std::vector<hyb::solver::Pivot> ipiv(n);
    const std::size_t info = hyb::solver::factorLower(n, f.data(), n, ipiv.data(), {nb, 0});
    EXPECT_EQ(info, static_cast<std::size_t>(ref.info));
    for (std::size_t k = 0; k < n; ++k)
      ASSERT_EQ(ipiv[k], ref.ipiv[k]) << "pivot " << k;
    EXPECT_LE(relativeFactorDifference(f, ref.factor), 1e-12);
  }

  Dense f = a;
  std::vector<hyb::solver::Pivot> ipiv(n);
  (void)hyb::solver::factorLower(n, f.data(), n, ipiv.data());
  const double anorm = hyb::solver::normOneLower(n, reinterpret_cast<const double*>(a.a.data()), n);
  EXPECT_NEAR(anorm, ref.anorm, 1e-13 * ref.anorm);
  const hyb::solver::StandardFactor sf = hyb::solver::toStandardForm(n, f.data(), n, ipiv.data());
  const double rcond = hyb::solver::reciprocalCondition(sf, anorm);
  if (c.singular) {
    EXPECT_EQ(rcond, 0.0);
    EXPECT_EQ(ref.rcond, 0.0);
    return;
  }
  EXPECT_NEAR(rcond, ref.rcond, 1e-10 * ref.rcond);
  // The estimate is a lower bound of ||A^-1||_1 (so rcond is at least the exact one), and on
  // these matrices within a factor of 3 of it.
  const double exact = 1.0 / (ref.anorm * inverseNorm(ref));
  EXPECT_GE(rcond, exact * (1 - 1e-10));
  EXPECT_LE(rcond, 3 * exact);

  // Residuals for 1, 3 and 9 right-hand sides (the last through the Level-3 path).
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t k : {1, 3, 9}) {
    std::vector<cd> b(n * k);
    for (cd& e : b)
      e = cd(u(rng), u(rng));
    std::vector<cd> x = b;
    hyb::solver::solveFactored(sf, reinterpret_cast<double*>(x.data()), n, k);
    for (std::size_t q = 0; q < k; ++q) {
      double res = 0, xn = 0;
      for (std::size_t r = 0; r < n; ++r) {
        cd s = 0;
        for (std::size_t j = 0; j < n; ++j)
          s += a(r, j) * x[j + q * n];
        res += std::abs(s - b[r + q * n]);
        xn += std::abs(x[r + q * n]);
      }
      EXPECT_LT(res / (ref.anorm * xn), 1e-13) << "column " << q << " of " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AgainstReference, ::testing::Range<std::size_t>(0, 7),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                           std::string s = cases()[p.param].name;
                           s = s.substr(0, s.find(' '));
                           return s;
                         });

// The factor is the same, bit for bit, for every thread count and with or without the look-ahead
// (pivots first of all), on matrices of several panels: one whose interchange partners lie
// anywhere (the look-ahead waits for the last update), one with a strong diagonal and few
// interchanges (the next panel runs beside the last update), and one whose partners lie just past
// each panel's 64 columns, in columns the last panel's update may not have reached yet (a panel
// that read them early gave other pivots on 3 threads in about half the runs).
TEST(SymmetricLdlt, SameFactorForEveryThreadCount) {
  Dense strong = randomSymmetric(900, 5, 0.0);
  for (std::size_t c = 0; c < strong.n; ++c) {
    for (std::size_t r = c + 1; r < strong.n; ++r)
      strong(r, c) *= 1.5 / std::sqrt(static_cast<double>(strong.n));
    strong(c, c) = 1.0;
  }
  Dense pastPanel = randomSymmetric(1500, 6, 0.0);
  for (std::size_t c = 0; c < pastPanel.n; ++c) {
    for (std::size_t r = c + 1; r < pastPanel.n; ++r)
      pastPanel(r, c) *= 0.1;
    pastPanel(c, c) += 4.0;
  }
  // Without interchanges a panel of width 64 factors 63 columns; near its end a zero diagonal
  // takes its partner 9 columns further on.
  for (std::size_t p0 = 0; p0 + 80 < pastPanel.n; p0 += 63) {
    pastPanel(p0 + 61, p0 + 61) = 0.0;
    pastPanel(p0 + 70, p0 + 61) = 10.0;
  }
  for (const Dense& a : {randomSymmetric(700, 3, 1.0), strong, pastPanel}) {
    Dense first;
    std::vector<hyb::solver::Pivot> firstPivots;
    for (int threads : {1, 2, 3, 4, 15}) {
      for (bool lookAhead : {true, false}) {
        Dense f = a;
        std::vector<hyb::solver::Pivot> ipiv(a.n);
        (void)hyb::solver::factorLower(a.n, f.data(), a.n, ipiv.data(), {64, threads, lookAhead});
        if (first.n == 0) {
          first = f;
          firstPivots = ipiv;
          continue;
        }
        EXPECT_EQ(ipiv, firstPivots) << a.n << ": " << threads << " threads, " << lookAhead;
        EXPECT_EQ(std::memcmp(f.a.data(), first.a.data(), 16 * a.n * a.n), 0)
            << a.n << ": " << threads << " threads, " << lookAhead;
      }
    }
  }
}

// The solves and the condition estimate give the same bits for every thread count and on every
// run: the thread count follows the machine's load, so a solve that depended on it differed from
// run to run (at 1e-15, from the shapes of its ZGEMM calls). Right-hand sides for both ways of the
// blocks off the diagonal (loops below 8 columns, ZGEMM from 8), on 1100 unknowns: 9 blocks, up
// to 4 pieces of rows below each.
TEST(SymmetricLdlt, SameSolveForEveryThreadCountAndRun) {
  Dense a = randomSymmetric(1100, 8, 1.0);
  std::vector<hyb::solver::Pivot> ipiv(a.n);
  (void)hyb::solver::factorLower(a.n, a.data(), a.n, ipiv.data(), {64, 4});
  const hyb::solver::StandardFactor sf = hyb::solver::toStandardForm(a.n, a.data(), a.n, ipiv.data(), 4);
  const Dense rhs = randomSymmetric(a.n, 9, 1.0);
  for (std::size_t columns : {1, 3, 8, 40, 150}) {
    std::vector<cd> first;
    double firstRcond = 0;
    for (int threads : {1, 2, 3, 2, 3, 4}) {
      std::vector<cd> x(rhs.a.begin(), rhs.a.begin() + static_cast<std::ptrdiff_t>(a.n * columns));
      hyb::solver::solveFactored(sf, reinterpret_cast<double*>(x.data()), a.n, columns, threads);
      const double rcond = columns == 1 ? hyb::solver::reciprocalCondition(sf, 1.0, threads) : 0.0;
      if (first.empty()) {
        first = x;
        firstRcond = rcond;
        continue;
      }
      EXPECT_EQ(std::memcmp(x.data(), first.data(), 16 * x.size()), 0)
          << columns << " columns, " << threads << " threads";
      EXPECT_EQ(rcond, firstRcond) << threads << " threads";
    }
  }
}

TEST(SymmetricLdlt, LeavesTheHostThreadSettingsAsTheyWere) {
  using SetThreads = void (*)(int);
  void* p = dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
  if (!p) GTEST_SKIP() << "the BLAS in this process has no run-time thread setter";
  SetThreads set = nullptr;
  std::memcpy(&set, &p, sizeof(p));
  const int before = hyb::solver::blasThreadCount();
  set(3);
#ifdef HYB_HAVE_OPENMP
  const int omp = omp_get_max_threads();
#endif
  Dense a = randomSymmetric(300, 4, 1.0);
  std::vector<hyb::solver::Pivot> ipiv(a.n);
  (void)hyb::solver::factorLower(a.n, a.data(), a.n, ipiv.data(), {64, 4});
  EXPECT_EQ(hyb::solver::blasThreadCount(), 3);
#ifdef HYB_HAVE_OPENMP
  EXPECT_EQ(omp_get_max_threads(), omp);
#endif
  set(before);
}

} // namespace
