// The SPRT against independently computed values, and its verdicts on
// simulated programs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "host/verdict/sprt.h"
#include "host/verdict/statistics.h"

namespace morvak::host {
namespace {

TEST(HostSprt, LlrMatchesAnIndependentSolutionAndTheNormalApproximation) {
  // Values from a separate Newton solution of the same constrained maximum
  // likelihood, elo0 0 and elo1 10.
  struct {
    Pentanomial counts;
    double llr;
  } cases[] = {{{50, 200, 300, 250, 100}, 6.184103},
               {{10, 60, 130, 70, 12}, 0.438355},
               {{3, 30, 80, 28, 2}, -0.853790}};
  for (const auto& c : cases) {
    double llr = SprtLlr(c.counts, 0, 10);
    EXPECT_NEAR(llr, c.llr, 1e-5);
    // The normal approximation: N (s1 - s0) (2 mean - s0 - s1) / (2 variance).
    double n = 0, mean = 0, variance = 0;
    for (std::size_t k = 0; k < 5; ++k) n += static_cast<double>(c.counts[k]);
    for (std::size_t k = 0; k < 5; ++k) {
      mean += static_cast<double>(c.counts[k]) * (static_cast<double>(k) / 4.0) / n;
    }
    for (std::size_t k = 0; k < 5; ++k) {
      const double points = static_cast<double>(k) / 4.0;
      variance += static_cast<double>(c.counts[k]) * (points - mean) * (points - mean) / n;
    }
    double s0 = 0.5, s1 = 1 / (1 + std::pow(10.0, -10 / 400.0));
    double approximate = n * (s1 - s0) * (2 * mean - s0 - s1) / (2 * variance);
    EXPECT_NEAR(llr, approximate, 0.02 * std::abs(approximate));
  }
  EXPECT_DOUBLE_EQ(SprtLlr({0, 0, 0, 0, 0}, 0, 10), 0);
  SprtSettings settings;
  EXPECT_NEAR(settings.Upper(), std::log(0.95 / 0.05), 1e-12);
  EXPECT_NEAR(settings.Lower(), std::log(0.05 / 0.95), 1e-12);
}

// Plays pairs of independent games, each won with probability `win`, drawn
// with `draw`, until the SPRT (elo0 0, elo1 10) decides or `most` pairs are
// played: +1 for H1, -1 for H0, 0 for no verdict.
int Sequential(std::mt19937_64& random, double win, double draw, int most) {
  SprtSettings sprt;
  Pentanomial counts{};
  std::uniform_real_distribution<double> uniform(0, 1);
  for (int pair = 0; pair < most; ++pair) {
    int half = 0;
    for (int game = 0; game < 2; ++game) {
      double u = uniform(random);
      half += u < win ? 2 : u < win + draw ? 1 : 0;
    }
    ++counts[static_cast<std::size_t>(half)];
    double llr = SprtLlr(counts, 0, 10);
    if (llr >= sprt.Upper()) return 1;
    if (llr <= sprt.Lower()) return -1;
  }
  return 0;
}

TEST(HostSprt, AcceptsAStrongerProgramAndNotAnEqualOne) {
  std::mt19937_64 random(20261222);
  int accepted = 0;
  for (int run = 0; run < 10; ++run) accepted += Sequential(random, 0.60, 0.05, 4000) == 1;
  EXPECT_EQ(accepted, 10);  // about +75 Elo
  int falseAccepted = 0, rejected = 0;
  for (int run = 0; run < 40; ++run) {
    int verdict = Sequential(random, 0.45, 0.10, 100000);
    falseAccepted += verdict == 1;
    rejected += verdict == -1;
  }
  EXPECT_LE(falseAccepted, 6);              // alpha is 5%: about 2 of 40 expected
  EXPECT_EQ(falseAccepted + rejected, 40);  // an SPRT ends
}

}  // namespace
}  // namespace morvak::host
