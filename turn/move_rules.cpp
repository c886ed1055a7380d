#include "turn/move_rules.h"

#include "turn/text_io.h"

namespace morvak {

bool IsOwnActive(int x, int y) {
  if (!InBounds(x, y)) return false;
  const Cell cell = CellAt(x, y);
  return cell.owner == turnState.myId && cell.isUpper;
}

int CaptureCost(int x, int y) {
  const Cell cell = CellAt(x, y);
  if (cell.owner == kEmptyOwner) return 1;
  return cell.isV ? 3 : 2;
}

bool CanTarget(int x, int y) {
  if (!IsOthersAndAffordable(CellAt(x, y), turnState.myId, turnState.budget)) return false;
  for (int i = 0; i < 4; ++i) {
    if (IsOwnActive(x + kNeighbourDx[i], y + kNeighbourDy[i])) return true;
  }
  return false;
}

void ApplyMove(int x, int y) {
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
