// The planners scan only the cells next to the player's upper-case cells; these
// tests hold them to a plain scan of the whole board, cell by cell, with the
// rules as written, on many random boards.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "player_random/random_planner.h"
#include "player_random/random_source.h"
#include "player_random/valuation.h"
#include "player_simple/simple_planner.h"
#include "tests/test_support.h"
#include "turn/move_rules.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak {
namespace {

using testing::LoadTurn;
using testing::TurnText;

// A board of side `size` with a mix of empty, plain, V and cut-off cells of
// players 0-3.
std::vector<std::string> RandomRows(std::mt19937& rng, int size) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::vector<std::string> rows;
  for (int y = 0; y < size; ++y) {
    std::string row;
    for (int x = 0; x < size; ++x) {
      if (x > 0) row += ' ';
      int roll = pick(rng);
      if (roll < 45) {
        row += '.';
        continue;
      }
      row += "NVnv"[roll < 80 ? 0 : roll < 92 ? 1 : roll < 97 ? 2 : 3];
      row += static_cast<char>('0' + pick(rng) % 4);
    }
    rows.push_back(row);
  }
  return rows;
}

void ReferenceSimple() {
  while (turnState.budget > 0) {
    int best = -1, bestX = 0, bestY = 0;
    for (int y = 0; y < turnState.size; ++y) {
      for (int x = 0; x < turnState.size; ++x) {
        int value = simple_player::CellValue(x, y);
        if (CanTarget(x, y) && value > best) best = value, bestX = x, bestY = y;
      }
    }
    if (best < 0) return;
    ApplyMove(bestX, bestY);
  }
}

void ReferenceRandom() {
  using namespace random_player;
  TieList ties;
  while (turnState.budget > 0) {
    int best = -1;
    ties.count = ties.seen = 0;
    for (int y = 0; y < turnState.size; ++y) {
      for (int x = 0; x < turnState.size; ++x) {
        int value = CellValue(x, y);
        if (!CanTarget(x, y) || value < best) continue;
        if (value > best) best = value, ties.count = ties.seen = 0;
        int slot = ties.seen++;
        if (slot >= kTieCapacity) slot = static_cast<int>(RandomBelow(ties.seen));
        if (slot >= kTieCapacity) continue;
        ties.x[slot] = x;
        ties.y[slot] = y;
        if (slot == ties.count) ++ties.count;
      }
    }
    if (ties.count == 0) return;
    int pick = static_cast<int>(RandomBelow(ties.count));
    ApplyMove(ties.x[pick], ties.y[pick]);
  }
}

std::string Play(const std::string& input, void (*planTurn)(), std::uint64_t seed) {
  random_player::SeedRandom(seed);
  return testing::PlayMoves(input, planTurn);
}

TEST(Planners, ChooseExactlyWhatAFullScanChooses) {
  std::mt19937 rng(2026);
  int moves = 0;
  for (int board = 0; board < 600; ++board) {
    int size = board % 50 == 0 ? kMaxSize : 1 + static_cast<int>(rng() % 24);
    std::string input = TurnText(static_cast<int>(rng() % 4), RandomRows(rng, size));
    std::uint64_t seed = rng();
    std::string simple = Play(input, simple_player::PlanTurn, seed);
    EXPECT_EQ(simple, Play(input, ReferenceSimple, seed)) << input;
    EXPECT_EQ(Play(input, random_player::PlanTurn, seed), Play(input, ReferenceRandom, seed))
        << input;
    moves += static_cast<int>(std::count(simple.begin(), simple.end(), '\n'));
  }
  EXPECT_GT(moves, 1500);  // the boards really are played, not mostly empty turns
}

}  // namespace
}  // namespace morvak
