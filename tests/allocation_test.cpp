// Checks that a moment matrix too large for the address space is refused with a message giving N
// and its size, without aborting, and that a small one can be allocated afterwards.
#include "moment_matrix.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

namespace {

TEST(MomentMatrixAllocation, ImpossibleOrdersAreRefusedWithTheirSize) {
  struct Case {
    std::size_t n;
    const char* text;
  };
  // 16 N^2 bytes: 256 TB (beyond a 48-bit address space), and an N whose size overflows size_t.
  const Case cases[] = {{4000000, "cannot allocate the moment matrix for N = 4000000 unknowns"},
                        {std::numeric_limits<std::size_t>::max() / 2,
                         "cannot allocate the moment matrix for N = 9223372036854775807"}};
  for (const Case& c : cases) {
    hyb::MomentMatrix z;
    const hyb::Status s = z.allocate(c.n);
    ASSERT_FALSE(s.isOk()) << c.n;
    EXPECT_EQ(s.message().rfind(c.text, 0), 0u) << s.message();
    EXPECT_EQ(z.order(), 0u);
    EXPECT_EQ(z.data(), nullptr);
  }
  hyb::MomentMatrix z;
  ASSERT_TRUE(z.allocate(3).isOk());
  EXPECT_EQ(z.order(), 3u);
  for (std::size_t i = 0; i < 18; ++i)
    EXPECT_EQ(z.data()[i], 0.0);
}

} // namespace
