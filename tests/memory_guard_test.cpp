// Checks that counts which size memory without an array of that size behind them (the bulkdrive
// result, hybmat's PairWork) are refused with a message naming them when no machine memory could
// hold what they ask for, instead of being allocated and zero-filled until the process is killed.
#include "dielectric_excitation.hpp"
#include "metal_geom.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

double physicalMemory() {
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

TEST(MemoryGuard, RefusesWhatNoMemoryHoldsAndPassesSmallRequests) {
  EXPECT_TRUE(hyb::requireMemory(1000, "X", 1000, "a result").isOk());
  const hyb::Status s =
      hyb::requireMemory(std::size_t{1} << 60, "GEOM.EdgesTotal", 5e17, "a result");
  ASSERT_FALSE(s.isOk());
  EXPECT_TRUE(startsWith(s.message(), "GEOM.EdgesTotal = 5e+17 asks for a result of "))
      << s.message();
}

// The largest EdgesTotal a count can give: a complex 2^31 - 1 x 1 result, 32 GiB.
TEST(MemoryGuard, BulkdriveResultSizedByEdgesTotalAlone) {
  if (physicalMemory() >= 16.0 * 2147483647.0)
    GTEST_SKIP() << "this machine could hold it";
  hyb::DielectricExcitationInput in;
  in.tetrahedraTotal = 0;
  in.edgesTotal = 2147483647;
  hyb::ExcitationSlots slots;
  const hyb::Status s = hyb::prepareDielectricExcitation(in, slots);
  ASSERT_FALSE(s.isOk());
  EXPECT_TRUE(startsWith(s.message(), "GEOM.EdgesTotal = 2147483647 asks for a complex result"))
      << s.message();
}

// The largest OrderM: PairWork would take 2 x 46340^2 doubles (32 GiB) for arrays of ~3 MB.
TEST(MemoryGuard, PairWorkSizedByOrderM) {
  const std::size_t m = 46340;
  if (physicalMemory() >= 16.0 * static_cast<double>(m * m))
    GTEST_SKIP() << "this machine could hold it";
  std::vector<double> pointsM(3 * m), pointsMRho(9 * m), wM(m, 1.0 / m), pointsFC(3), rho(9);
  hyb::MetalGeomInput in;
  in.trianglesTotal = 1;
  in.edgesTotal = 0;
  in.orderM = static_cast<double>(m);
  in.pointsFC = {pointsFC.data(), 3, 1};
  in.pointsFCRho = {rho.data(), 3, 3};
  in.pointsM = {pointsM.data(), 3, m};
  in.pointsMRho = {pointsMRho.data(), 3, 3 * m};
  in.wM = {wM.data(), 1, m};
  in.ttIS.rows = in.ttJS.rows = in.ttSS.rows = 1;
  in.ttRS.rows = 9;
  hyb::MetalGeom geom;
  const hyb::Status s = hyb::buildMetalGeom(in, geom);
  ASSERT_FALSE(s.isOk());
  EXPECT_TRUE(startsWith(s.message(), "geom.OrderM = 46340 asks for two OrderM x OrderM"))
      << s.message();
  EXPECT_TRUE(geom.pairWorkRe.empty());
}

} // namespace
