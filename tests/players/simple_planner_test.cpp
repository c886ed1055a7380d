#include "player_simple/simple_planner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/move_checker.h"
#include "tests/test_support.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak::simple_player {
namespace {

using testing::LoadTurn;
using testing::TurnText;

// The scores as the checker that judges the planner has them, in the planner's sixths.
TEST(SimpleScores, ByKindAlone) {
  testing::RuleBoard board;
  ASSERT_EQ(testing::ReadBoard(TurnText(1, {"N1 n1 .", "N0 n0 V0", "v0 . ."}), &board),
            testing::TurnRead::kBoard);
  const auto score = [&](int x, int y) {
    return testing::Score(board, testing::Player::kSimple, x, y);
  };
  EXPECT_EQ(score(0, 0), 0);
  EXPECT_EQ(score(1, 0), 0);
  EXPECT_EQ(score(2, 0), kScoreScale);
  EXPECT_EQ(score(0, 1), kScoreScale * 3 / 2);
  EXPECT_EQ(score(1, 1), kScoreScale * 3 / 2);
  EXPECT_EQ(score(2, 1), kScoreScale * 4 / 3);
  EXPECT_EQ(score(0, 2), kScoreScale * 4 / 3);
  EXPECT_GT(kScoreScale * 3 / 2, kScoreScale * 4 / 3);
  EXPECT_GT(kScoreScale * 4 / 3, kScoreScale);
}

struct PlanCase {
  const char* name;
  std::vector<std::string> rows;  // player 1's turn
  int budget;
  std::string moves;
};

TEST(SimplePlanTurn, TakesTheFirstBestAllowedCellEachScan) {
  const PlanCase cases[] = {
      // Plain (2 points), then with 3 left no second plain: the V cell ends the turn.
      {"PlainThenV", {"V0 . . .", "N1 . . .", "N0 . . .", ". . . ."}, 5, "0 2 2\r\n0 0 3\r\n"},
      // Two plains, then the last point on the first empty cell.
      {"TwoPlainsThenEmpty", {"N0 N1 V0", ". N0 .", ". . ."}, 5, "0 0 2\r\n1 1 2\r\n0 1 1\r\n"},
      // Ties: the upper row first, and within it the left.
      {"TiesInScanOrder",
       {". . .", ". N1 .", ". . ."},
       5,
       "1 0 1\r\n0 0 1\r\n2 0 1\r\n0 1 1\r\n2 1 1\r\n"},
      // 2 points cannot take a V cell: the scan falls back to the empty cells.
      {"VRefusedAtTwoPoints", {"N1 V0", ". ."}, 2, "0 1 1\r\n1 1 1\r\n"},
      {"PlainAllowedAtTwoPoints", {"N1 V0", "N0 ."}, 2, "0 1 2\r\n"},
      {"OnePointTakesOnlyEmpty", {". N1 N0", ". V0 .", ". . ."}, 1, "0 0 1\r\n"},
      // (2, 0) touches only a lower-case own cell until (1, 0) is taken.
      {"AllowedAfterANeighbourIsTaken",
       {"N1 . N0", ". . n1", ". . ."},
       5,
       "1 0 1\r\n2 0 2\r\n0 1 1\r\n1 1 1\r\n"},
      {"NoUpperCaseOwnCell", {"n1 N0", "v1 ."}, 5, ""},
      {"NoOwnCell", {". N0", ". ."}, 5, ""},
      {"OneByOne", {"N1"}, 5, ""},
  };
  for (const PlanCase& c : cases) {
    std::string output;
    LoadTurn(TurnText(1, c.rows), &output);
    turnState.budget = c.budget;
    PlanTurn();
    FinishOutput();
    EXPECT_EQ(output, c.moves) << c.name;
  }
}

}  // namespace
}  // namespace morvak::simple_player
