/*
 * Prices a cell from the shared board, then takes it, buffers its move line and lowers the budget.
 */
#include "turn/move_rules.h"

#include "turn/text_io.h"

namespace morvak {

int CaptureCost(int x, int y) {
  const Cell cell = CellAt(x, y);
  if (cell.owner == kEmptyOwner) return 1;
  return cell.isV ? 3 : 2;
}

void ApplyMove(int x, int y) {
  // Must come before SetCell, which overwrites the owner and kind that set the price.
  int cost = CaptureCost(x, y);
  SetCell(x, y, Cell{turnState.myId, cost > 1, true});

  WriteInteger(x);
  WriteText(" ");
  WriteInteger(y);
  WriteText(" ");
  WriteInteger(cost);
  EndLine();

  turnState.budget -= cost;
}

}  // namespace morvak
