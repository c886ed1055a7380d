// Statistics from hand-built game records: totals, pairs, intervals, rounding,
// likelihood of superiority and ratings against independently computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/verdict/statistics.h"
#include "tests/host/game_result_support.h"

namespace morvak::host {
namespace {

using morvak::testing::Game;

TEST(HostStatistics, ThreeProgramsWithDrawsSharedRanksAndFaults) {
  Totals totals = NewTotals({"a", "b", "c"}, 3);
  AddGame(totals, Game(1, 1, {0, 1, 2}, {1, 1, 3}));  // a and b share the top: a draw each
  GameResult second = Game(2, 1, {1, 2, 0}, {1, 2, 3});
  second.seats[1].faults.timeLimit = 1;
  second.seats[1].faults.illegalLine = 2;
  second.seats[1].slowestTurn = 0.9;
  AddGame(totals, second);
  AddGame(totals, Game(3, 1, {2, 0, 1}, {2, 1, 2}));  // b and c share second place

  struct {
    long wins, draws, losses;
    double rankSum;
  } expected[] = {{1, 1, 1, 5}, {1, 1, 1, 4}, {0, 0, 3, 7}};
  for (std::size_t p = 0; p < 3; ++p) {
    const ProgramTotals& program = totals.programs[p];
    EXPECT_EQ(program.games, 3) << p;
    EXPECT_EQ(program.wins, expected[p].wins) << p;
    EXPECT_EQ(program.draws, expected[p].draws) << p;
    EXPECT_EQ(program.losses, expected[p].losses) << p;
    EXPECT_DOUBLE_EQ(program.rankSum, expected[p].rankSum) << p;
  }
  EXPECT_EQ(totals.programs[2].faults.timeLimit, 1);
  EXPECT_EQ(totals.programs[2].faults.illegalLine, 2);
  EXPECT_DOUBLE_EQ(totals.programs[2].slowestTurn, 0.9);
  // Row against column, over the games both played.
  struct {
    int row, column;
    long wins, draws;
  } pairs[] = {{0, 1, 1, 1}, {0, 2, 2, 0}, {1, 2, 2, 1}, {2, 1, 0, 1}, {1, 0, 1, 1}};
  for (const auto& pair : pairs) {
    const PairTotals& got =
        totals.pairs[static_cast<std::size_t>(pair.row)][static_cast<std::size_t>(pair.column)];
    EXPECT_EQ(got.games, 3);
    EXPECT_EQ(got.wins, pair.wins) << pair.row << " " << pair.column;
    EXPECT_EQ(got.draws, pair.draws) << pair.row << " " << pair.column;
  }
  std::string text = SummaryText(totals);
  EXPECT_NE(text.find("score against"), std::string::npos) << text;
  EXPECT_NE(text.find("0.833"), std::string::npos) << text;  // b against c: (2 + 1/2) / 3
  EXPECT_NE(text.find("rating"), std::string::npos) << text;
  EXPECT_NE(text.find("anchor"), std::string::npos) << text;
}

TEST(HostStatistics, PairsOfTwoProgramsFormThePentanomial) {
  Totals totals = NewTotals({"a", "b"}, 2);
  AddGame(totals, Game(1, 1, {0, 1}, {1, 2}));  // set 1: a wins both
  AddGame(totals, Game(3, 2, {0, 1}, {1, 1}));  // set 2: a draw ...
  AddGame(totals, Game(2, 1, {1, 0}, {2, 1}));
  EXPECT_EQ(totals.pentanomial, (Pentanomial{0, 0, 0, 0, 1}));
  AddGame(totals, Game(4, 2, {1, 0}, {1, 2}));  // ... and a loss: half a point in the pair
  EXPECT_EQ(totals.pentanomial, (Pentanomial{0, 1, 0, 0, 1}));
  EXPECT_TRUE(totals.openSets.empty());
  EXPECT_EQ(totals.programs[0].wins, 2);
  EXPECT_EQ(totals.programs[0].draws, 1);
  EXPECT_EQ(totals.programs[1].losses, 2);
  std::string text = SummaryText(totals);
  EXPECT_NE(text.find("wins 2, draws 1, losses 1"), std::string::npos) << text;
  EXPECT_NE(text.find("(0, 1/2, 1, 3/2, 2): 0 1 0 0 1"), std::string::npos) << text;
  EXPECT_NE(text.find("likelihood of superiority"), std::string::npos) << text;
}

TEST(HostStatistics, IntervalsKnownValuesAndHonestAtTheEnds) {
  // Published Wilson intervals: 50 of 100, 10 of 10, 0 of 10.
  Interval half = WilsonInterval(0.5, 100);
  EXPECT_NEAR(half.low, 0.4038, 1e-4);
  EXPECT_NEAR(half.high, 0.5962, 1e-4);
  Interval all = WilsonInterval(1, 10);
  EXPECT_NEAR(all.low, 0.7225, 1e-4);
  EXPECT_DOUBLE_EQ(all.high, 1);
  Interval none = WilsonInterval(0, 10);
  EXPECT_DOUBLE_EQ(none.low, 0);
  EXPECT_NEAR(none.high, 0.2775, 1e-4);

  EXPECT_NEAR(EloOfScore(0.75), 400 * std::log10(3.0), 1e-9);
  EXPECT_NEAR(ScoreOfElo(-100), 1 / (1 + std::pow(10.0, 0.25)), 1e-12);

  // Pairs 0, 1/2, 1, 3/2, 2 points: 5, 10, 20, 10, 5; mean 1/2 a game, variance
  // of a pair's mean 0.075: the interval is about 1.96 sqrt(0.075 / 50) each side.
  PairedElo spread = EloOfPairs({5, 10, 20, 10, 5});
  EXPECT_EQ(spread.pairs, 50);
  EXPECT_DOUBLE_EQ(spread.score, 0.5);
  EXPECT_NEAR(spread.elo, 0, 1e-9);
  const double normalHalf = 1.96 * std::sqrt(0.075 / 50);
  EXPECT_NEAR(spread.scoreInterval.high - 0.5, normalHalf, 0.02 * normalHalf);
  EXPECT_NEAR(0.5 - spread.scoreInterval.low, normalHalf, 0.02 * normalHalf);

  // Every pair won outright: +inf, and a lower bound from 20 games won, not 0 wide.
  PairedElo sweep = EloOfPairs({0, 0, 0, 0, 10});
  EXPECT_TRUE(std::isinf(sweep.elo) && sweep.elo > 0);
  EXPECT_NEAR(sweep.scoreInterval.low, 20 / (20 + 1.959964 * 1.959964), 1e-5);
  EXPECT_LT(sweep.eloLow, 300);
  PairedElo lost = EloOfPairs({10, 0, 0, 0, 0});
  EXPECT_TRUE(std::isinf(lost.elo) && lost.elo < 0);
  EXPECT_GT(lost.scoreInterval.high, 0.1);
  // Every pair split one each: no spread seen, still an interval of two games a pair.
  PairedElo split = EloOfPairs({0, 0, 10, 0, 0});
  EXPECT_GT(split.scoreInterval.high - split.scoreInterval.low, 0.3);
}

TEST(HostStatistics, NumbersRoundHalfAwayFromZeroOnTheirDecimal) {
  // Scores as the tables compute them, exact halves in decimal whichever side
  // of the half their double lies (0.1575 just above, 0.4755 just below).
  struct {
    double value;
    int digits;
    bool sign;
    const char* text;
  } cases[] = {
      {63.0 / 400, 3, false, "0.158"},
      {1902.0 / 4000, 3, false, "0.476"},
      {0.0005, 3, false, "0.001"},
      {-63.0 / 400, 3, false, "-0.158"},
      {0.9995, 3, false, "1.000"},
      {9.995, 2, false, "10.00"},
      {2.5, 0, false, "3"},
      {12.25, 1, true, "+12.3"},
      {-12.25, 1, true, "-12.3"},
      {0.125, 2, false, "0.13"},
      {0.15749999, 3, false, "0.157"},
      {1.0 / 3, 3, false, "0.333"},
      {-0.00004, 1, true, "+0.0"},
      {-0.04, 1, false, "0.0"},
      {0, 2, false, "0.00"},
      {1e20, 1, false, "100000000000000000000.0"},
      {-std::numeric_limits<double>::infinity(), 1, true, "-inf"},
      {38.4, 1, true, "+38.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fixed(c.value, c.digits, c.sign), c.text) << c.value << " " << c.digits;
  }
}

TEST(HostStatistics, LikelihoodOfSuperiorityComesFromThePairs) {
  // LOS = Phi((mean - 1/2) / (sd / sqrt(N))) over the pairs' points, the model
  // behind the Elo interval, worked by hand.
  struct {
    Pentanomial counts;
    double los;
  } cases[] = {
      // 90 pairs split, 10 won twice: mean 0.55, sd 0.15, z = 0.05 / 0.015 = 10/3.
      {{0, 0, 90, 0, 10}, 0.5 * (1 + std::erf(10.0 / 3 / std::sqrt(2.0)))},
      {{0, 0, 10, 0, 0}, 0.5},  // even, and no spread
      {{0, 0, 0, 0, 4}, 1},     // all won: no spread, and above 1/2
      {{3, 0, 0, 0, 0}, 0},
      // 10 pairs of 1/2 point and 10 of 3/2: mean 1/2, whatever the spread.
      {{0, 10, 0, 10, 0}, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(EloOfPairs(c.counts).los, c.los, 1e-9) << c.counts[2];
  }
  EXPECT_GT(EloOfPairs({0, 0, 90, 0, 10}).los, 0.999);
  // The same games counted one by one (W 100, L 90) gave 92.1% before: the pairs say more.
  Totals totals = NewTotals({"a", "b"}, 2);
  for (int pair = 0; pair < 100; ++pair) {
    const int set = pair + 1;
    AddGame(totals, Game(2 * pair + 1, set, {0, 1}, {1, 2}));
    AddGame(totals, Game(2 * pair + 2, set, {1, 0},
                         pair < 90 ? std::vector<int>{1, 2} : std::vector<int>{2, 1}));
  }
  EXPECT_EQ(totals.pentanomial, (Pentanomial{0, 0, 90, 0, 10}));
  std::string text = SummaryText(totals);
  EXPECT_NE(text.find("likelihood of superiority 99.96% (from the pairs)"), std::string::npos)
      << text;
}

TEST(HostStatistics, OnlyWholeSetsArePairs) {
  // A single game is a set of one: no pair, no Elo, no likelihood.
  Totals single = NewTotals({"a", "b"}, 1);
  AddGame(single, Game(1, 1, {0, 1}, {1, 2}));
  EXPECT_EQ(single.pentanomial, (Pentanomial{}));
  EXPECT_EQ(single.wholeSets, 1);
  std::string text = SummaryText(single);
  EXPECT_NE(text.find("2): 0 0 0 0 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Elo and likelihood of superiority: no pair of games finished"),
            std::string::npos)
      << text;
  // Half a pair is no pair either, and the sets count only whole ones.
  Totals half = NewTotals({"a", "b"}, 2);
  AddGame(half, Game(1, 1, {0, 1}, {1, 2}));
  AddGame(half, Game(3, 2, {0, 1}, {1, 2}));
  AddGame(half, Game(4, 2, {1, 0}, {2, 1}));
  EXPECT_EQ(half.pentanomial, (Pentanomial{0, 0, 0, 0, 1}));
  EXPECT_EQ(half.wholeSets, 1);
  const std::string summary = TournamentText(half, 6, 6, "", "", 2);
  EXPECT_EQ(summary.rfind("3 games in 1 whole set of 2 and 1 game of a set not whole, each set "
                          "one start played from every seat (6 planned)\n2 games cut short by "
                          "the stop, not counted\n\n",
                          0),
            0u)
      << summary;
  // Every game lost: the interval's lower end is -inf, not a rounding's finite value.
  PairedElo lost = EloOfPairs({20, 0, 0, 0, 0});
  EXPECT_TRUE(std::isinf(lost.eloLow) && lost.eloLow < 0);
  EXPECT_DOUBLE_EQ(WilsonInterval(0, 40).low, 0);
  EXPECT_DOUBLE_EQ(WilsonInterval(1, 40).high, 1);
  Totals lostAll = NewTotals({"a", "b"}, 2);
  for (int set = 1; set <= 20; ++set) {
    AddGame(lostAll, Game(2 * set - 1, set, {0, 1}, {2, 1}));
    AddGame(lostAll, Game(2 * set, set, {1, 0}, {1, 2}));
  }
  text = SummaryText(lostAll);
  EXPECT_NE(text.find("Elo -inf, 95% interval -inf to "), std::string::npos) << text;
}

TEST(HostStatistics, RatingsOfTwoProgramsHaveTheClosedForm) {
  Totals totals = NewTotals({"a", "b"}, 2);
  totals.pairs[0][1] = {10, 7, 0};
  totals.pairs[1][0] = {10, 3, 0};
  Ratings ratings = FitRatings(totals);
  // With the virtual draw: b scores 3.5 of 11 against a.
  const double p = 3.5 / 11;
  EXPECT_DOUBLE_EQ(ratings.elo[0], 0);
  EXPECT_NEAR(ratings.elo[1], 400 * std::log10(p / (1 - p)), 1e-6);
  EXPECT_NEAR(ratings.halfWidth[1],
              1.959964 * std::sqrt(1 / (11 * p * (1 - p))) * 400 / std::log(10.0), 1e-3);
}

TEST(HostStatistics, RatingsOfManySeatsTakeTheVarianceClusteredBySet) {
  // Two sets of two three-seat games, their games interleaved: set 1 a > b > c
  // twice, set 2 c > b > a twice. Every pair scores 2 of 4 (3 of 6 with the
  // virtual draw), so the fit is 0 everywhere, every chance 1/2, and the
  // information over b and c is [[5/2, -5/4], [-5/4, 5/2]], its inverse
  // [[8/15, 4/15], [4/15, 8/15]]. Each set's gradient: b 0 (it beats one and
  // loses to one in every game), c -2 in set 1 and +2 in set 2; with the
  // factor 2 / (2 - 1), M = [[0, 0], [0, 16]], and H^-1 M H^-1 gives b
  // 16 (4/15)^2 = 256/225 and c 16 (8/15)^2 = 1024/225, both above the model's
  // 8/15. Clustered by game instead, c's would be half that.
  Totals totals = NewTotals({"a", "b", "c"}, 2);
  AddGame(totals, Game(1, 1, {0, 1, 2}, {1, 2, 3}));
  AddGame(totals, Game(3, 2, {0, 1, 2}, {3, 2, 1}));
  AddGame(totals, Game(2, 1, {1, 2, 0}, {2, 3, 1}));
  AddGame(totals, Game(4, 2, {1, 2, 0}, {2, 1, 3}));
  const double eloPerNat = 400 / std::log(10.0), z = 1.959963984540054;
  Ratings ratings = FitRatings(totals);
  EXPECT_NEAR(ratings.elo[1], 0, 1e-9);
  EXPECT_NEAR(ratings.elo[2], 0, 1e-9);
  EXPECT_NEAR(ratings.halfWidth[1], z * 16.0 / 15 * eloPerNat, 1e-9);
  EXPECT_NEAR(ratings.halfWidth[2], z * 32.0 / 15 * eloPerNat, 1e-9);

  // Sets still open count as they are: the same table, the last game missing,
  // leaves set 2 one game, c +1 and b 0 there; the fit moves off 0, so only
  // the ordering is hand-checked: c's interval still wider than the model's.
  Totals open = NewTotals({"a", "b", "c"}, 2);
  AddGame(open, Game(1, 1, {0, 1, 2}, {1, 2, 3}));
  AddGame(open, Game(3, 2, {0, 1, 2}, {3, 2, 1}));
  AddGame(open, Game(2, 1, {1, 2, 0}, {2, 3, 1}));
  Totals model = open;
  model.openClusters.clear();
  EXPECT_GT(FitRatings(open).halfWidth[2], FitRatings(model).halfWidth[2] * 1.2);

  // Where the sets say less than the model (each the same, their gradient
  // only the virtual draws'), the model's interval stands.
  Totals alike = NewTotals({"a", "b", "c"}, 1);
  for (int set = 1; set <= 10; ++set) AddGame(alike, Game(set, set, {0, 1, 2}, {1, 2, 3}));
  Totals alikeModel = alike;
  alikeModel.clusterMoments = {};
  const Ratings got = FitRatings(alike), want = FitRatings(alikeModel);
  EXPECT_DOUBLE_EQ(got.halfWidth[1], want.halfWidth[1]);
  EXPECT_DOUBLE_EQ(got.halfWidth[2], want.halfWidth[2]);

  // Two-seat games, as a round-robin plays them, keep the model's variance.
  Totals pairs = NewTotals({"a", "b", "c"}, 2, Pairing::kRoundRobin);
  AddGame(pairs, Game(1, 1, {0, 1}, {1, 2}));
  AddGame(pairs, Game(2, 1, {1, 0}, {1, 2}));
  EXPECT_TRUE(pairs.clusterMoments.gamesGames.empty() && pairs.openClusters.empty());
}

}  // namespace
}  // namespace morvak::host
