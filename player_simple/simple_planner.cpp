#include "player_simple/simple_planner.h"

#include "turn/move_rules.h"
#include "turn/turn_state.h"

namespace morvak::simple_player {

int CellValue(int x, int y) {
  const Cell& cell = turnState.board[x][y];
  if (cell.owner == turnState.myId) return 0;
  if (cell.owner == kEmptyOwner) return kScoreScale;
  return cell.isV ? kScoreScale * 4 / 3 : kScoreScale * 3 / 2;
}

void PlanTurn() {
  MarkFrontier();
  while (turnState.budget > 0) {
    int best = -1;
    int bestX = 0;
    int bestY = 0;
    // Strictly better only: a tie stays with the cell met first.
    ForEachTarget([&](int x, int y) {
      int value = CellValue(x, y);
      if (value > best) {
        best = value;
        bestX = x;
        bestY = y;
      }
    });
    if (best < 0) return;
    ApplyMove(bestX, bestY);
  }
}

}  // namespace morvak::simple_player
