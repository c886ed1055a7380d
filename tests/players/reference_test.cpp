// The planners value the allowed cells in groups, kept as bits; these tests
// hold them to a plain scan of the whole board, cell by cell, with the rules
// as written and none of the players' code, on many random boards and on the
// boards that stress them: full, all ties, frontiers of thousands.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "player_random/random_planner.h"
#include "player_random/random_source.h"
#include "player_simple/simple_planner.h"
#include "tests/move_checker.h"
#include "tests/test_support.h"
#include "turn/move_rules.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak {
namespace {

using testing::BoardOf;
using testing::LoadTurn;
using testing::TurnText;

// A board of side `size` with a mix of empty, plain, V and cut-off cells of
// players 0-3.
std::vector<std::string> RandomRows(std::mt19937& rng, int size) {
  std::uniform_int_distribution<int> pick(0, 99);
  return BoardOf(size, [&](int, int) {
    int roll = pick(rng);
    if (roll < 45) return std::string(".");
    std::string cell(1, "NVnv"[roll < 80 ? 0 : roll < 92 ? 1 : roll < 97 ? 2 : 3]);
    return cell + static_cast<char>('0' + pick(rng) % 4);
  });
}

// A board of side `size` where every cell is held, a third of them the player's.
std::vector<std::string> FullRows(std::mt19937& rng, int size, int me) {
  return BoardOf(size, [&](int x, int y) {
    int owner = (x / 3 + y / 2 + static_cast<int>(rng() % 2)) % 3;
    std::string cell(1, "NVnv"[rng() % 4]);
    return cell + static_cast<char>('0' + (owner == 0 ? me : (me + owner) % 4));
  });
}

// The player's cells three apart, away from the edges, nothing else: every
// allowed cell ties at the start.
std::vector<std::string> TiedRows(int size, int me) {
  return BoardOf(size, [&](int x, int y) {
    bool mine = x >= 2 && y >= 2 && x < size - 2 && y < size - 2 && x % 3 == 2 && y % 3 == 2;
    return mine ? std::string("N") + static_cast<char>('0' + me) : std::string(".");
  });
}

// The player's cells all over the board, opponents' beside them: a frontier of
// thousands on side 101.
std::vector<std::string> WideFrontierRows(std::mt19937& rng, int size, int me) {
  return BoardOf(size, [&](int x, int y) {
    int v = (x + 2 * y) % 7;
    int other = (me + 1 + static_cast<int>(rng() % 3)) % 4;
    if (v == 0) return std::string(rng() % 8 ? "N" : "n") + static_cast<char>('0' + me);
    if (v == 2 || v == 5) {
      const bool fortified = rng() % 2 != 0;
      const char letter = v == 2 ? (fortified ? 'n' : 'N') : (fortified ? 'v' : 'V');
      return std::string{letter, static_cast<char>('0' + other)};
    }
    return std::string(".");
  });
}

// A few of the player's cells on an otherwise empty board: every move takes an
// open cell, and the best of them run out one after another.
std::vector<std::string> SparseRows(std::mt19937& rng, int size, int me) {
  return BoardOf(size, [&](int, int) {
    if (rng() % 25 != 0) return std::string(".");
    return std::string(1, "NNNn"[rng() % 4]) + static_cast<char>('0' + me);
  });
}

std::string Play(const std::string& input, void (*planTurn)(), std::uint64_t seed) {
  random_player::SeedRandom(seed);
  return testing::PlayMoves(input, planTurn);
}

// Both players on `input`: player_simple's moves are those of a plain scan of
// the whole board by the rules as written; each of player_random's is one of
// the best cells such a scan finds at that moment. Returns player_simple's moves.
std::string ExpectLikeAFullScan(const std::string& input, std::uint64_t seed) {
  testing::RuleBoard before;
  EXPECT_EQ(testing::ReadBoard(input, &before), testing::TurnRead::kBoard) << input;
  std::string simple = Play(input, simple_player::PlanTurn, seed);
  EXPECT_EQ(simple, testing::SimpleMoves(before)) << input;
  std::string random = Play(input, random_player::PlanTurn, seed);
  EXPECT_EQ(testing::CheckMoves(before, random, testing::Player::kRandom), "") << input;
  return simple;
}

TEST(Planners, ChooseWhatAFullScanChooses) {
  std::mt19937 rng(2026);
  int moves = 0;
  for (int board = 0; board < 600; ++board) {
    int size = board % 50 == 0 ? kMaxSize : 1 + static_cast<int>(rng() % 24);
    std::string input = TurnText(static_cast<int>(rng() % 4), RandomRows(rng, size));
    std::string simple = ExpectLikeAFullScan(input, rng());
    moves += static_cast<int>(std::count(simple.begin(), simple.end(), '\n'));
  }
  EXPECT_GT(moves, 1500);  // the boards really are played, not mostly empty turns
}

TEST(Planners, FullBoardsWideFrontiersAndTies) {
  std::mt19937 rng(7);
  for (int size : {1, 2, 5, 13, 64, 65, 100, kMaxSize}) {
    for (int me = 0; me < 4; ++me) {
      ExpectLikeAFullScan(TurnText(me, FullRows(rng, size, me)), rng());
      ExpectLikeAFullScan(TurnText(me, TiedRows(size, me)), rng());
      ExpectLikeAFullScan(TurnText(me, WideFrontierRows(rng, size, me)), rng());
    }
  }
  for (int board = 0; board < 300; ++board) {
    const int size = 2 + static_cast<int>(rng() % 30);
    ExpectLikeAFullScan(TurnText(board % 4, SparseRows(rng, size, board % 4)), rng());
  }
}

}  // namespace
}  // namespace morvak
