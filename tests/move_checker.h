// Checks a player's move lines against the rules, replayed on the turn they
// answer. The rules, the scores and the scan here are written from the game's
// description alone and share no code with the players, so that a fault in
// the players' rules cannot hide itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "turn/turn_state.h"

namespace morvak::testing {

// Which player answered: its scores, and whether it takes the first best cell.
enum class Player { kSimple, kRandom };

// The checker's own model of a turn: the cells as the rules read them.
struct RuleBoard {
  int me = 0, size = 0, budget = 0;
  std::vector<Cell> cells;  // row by row

  Cell& At(int x, int y) { return cells[static_cast<std::size_t>(y * size + x)]; }
  const Cell& At(int x, int y) const { return cells[static_cast<std::size_t>(y * size + x)]; }
};

// The board of `state` (its cells only, read through CellAt).
RuleBoard BoardOf(const TurnState& state);

// Whether `player` may spend on (x, y) now, and what it costs (0 when it may not).
int AllowedCost(const RuleBoard& board, int x, int y);

// `player`'s score for (x, y), in 3000ths for player_random and sixths for player_simple.
int Score(const RuleBoard& board, Player player, int x, int y);

// Takes (x, y) for the player at `cost`.
void Take(RuleBoard& board, int x, int y, int cost);

// player_simple's turn on `board`, played by the rules: the move lines it must print.
std::string SimpleMoves(RuleBoard board);

// The best allowed cells of `board` for `player`, in scan order; empty when none.
std::vector<std::pair<int, int>> BestCells(const RuleBoard& board, Player player);

// Replays `output` on `before` and returns what is wrong with it, or "" when
// every line is a well-formed "x y amount" CR LF for a cell allowed at that
// moment, at its cost, with a best score among all allowed cells (the first in
// scan order for player_simple), never more than five, and the turn stops
// only when the points are spent or nothing is allowed.
std::string CheckMoves(const TurnState& before, std::string_view output, Player player);

}  // namespace morvak::testing
