#include "turn/move_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/move_checker.h"
#include "tests/test_support.h"
#include "turn/text_io.h"

namespace morvak {
namespace {

using testing::BoardRows;
using testing::LoadTurn;
using testing::TurnText;

struct TargetCase {
  const char* name;
  std::vector<std::string> rows;  // player 1's turn
  int budget;
  int x, y;
  bool allowed;
};

// Whether the reader's bit rows allow (x, y): next to an own upper-case cell,
// and an empty cell, or an opponent's with 2 points (3 for a V cell).
bool BitsAllow(int x, int y) {
  const auto bit = [&](const BitRow* rows) { return (rows[y][x / 64] >> (x % 64)) & 1; };
  if (!bit(turnState.frontier)) return false;
  return bit(turnState.empty) || (turnState.budget >= 2 && bit(turnState.opponentPlain)) ||
         (turnState.budget >= 3 && bit(turnState.opponentV));
}

// The rules as the checker has them, case by case, and the reader's bit rows
// agree with the checker on every cell of every case.
TEST(MoveRules, WhichCellsMayBeTaken) {
  const TargetCase cases[] = {
      {"OwnCell", {"N1 N1", ". ."}, 5, 1, 0, false},
      {"EmptyNextToOwnUpper", {"N1 .", ". ."}, 1, 1, 0, true},
      {"PlainWithOnePointLeft", {"N1 N0", ". ."}, 1, 1, 0, false},
      {"PlainWithTwoPointsLeft", {"N1 N0", ". ."}, 2, 1, 0, true},
      {"LowerPlainCountsAsPlain", {"N1 n0", ". ."}, 2, 1, 0, true},
      {"VWithTwoPointsLeft", {"N1 V0", ". ."}, 2, 1, 0, false},
      {"LowerVWithTwoPointsLeft", {"N1 v0", ". ."}, 2, 1, 0, false},
      {"VWithThreePointsLeft", {"N1 V0", ". ."}, 3, 1, 0, true},
      {"OnlyLowerCaseNeighbours", {"n1 .", "v1 ."}, 5, 1, 0, false},
      {"DiagonalDoesNotCount", {"N1 .", ". ."}, 5, 1, 1, false},
      {"NeighbourAbove", {". N1 .", ". . .", ". . ."}, 5, 1, 1, true},
      {"NeighbourBelow", {". . .", ". . .", ". N1 ."}, 5, 1, 1, true},
      {"NeighbourRight", {". . .", ". . N1", ". . ."}, 5, 1, 1, true},
      {"NeighbourLeftLowerRightUpper", {". . .", "n1 . V1", ". . ."}, 5, 1, 1, true},
      {"CornerLooksOnlyInside", {". N1", ". ."}, 5, 0, 0, true},
      {"FarCornerLooksOnlyInside", {". .", "N1 ."}, 5, 1, 1, true},
      {"NoOwnCellsAtAll", {"N0 .", ". ."}, 5, 1, 0, false},
  };
  for (const TargetCase& c : cases) {
    const std::string input = TurnText(1, c.rows);
    testing::RuleBoard board;
    ASSERT_EQ(testing::ReadBoard(input, &board), testing::TurnRead::kBoard) << c.name;
    board.budget = c.budget;
    EXPECT_EQ(testing::AllowedCost(board, c.x, c.y) != 0, c.allowed) << c.name;
    LoadTurn(input, nullptr);
    turnState.budget = c.budget;
    for (int y = 0; y < board.size; ++y) {
      for (int x = 0; x < board.size; ++x) {
        EXPECT_EQ(BitsAllow(x, y), testing::AllowedCost(board, x, y) != 0)
            << c.name << " at " << x << "," << y;
      }
    }
  }
}

TEST(CaptureCost, ByKind) {
  std::string input = TurnText(1, {". N0 n0", "V0 v0 N1", ". . ."});
  LoadTurn(input, nullptr);
  EXPECT_EQ(CaptureCost(0, 0), 1);
  EXPECT_EQ(CaptureCost(1, 0), 2);
  EXPECT_EQ(CaptureCost(2, 0), 2);
  EXPECT_EQ(CaptureCost(0, 1), 3);
  EXPECT_EQ(CaptureCost(1, 1), 3);
}

TEST(ApplyMove, TakesTheCellPrintsTheLineAndSpends) {
  std::string output;
  std::string input = TurnText(1, {"N1 . N0 V0", ". . . .", ". . . .", ". . . ."});
  LoadTurn(input, &output);

  ApplyMove(1, 0);
  EXPECT_EQ(turnState.budget, 4);
  ApplyMove(2, 0);
  EXPECT_EQ(turnState.budget, 2);
  turnState.budget = 3;
  ApplyMove(3, 0);
  EXPECT_EQ(turnState.budget, 0);
  FinishOutput();

  EXPECT_EQ(output, "1 0 1\r\n2 0 2\r\n3 0 3\r\n");
  // An empty cell becomes plain, an opponent's a V cell, all upper case.
  EXPECT_EQ(BoardRows()[0], "N1 N1 V1 V1");
}

TEST(ApplyMove, ATakenCellCountsAsOwnAtOnce) {
  // (2, 0)'s only own neighbour is lower case until (1, 0) is taken.
  std::string output;
  std::string input = TurnText(1, {"N1 . . v1", ". n1 . .", ". . . .", ". . . ."});
  LoadTurn(input, &output);

  EXPECT_FALSE(BitsAllow(2, 0));
  ApplyMove(1, 0);
  EXPECT_TRUE(BitsAllow(2, 0));
  EXPECT_FALSE(BitsAllow(1, 1));  // own, if lower case: never a target
  std::vector<std::pair<int, int>> allowed;
  for (int y = 0; y < turnState.size; ++y) {
    for (int x = 0; x < turnState.size; ++x) {
      if (BitsAllow(x, y)) allowed.emplace_back(x, y);
    }
  }
  EXPECT_EQ(allowed, (std::vector<std::pair<int, int>>{{2, 0}, {0, 1}}));
}

TEST(ApplyMove, LargeCoordinatesPrintInFull) {
  const std::vector<std::string> rows =
      testing::BoardOf(kMaxSize, [](int x, int y) { return x == 99 && y == 100 ? "N1" : "."; });
  std::string output;
  std::string input = TurnText(1, rows);
  LoadTurn(input, &output);
  ASSERT_EQ(BoardRows()[100].substr(99 * 2), "N1 .");
  ApplyMove(100, 100);
  FinishOutput();
  EXPECT_EQ(output, "100 100 1\r\n");
}

}  // namespace
}  // namespace morvak
