#include "player_random/random_planner.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "player_random/random_source.h"
#include "player_random/valuation.h"
#include "tests/move_checker.h"
#include "tests/test_support.h"
#include "turn/memory_io.h"
#include "turn/move_rules.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak::random_player {
namespace {

using testing::LoadTurn;
using testing::TurnText;

struct ValueCase {
  const char* name;
  std::vector<std::string> rows;  // player 1's turn
  int budget;
  int x, y;
  int score;
};

// The scores as the checker that judges the planner has them, against the
// planner's constants: both written from the rules, each checks the other.
TEST(RandomScores, ScoreEveryKindOfCell) {
  const std::vector<std::string> nextToPlain = {". N0 .", ". N1 .", ". . ."};
  const std::vector<std::string> nextToV = {". V0 .", ". N1 .", ". . ."};
  const ValueCase cases[] = {
      {"Own", {"N1 n1", ". ."}, 5, 1, 0, 0},
      {"OpponentPlain", {"N1 N0", ". ."}, 5, 1, 0, kOpponentPlainScore},
      {"OpponentPlainLower", {"N1 n0", ". ."}, 1, 1, 0, kOpponentPlainScore},
      {"OpponentV", {"N1 V0", ". ."}, 5, 1, 0, kOpponentVScore},
      {"OpponentVLower", {"N1 v0", ". ."}, 5, 1, 0, kOpponentVScore},
      // Empty next to an opponent's plain cell: worth following up with 3 points or more.
      {"NextToPlainBudget5", nextToPlain, 5, 0, 0, kNextToPlainScore},
      {"NextToPlainBudget3", nextToPlain, 3, 0, 0, kNextToPlainScore},
      {"NextToPlainBudget2", nextToPlain, 2, 0, 0, kNextToOpponentLowScore},
      {"NextToPlainBudget1", nextToPlain, 1, 0, 0, kNextToOpponentLowScore},
      {"NextToLowerPlain", {". n0 .", ". N1 .", ". . ."}, 3, 0, 0, kNextToPlainScore},
      // Empty next to an opponent's V cell only: with 4 points or more.
      {"NextToVBudget5", nextToV, 5, 0, 0, kNextToVScore},
      {"NextToVBudget4", nextToV, 4, 0, 0, kNextToVScore},
      {"NextToVBudget3", nextToV, 3, 0, 0, kNextToOpponentLowScore},
      {"NextToLowerV", {". v0 .", ". N1 .", ". . ."}, 4, 0, 0, kNextToVScore},
      // Rule 1 decides alone when both kinds touch the cell.
      {"NextToPlainAndV", {"V0 . N0", ". N1 .", ". . ."}, 3, 1, 0, kNextToPlainScore},
      {"NextToPlainAndVLowBudget",
       {"V0 . N0", ". N1 .", ". . ."},
       2,
       1,
       0,
       kNextToOpponentLowScore},
      // (96 + n + m) / 100: n neighbours on the board, m of them own.
      {"CornerOneOwn", {". N1 .", ". . .", ". . ."}, 5, 0, 0, 2970},
      {"InsideFourOwn", {". N1 .", "N1 . n1", ". V1 ."}, 5, 1, 1, 3120},
      {"InsideOneOwn", {". . .", "N1 . .", ". . ."}, 5, 1, 1, 3030},
      {"EdgeTwoOwn", {"N1 . N1", ". . .", ". . ."}, 5, 1, 0, 3030},
      {"OneByOne", {"."}, 5, 0, 0, 2880},
  };
  for (const ValueCase& c : cases) {
    testing::RuleBoard board;
    ASSERT_EQ(testing::ReadBoard(TurnText(1, c.rows), &board), testing::TurnRead::kBoard);
    board.budget = c.budget;
    EXPECT_EQ(testing::Score(board, testing::Player::kRandom, c.x, c.y), c.score) << c.name;
  }
}

TEST(RandomScores, KeepTheOrderOfTheExactValues) {
  // 3/2 > 4/3 + 0.001 > 4/3 > 37/30 > 1.04 >= ... >= 0.96 > 1/2 > 0
  EXPECT_GT(kOpponentPlainScore, kNextToPlainScore);
  EXPECT_GT(kNextToPlainScore, kOpponentVScore);
  EXPECT_GT(kOpponentVScore, kNextToVScore);
  EXPECT_GT(kNextToVScore, 104 * kScoreScale / 100);
  EXPECT_GT(96 * kScoreScale / 100, kNextToOpponentLowScore);
  EXPECT_EQ(kOpponentPlainScore * 2, kScoreScale * 3);
  EXPECT_EQ(kOpponentVScore * 3, kScoreScale * 4);
  EXPECT_EQ(kNextToPlainScore * 3000, kScoreScale * 4003);
  EXPECT_EQ(kNextToVScore * 30, kScoreScale * 37);
  EXPECT_EQ(kNextToOpponentLowScore * 2, kScoreScale);
}

// Plays player 1's turn on `rows` with the generator seeded from `seed`.
std::string PlaySeeded(const std::vector<std::string>& rows, std::uint64_t seed,
                       int budget = kPointsPerTurn) {
  std::string output;
  LoadTurn(TurnText(1, rows), &output);
  turnState.budget = budget;
  SeedRandom(seed);
  PlanTurn();
  FinishOutput();
  return output;
}

TEST(RandomPlanTurn, ThreeOpponentCellsTwoTakenThenAQuietEmptyCell) {
  // Three plain cells touch the player's; after two, 1 point is left: the third
  // is refused, empty cells next to an opponent drop to 1/2, and a quiet one wins.
  const std::vector<std::string> rows = {". N0 . .", "N0 N1 N0 .", ". . . .", ". . . ."};
  const std::set<std::pair<int, int>> opponents = {{1, 0}, {0, 1}, {2, 1}};
  std::set<std::pair<int, int>> firstTwo;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    std::string moves = PlaySeeded(rows, seed);
    std::vector<std::array<int, 3>> lines;
    std::istringstream text(moves);
    for (std::array<int, 3> move; text >> move[0] >> move[1] >> move[2];) lines.push_back(move);
    ASSERT_EQ(lines.size(), 3u) << moves;
    std::set<std::pair<int, int>> left = opponents;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(lines[i][2], 2) << moves;
      EXPECT_EQ(left.erase({lines[i][0], lines[i][1]}), 1u) << moves;
    }
    firstTwo.insert({lines[0][0] * 10 + lines[0][1], lines[1][0] * 10 + lines[1][1]});
    ASSERT_EQ(left.size(), 1u);
    auto [ox, oy] = *left.begin();
    EXPECT_EQ(lines[2][2], 1) << moves;
    EXPECT_NE(std::abs(lines[2][0] - ox) + std::abs(lines[2][1] - oy), 1) << moves;
  }
  EXPECT_EQ(firstTwo.size(), 6u);  // every ordered pair of the three turns up
}

TEST(RandomPlanTurn, ASingleBestCandidateIsAlwaysTaken) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    EXPECT_EQ(PlaySeeded({"N1 N0", ". ."}, seed, 2), "1 0 2\r\n");
  }
}

TEST(RandomPlanTurn, CellsWorthHalfAreStillTaken) {
  // With 1 point the only candidates touch an opponent: 1/2 each.
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    std::string moves = PlaySeeded({"N1 . N0", "V0 . .", ". . ."}, seed, 1);
    EXPECT_EQ(moves, "1 0 1\r\n");
  }
}

TEST(RandomPlanTurn, ASeedGivesTheRecordedMovesOnEverySystem) {
  // Recorded on Linux; the Windows build runs the same test. An open board
  // with ties after every move, so every draw shows.
  const std::vector<std::string> rows = {". . . . .", ". . . . .", ". . N1 . .", ". . . . .",
                                         ". . . . ."};
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1, "3 2 1\r\n2 3 1\r\n3 3 1\r\n3 1 1\r\n2 1 1\r\n"},
      {2026, "2 3 1\r\n3 2 1\r\n3 3 1\r\n3 1 1\r\n2 1 1\r\n"},
      {0xFFFFFFFFFFFFFFFFu, "2 3 1\r\n3 3 1\r\n3 2 1\r\n3 1 1\r\n2 1 1\r\n"},
  };
  for (const auto& [seed, moves] : cases) EXPECT_EQ(PlaySeeded(rows, seed), moves) << seed;
}

TEST(RandomPlanTurn, NoUpperCaseCellNoMoves) {
  EXPECT_EQ(PlaySeeded({"n1 .", ". v1"}, 1), "");
  EXPECT_EQ(PlaySeeded({"N1"}, 1), "");
}

// How often each first move turns up over `runs` seeds, with one point to spend.
std::map<std::string, int> FirstMoveCounts(const std::vector<std::string>& rows, int runs) {
  std::string output;
  LoadTurn(TurnText(1, rows), &output);
  turnState.budget = 1;
  static TurnState saved;
  saved = turnState;
  std::map<std::string, int> counts;
  for (int run = 0; run < runs; ++run) {
    turnState = saved;
    output.clear();
    MemoryIo io;
    io.output = &output;
    UseMemoryIo(io);
    SeedRandom(static_cast<std::uint64_t>(run) * 7919 + 11);
    PlanTurn();
    FinishOutput();
    ++counts[output];
  }
  return counts;
}

// Pearson's statistic against equal expected counts over `cells` outcomes.
double ChiSquare(const std::map<std::string, int>& counts, int cells, int runs) {
  double expected = static_cast<double>(runs) / cells;
  double sum = 0;
  for (const auto& [move, count] : counts)
    sum += (count - expected) * (count - expected) / expected;
  // Outcomes never seen add their whole expectation.
  sum += (cells - static_cast<int>(counts.size())) * expected;
  return sum;
}

TEST(RandomPlanTurn, TiedCellsArePickedUniformly) {
  // Four inside cells touch one own cell each and score the same.
  const int runs = 8000;
  auto counts =
      FirstMoveCounts({". . . . .", ". . . . .", ". . N1 . .", ". . . . .", ". . . . ."}, runs);
  EXPECT_EQ(counts.size(), 4u);
  // 3 degrees of freedom: 40 is far beyond any honest sample (p < 1e-8).
  EXPECT_LT(ChiSquare(counts, 4, runs), 40.0);
}

TEST(RandomPlanTurn, MoreTiesThanTheListHoldsArePickedUniformly) {
  // A row of own cells across a 101 board: 99 tied cells above it and 99 below,
  // so the ties after the list's first 101 must be picked as often as the rest.
  const std::vector<std::string> rows =
      testing::BoardOf(kMaxSize, [](int, int y) { return y == 50 ? "N1" : "."; });
  const int runs = 19800;
  auto counts = FirstMoveCounts(rows, runs);
  EXPECT_EQ(counts.size(), 198u);
  int below = 0;
  for (const auto& [move, count] : counts) {
    if (move.find(" 51 ") != std::string::npos) below += count;
  }
  EXPECT_NEAR(below, runs / 2, runs / 20);
  // 197 degrees of freedom (mean 197, deviation about 20): 400 never happens by chance.
  EXPECT_LT(ChiSquare(counts, 198, runs), 400.0);
}

TEST(RandomSeed, OnlyPlainDecimalsUpTo64BitsAreSeeds) {
  const struct {
    const char* text;
    bool ok;
    std::uint64_t seed;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"007", true, 7},
      {"18446744073709551615", true, 18446744073709551615u},
      {"18446744073709551616", false, 0},   // 2^64
      {"99999999999999999999", false, 0},   // 20 digits, too big
      {"000000000000000000001", false, 0},  // 21 digits
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t seed = 12345;
    EXPECT_EQ(ParseSeed(c.text, &seed), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(seed, c.ok ? c.seed : 12345u) << '"' << c.text << '"';
  }
  std::uint64_t seed = 1;
  EXPECT_FALSE(ParseSeed(nullptr, &seed));
}

// The environment variable set to `value`, or removed for nullptr, on either system.
void SetSeedVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("MORVAK_SEED", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("MORVAK_SEED", value, 1);
  } else {
    unsetenv("MORVAK_SEED");
  }
#endif
}

TEST(RandomSeed, TheVariableSeedsTheGeneratorAndNothingElseDoes) {
  const auto draws = [] {
    SeedRandomAtStart();
    std::vector<std::uint32_t> values;
    for (int i = 0; i < 8; ++i) values.push_back(RandomBelow(1000000));
    return values;
  };
  SetSeedVariable("987654321");
  const std::vector<std::uint32_t> seeded = draws();
  EXPECT_EQ(draws(), seeded);
  SeedRandom(987654321);
  std::vector<std::uint32_t> direct;
  for (int i = 0; i < 8; ++i) direct.push_back(RandomBelow(1000000));
  EXPECT_EQ(direct, seeded);
  // Not a seed: the clock, so two starts differ.
  SetSeedVariable("not a number");
  const std::vector<std::uint32_t> first = draws();
  EXPECT_NE(draws(), first);
  SetSeedVariable(nullptr);
}

TEST(RandomBelow, StaysInRangeAndCoversIt) {
  SeedRandom(42);
  std::vector<int> seen(7);
  for (int i = 0; i < 7000; ++i) {
    std::uint32_t value = RandomBelow(7);
    ASSERT_LT(value, 7u);
    ++seen[value];
  }
  for (int count : seen) EXPECT_GT(count, 800);
  EXPECT_EQ(RandomBelow(1), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_LT(RandomBelow(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(RandomBelow, SameSeedSameSequence) {
  SeedRandom(7);
  std::vector<std::uint32_t> first;
  for (int i = 0; i < 10; ++i) first.push_back(RandomBelow(1000));
  SeedRandom(7);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(RandomBelow(1000), first[i]);
}

}  // namespace
}  // namespace morvak::random_player
