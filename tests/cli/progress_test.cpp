// Checks the progress lines of a long stage when stdout is not a terminal (a log, a pipe): a line
// at each tenth of the work, none repeated, none before the stage has run for the delay, none
// with --quiet. Fails on a missing, repeated or early line.
#include "progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string linesFor(bool quiet, double delay, const std::vector<double>& shares) {
  ::testing::internal::CaptureStdout();
  {
    hyb::cli::Progress p(quiet, delay);
    p.stage("factorisation", "N = 10");
    for (double s : shares)
      p.fraction(s);
    p.step("body block");
    p.end();
  }
  return ::testing::internal::GetCapturedStdout();
}

TEST(Progress, TenthsOfAStageOnePerLine) {
  const std::string out = linesFor(false, 0, {0.05, 0.12, 0.15, 0.31, 0.2, 0.99, 1.0, 1.0});
  EXPECT_EQ(out, "  factorisation  N = 10\n"
                 "  factorisation   10 %\n"
                 "  factorisation   30 %\n"
                 "  factorisation   90 %\n"
                 "  factorisation  100 %\n"
                 "                 body block\n");
}

TEST(Progress, ShortStagesAndQuietRunsPrintNoShares) {
  EXPECT_EQ(linesFor(false, 60, {0.5, 1.0}),
            "  factorisation  N = 10\n                 body block\n");
  EXPECT_EQ(linesFor(true, 0, {0.5, 1.0}), "");
}

} // namespace
