// The host's verdicts in-process: statistics from hand-built game records,
// the SPRT against independently computed values, names made safe for a
// terminal, the command line and malformed replays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/records/tournament_page.h"
#include "host/records/viewer.h"
#include "host/text/terminal_text.h"
#include "host/tournament/tournament.h"
#include "host/verdict/statistics.h"

namespace morvak::host {
namespace {

// A game record: seat i played program programs[i] and finished at ranks[i].
GameResult Game(int number, int set, const std::vector<int>& programs,
                const std::vector<int>& ranks) {
  GameResult game;
  game.game = number;
  game.set = set;
  game.turns = 10;
  for (std::size_t seat = 0; seat < programs.size(); ++seat) {
    SeatResult entry;
    entry.seat = static_cast<int>(seat);
    entry.program = programs[seat];
    entry.rank = ranks[seat];
    entry.cells = 10 * static_cast<int>(seat + 1);
    entry.turns = 5;
    entry.turnSeconds = 0.005;
    entry.slowestTurn = 0.002;
    game.seats.push_back(entry);
  }
  return game;
}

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

// The data a report page embeds, read back from the page.
nlohmann::json PageData(const std::string& page) {
  const std::string head = "const data = ";
  const std::size_t at = page.find(head) + head.size();
  return nlohmann::json::parse(page.substr(at, page.find(";\n", at) - at));
}

TEST(HostReportPage, HoldsBoundedDataAndOnlyPlainLinks) {
  // Many games of two programs, every one with a replay; one of them named by
  // a stream from elsewhere as a script.
  TournamentPageRecorder recorder(2, std::nullopt);
  Totals totals = NewTotals({"a", "b"}, 2);
  const int games = 5000;
  for (int number = 1; number <= games; ++number) {
    GameResult game = Game(number, (number + 1) / 2, {(number + 1) % 2, number % 2},
                           number % 3 == 0 ? std::vector<int>{2, 1} : std::vector<int>{1, 2});
    game.seats[0].slowestTurn = 0.001 * (number % 997);
    game.replayFile =
        number == 7 ? "javascript:alert(1)" : "out/r-g" + std::to_string(number) + ".json";
    recorder.Add(game, AddGame(totals, game));
  }
  const nlohmann::json data =
      PageData(recorder.Page(totals, {"t", {}, "", games, false}, "out/report.html"));
  // The series thinned, never over its bound, and ending at the last game.
  EXPECT_LE(data["series"].size(), 401u);
  EXPECT_GE(data["series"].size(), 200u);
  EXPECT_EQ(data["series"].back()[0].get<long>(), games);
  // Its last point is the program's score over the games so far.
  const double last = data["series"].back()[1][0].get<double>();
  EXPECT_NEAR(last, std::stod(data["programs"][0]["score"].get<std::string>()), 0.01);
  // The ten slowest turns, slowest first: 996 ms, seen in five games.
  ASSERT_EQ(data["slowest"].size(), 10u);
  EXPECT_EQ(data["slowest"][0]["ms"], "996.00");
  for (std::size_t i = 1; i < 10; ++i) {
    EXPECT_GE(std::stod(data["slowest"][i - 1]["ms"].get<std::string>()),
              std::stod(data["slowest"][i]["ms"].get<std::string>()));
  }
  // A thousand links, relative to the page's folder; the script and the rest left out.
  ASSERT_EQ(data["replays"].size(), 999u);
  EXPECT_EQ(data["replays"][0]["replay"], "r-g1.json");
  EXPECT_EQ(data["replaysLeftOut"], games - 999);
  for (const auto& link : data["replays"]) {
    EXPECT_EQ(link["replay"].get<std::string>().find(':'), std::string::npos) << link.dump();
  }
  // No '<' in the page's data: it cannot end the script element.
  const std::string page =
      recorder.Page(totals, {"</script><b>x", {}, "", games, false}, "report.html");
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  EXPECT_EQ(PageData(page)["title"], "</script><b>x");
}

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

TEST(HostTerminalText, KeepsPrintableUtf8AndNothingThatDrivesATerminal) {
  struct {
    std::string in, out;
  } cases[] = {
      {"morvak simple", "morvak simple"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},  // é and an emoji
      {"a\x1b[2Jb", "a?[2Jb"},
      {"a\x9b"
       "31m",
       "a?31m"},  // a raw C1 CSI byte
      {"a\xc2\x9b"
       "31m",
       "a?31m"},  // U+009B encoded
      {"a\xe2\x80\xae"
       "gpj.exe",
       "a?gpj.exe"},                         // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", "?x?"},  // isolates
      {"\xe2\x80\x8f", "?"},                 // right-to-left mark
      {"\xff\xfe", "??"},
      {"\xc0\xaf", "??"},       // overlong '/'
      {"\xed\xa0\x80", "???"},  // a surrogate
      {"\xe2\x82", "??"},       // cut short
      {"tab\tdel\x7f", "tab?del?"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in;
  EXPECT_EQ(CutUtf8("\xc3\xa9\xc3\xa9\xc3\xa9", 5), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(Shorten("abcdefghij", 5), "abcd…");
  EXPECT_EQ(Shorten("\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9\xc3\xa9");
  EXPECT_EQ(Shorten("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9…");
  EXPECT_EQ(Columns("\xc3\xa9…"), 2u);
}

TEST(HostTerminalText, TablesHaveNoLengthLimit) {
  std::string huge(1100, 'p');
  std::string table = LayTable({{"program", "games"}, {huge, "12"}, {"x", "3"}}, {true, false});
  EXPECT_NE(table.find(huge + "     12\n"), std::string::npos);
  EXPECT_NE(table.find("\nx" + std::string(1105, ' ') + "3\n"), std::string::npos);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
  Totals totals = NewTotals({huge, "b"}, 2);
  AddGame(totals, Game(1, 1, {0, 1}, {1, 2}));
  std::string summary = SummaryText(totals);
  EXPECT_NE(summary.find(std::string(39, 'p') + "…"), std::string::npos);
  EXPECT_NE(summary.find("1.000   0.207-1.000"), std::string::npos) << summary;
}

HostOptions Parse(std::vector<std::string> arguments, std::string* error) {
  HostOptions options;
  EXPECT_TRUE(ParseCommandLine(arguments, &options, error)) << *error;
  return options;
}

TEST(HostCommandLine, NumbersAreParsedStrictly) {
  struct {
    std::vector<std::string> arguments;
    std::string message;
  } refused[] = {
      {{"--turn-time", "nan"}, "--turn-time nan: not a finite number"},
      {{"--turn-time", "inf"}, "not a finite number"},
      {{"--turn-time", "0x10"}, "not a finite number"},
      {{"--turn-time", "0"}, "out of range"},
      {{"--seed", "-1"}, "--seed -1: not a whole number from 0 to 18446744073709551615"},
      {{"--seed", "99999999999999999999999"}, "not a whole number from 0"},
      {{"--seed", ""}, "not a whole number"},
      {{"--size", "21.5"}, "--size 21.5: not a whole number (2 to 101)"},
      {{"--size", "102"}, "--size 102: out of range (2 to 101)"},
      {{"--size", "99999999999999999999"}, "out of range"},
      {{"--games", "0"}, "--games 0: out of range"},
      {{"--rounds", "x"}, "--rounds x: not a whole number"},
      {{"--sprt", "elo0=0"}, "elo0=E0 and elo1=E1 are both needed"},
      {{"--sprt", "elo0=5", "elo1=0"}, "elo1 must be above elo0"},
      {{"--sprt", "elo0=0", "elo1=5", "alpha=0.7"}, "alpha and beta"},
      {{"--sprt", "elo0=nan", "elo1=5"}, "not a finite number"},
      {{"--sprt", "depth=3"}, "expected elo0=E0"},
      {{"--bogus"}, "--bogus: unknown option"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"--replay", ""}, "an empty path"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"./a", "./b"});
    HostOptions options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(arguments, &options, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  HostOptions options;
  std::string error;
  EXPECT_FALSE(
      ParseCommandLine({"--sprt", "elo0=0", "elo1=5", "./a", "./b", "./c"}, &options, &error));
  EXPECT_NE(error.find("needs exactly two programs"), std::string::npos) << error;
  EXPECT_FALSE(ParseCommandLine({"./a", "./b", "--name", "x"}, &options, &error));
  EXPECT_NE(error.find("no PROGRAM follows"), std::string::npos) << error;
  EXPECT_FALSE(ParseCommandLine({"./a", "--size"}, &options, &error));
  EXPECT_NE(error.find("a value is needed"), std::string::npos) << error;
}

TEST(HostCommandLine, AcceptsLabelsSprtAndBothOptionForms) {
  std::string error;
  HostOptions options = Parse({"--seed", "18446744073709551615", "--turn-time=0.25", "--name",
                               "mine", "./a", "--", "--odd-program"},
                              &error);
  EXPECT_TRUE(options.seedGiven);
  EXPECT_EQ(options.tournament.match.seed, 18446744073709551615ULL);
  EXPECT_DOUBLE_EQ(options.tournament.match.turnSeconds, 0.25);
  EXPECT_EQ(options.commands, (std::vector<std::string>{"./a", "--odd-program"}));
  EXPECT_EQ(options.tournament.labels, (std::vector<std::string>{"mine", ""}));

  options = Parse({"--sprt", "elo0=0", "elo1=5", "beta=0.1", "./a", "./b"}, &error);
  EXPECT_TRUE(options.tournament.sprt.on);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.elo1, 5);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.alpha, 0.05);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.beta, 0.1);
  EXPECT_EQ(options.commands.size(), 2u);
  options = Parse({"--sprt=elo0=-2 elo1=3 alpha=0.1", "./a", "./b"}, &error);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.elo0, -2);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.alpha, 0.1);
  EXPECT_FALSE(options.seedGiven);
}

TEST(HostCommandLine, DefaultsComeWithTheParse) {
  std::string error;
  const HostOptions options = Parse({"./a", "./b"}, &error);
  const MatchOptions& match = options.tournament.match;
  EXPECT_EQ(match.size, 21);
  EXPECT_EQ(match.rounds, 200);
  EXPECT_EQ(match.maxFaults, 3);
  EXPECT_DOUBLE_EQ(match.turnSeconds, 2);
  EXPECT_EQ(options.tournament.games, 1);
  EXPECT_EQ(options.sandbox.memoryBytes, 1ULL << 30);
  EXPECT_EQ(options.sandbox.scratchBytes, 64ULL << 20);
  // The help states the same defaults and ranges.
  const std::string help = HelpText();
  EXPECT_NE(help.find("board side, 2 to 101 (default 21)"), std::string::npos) << help;
  EXPECT_NE(help.find("16M to 1024G (default 1G; see docs/containment.md)"), std::string::npos)
      << help;
}

TEST(HostCommandLine, MergeAndCheckTakeValuesAsTheMainCommandDoes) {
  // --sprt's words in every spelling the main command takes, each giving elo0 -2, elo1 3.
  const std::vector<std::vector<std::string>> spellings = {
      {"--sprt", "elo0=-2", "elo1=3"},
      {"--sprt=elo0=-2", "elo1=3"},
      {"--sprt", "elo0=-2 elo1=3"},
      {"--sprt=elo0=-2 elo1=3"},
  };
  for (const std::vector<std::string>& words : spellings) {
    std::vector<std::string> merge = words;
    merge.push_back("r.jsonl");
    MergeOptions options;
    std::string error;
    ASSERT_TRUE(ParseMergeCommandLine(merge, &options, &error)) << words[0] << ": " << error;
    EXPECT_TRUE(options.sprt.on);
    EXPECT_DOUBLE_EQ(options.sprt.elo0, -2);
    EXPECT_DOUBLE_EQ(options.sprt.elo1, 3);
    EXPECT_EQ(options.paths, (std::vector<std::string>{"r.jsonl"}));
    std::vector<std::string> play = words;
    play.insert(play.end(), {"./a", "./b"});
    EXPECT_DOUBLE_EQ(Parse(play, &error).tournament.sprt.elo0, -2) << words[0];
  }
  struct {
    std::vector<std::string> arguments;
    double seconds;  // or -1: refused
  } checks[] = {
      {{"./a"}, 2},
      {{"--turn-time", "0.5", "./a"}, 0.5},
      {{"--turn-time=0.5", "--save=dir", "./a"}, 0.5},
      {{"--turn-time=0", "./a"}, -1},
      {{"--turn-time", "./a"}, -1},
      {{"--sandbox=yes", "./a"}, -1},
  };
  for (const auto& c : checks) {
    CheckCommandLine options;
    std::string error;
    const bool parsed = ParseCheckCommandLine(c.arguments, &options, &error);
    EXPECT_EQ(parsed, c.seconds >= 0) << c.arguments[0] << ": " << error;
    if (!parsed) continue;
    EXPECT_DOUBLE_EQ(options.check.turnSeconds, c.seconds);
    EXPECT_EQ(options.command, "./a");
    EXPECT_EQ(options.sandbox.memoryBytes, 1ULL << 30);
  }
}

TEST(HostViewer, RefusesMalformedReplaysWithOneLine) {
  using nlohmann::ordered_json;
  const ordered_json good = ordered_json::parse(R"({
    "size": 2, "seed": 1, "rounds": 3,
    "seats": [{"name": "a", "command": "./a"}, {"name": "b", "command": "./b"}],
    "start": ["N0 .", ". N1"],
    "turns": [{"round": 1, "seat": 0, "moves": [[1, 0, 1]], "fault": null, "board": ["N0 N0", ". N1"]}],
    "standings": [{"seat": 0, "rank": 1, "cells": 2, "faults": 0, "status": "in"}]})");
  std::string page, error;
  ASSERT_TRUE(ViewerPage(good, &page, &error)) << error;
  EXPECT_NE(page.find("<!DOCTYPE html>"), std::string::npos);
  struct {
    const char* change;  // a JSON merge patch on the good replay
    const char* message;
  } cases[] = {
      {R"({"size": null})", "has no \"size\""},
      {R"({"size": "2"})", "\"size\" is not a whole number"},
      {R"({"size": 2.5})", "not a whole number"},
      {R"({"size": 1e30})", "not a whole number"},
      {R"({"size": 0})", "out of range"},
      {R"({"size": 18446744073709551615})", "out of range"},
      {R"({"seats": {}})", "\"seats\" is not a list"},
      {R"({"seats": []})", "1 to 10 seats"},
      {R"({"seats": [1, 2]})", "seat 0 is not an object"},
      {R"({"seats": [{"name": 3}, {}]})", "seat 0 \"name\" is not a string"},
      {R"({"start": ["N0 ."]})", "\"start\" is not a list of 2 rows"},
      {R"({"start": ["N0 . .", ". N1"]})", "has 3 cells, not 2"},
      {R"({"start": ["N7 .", ". N1"]})", "not a cell of one of the seats"},
      {R"({"start": [3, ". N1"]})", "row 0 is not a string"},
      {R"({"turns": [{}]})", "turn 1 has no \"round\""},
      {R"({"turns": [{"seat": 0}]})", "turn 1 has no \"round\""},
      {R"({"turns": [{"round": 1, "seat": 5, "moves": [], "fault": null, "board": []}]})",
       "turn 1 \"seat\" is out of range"},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [[1, 0]], "fault": null, "board": []}]})",
       "not [x, y, amount]"},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [[9, 0, 1]], "fault": null, "board": []}]})",
       "move x is out of range"},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [], "fault": "x", "board": []}]})",
       "neither null nor an object"},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [], "fault": {}, "board": []}]})",
       "has no \"kind\""},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [], "fault": null}]})",
       "turn 1 has no \"board\""},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [], "fault": null, "board": ["x", "y"]}]})",
       "not a cell"},
      {R"({"turns": 7})", "\"turns\" is not a list"},
      {R"({"standings": [{"seat": 0}]})", "has no \"rank\""},
      {R"({"standings": 1})", "\"standings\" is not a list"},
      // The format that keeps only each turn's changed cells.
      {R"({"format": 3})", "\"format\" is out of range"},
      {R"({"format": 2})", "turn 1 has no \"changes\""},
      {R"({"format": 2, "turns": [{"round": 1, "seat": 0, "moves": [], "fault": null,
           "changes": [[0, 0]]}]})",
       "not [x, y, cell]"},
      {R"({"format": 2, "turns": [{"round": 1, "seat": 0, "moves": [], "fault": null,
           "changes": [[2, 0, "N0"]]}]})",
       "change x is out of range"},
      {R"({"format": 2, "turns": [{"round": 1, "seat": 0, "moves": [], "fault": null,
           "changes": [[1, 0, "N9"]]}]})",
       "change cell is not a cell of one of the seats"},
      {R"({"format": 2, "turns": [{"round": 1, "seat": 0, "moves": [], "fault": null,
           "changes": [[1, 0, 5]]}]})",
       "change cell is not a string"},
  };
  for (const auto& c : cases) {
    ordered_json replay = good;
    replay.merge_patch(ordered_json::parse(c.change));
    if (ViewerPage(replay, &page, &error)) {
      ADD_FAILURE() << "accepted " << c.change;
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.change << ": " << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
  for (const char* document : {"[]", "3", "null", "\"replay\""}) {
    EXPECT_FALSE(ViewerPage(ordered_json::parse(document), &page, &error)) << document;
  }
}

}  // namespace
}  // namespace morvak::host
