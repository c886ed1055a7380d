#include "player_simple/simple_planner.h"

#include <bit>

#include "turn/move_rules.h"
#include "turn/turn_state.h"

namespace morvak::simple_player {

namespace {

// The first cell in scan order that is next to an own upper-case cell and set
// in `rows`; false when there is none.
bool FirstInFrontier(const BitRow* rows, int* x, int* y) {
  for (int row = 0; row < turnState.size; ++row) {
    for (int word = 0; word < kRowWords; ++word) {
      std::uint64_t bits = turnState.frontier[row][word] & rows[row][word];
      if (bits != 0) {
        *x = word * 64 + std::countr_zero(bits);
        *y = row;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void PlanTurn() {
  // The scores are kind alone, so the cells of one kind tie and the first of
  // the best affordable kind is the scan's choice: a plain opponent's cell
  // (3/2, 2 points), an opponent's V cell (4/3, 3 points), an empty one (1).
  static_assert(kScoreScale * 3 / 2 > kScoreScale * 4 / 3 && kScoreScale * 4 / 3 > kScoreScale);
  while (turnState.budget > 0) {
    int x = 0, y = 0;
    bool found = (turnState.budget >= 2 && FirstInFrontier(turnState.opponentPlain, &x, &y)) ||
                 (turnState.budget >= 3 && FirstInFrontier(turnState.opponentV, &x, &y)) ||
                 FirstInFrontier(turnState.empty, &x, &y);
    if (!found) return;
    ApplyMove(x, y);
  }
}

}  // namespace morvak::simple_player
