// Checks a player's move lines against the rules, replayed on the turn they
// answer. The reader, the rules, the scores and the scan here are written from
// the game's description alone and share no code with the players, so that a
// fault in the players' reader or rules cannot hide itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvak::testing {

// What one board square holds, as the rules read it.
struct RuleCell {
  int owner = -1;  // 0-9, or -1 for an empty cell
  bool isV = false;
  bool isUpper = false;
};

// Which player answered: its scores, and whether it takes the first best cell.
enum class Player { kSimple, kRandom };

// The checker's own model of a turn: the cells as the rules read them.
struct RuleBoard {
  long long me = 0;  // any 32-bit number; only 0-9 can own a cell
  int size = 0, budget = 0;
  std::vector<RuleCell> cells;  // row by row

  RuleCell& At(int x, int y) { return cells[static_cast<std::size_t>(y * size + x)]; }
  const RuleCell& At(int x, int y) const { return cells[static_cast<std::size_t>(y * size + x)]; }
};

// What a turn input holds: the handshake (nothing but blanks), a turn the
// reader must refuse, or a board.
enum class TurnRead { kHandshake, kRefused, kBoard };

// Reads the turn input `input` by the input format, byte by byte: the first
// two numbers, two ignored lines, the rows of cells; a board of size 0 or less
// has no cells. Fills `board` for kBoard.
TurnRead ReadBoard(std::string_view input, RuleBoard* board);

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
std::string CheckMoves(const RuleBoard& before, std::string_view output, Player player);

}  // namespace morvak::testing
