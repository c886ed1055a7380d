/*
 * Scores a cell for the player turnState.myId. CellValue settles own and opponent cells by their
 * kind and hands empty ones to EmptyCellValue, which examines the four neighbours through the
 * small test functions. Empty-cell scores also depend on the budget left, so one worked out before
 * a move may not hold after it.
 */
#include "player_random/valuation.h"

#include "turn/move_rules.h"
#include "turn/turn_state.h"

namespace morvak::random_player {

namespace {

bool IsOpponent(const Cell& cell) {
  return cell.owner != turnState.myId && cell.owner != kEmptyOwner;
}

}  // namespace

bool IsOpponentPlain(int x, int y) {
  const Cell cell = CellAt(x, y);
  return IsOpponent(cell) && !cell.isV;
}

bool IsOpponentV(int x, int y) {
  const Cell cell = CellAt(x, y);
  return IsOpponent(cell) && cell.isV;
}

bool IsMine(int x, int y) { return CellAt(x, y).owner == turnState.myId; }

bool Always(int, int) { return true; }

int CountNeighbours(int x, int y, NeighbourTest test) {
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    int nx = x + kNeighbourDx[i];
    int ny = y + kNeighbourDy[i];
    if (InBounds(nx, ny) && test(nx, ny)) ++count;
  }
  return count;
}

bool AnyNeighbour(int x, int y, NeighbourTest test) {
  for (int i = 0; i < 4; ++i) {
    int nx = x + kNeighbourDx[i];
    int ny = y + kNeighbourDy[i];
    if (InBounds(nx, ny) && test(nx, ny)) return true;
  }
  return false;
}

int CellValue(int x, int y) {
  const Cell cell = CellAt(x, y);
  if (cell.owner == turnState.myId) return 0;
  if (cell.owner == kEmptyOwner) return EmptyCellValue(x, y);
  return cell.isV ? kOpponentVScore : kOpponentPlainScore;
}

int EmptyCellValue(int x, int y) {
  // Plain neighbours are tested first, so a cell next to both kinds scores 4003 with 3 points
  // left, not the V cell's 1500.
  if (AnyNeighbour(x, y, IsOpponentPlain)) {
    return turnState.budget >= 3 ? kNextToPlainScore : kNextToOpponentLowScore;
  }
  if (AnyNeighbour(x, y, IsOpponentV)) {
    return turnState.budget >= 4 ? kNextToVScore : kNextToOpponentLowScore;
  }
  int n = CountNeighbours(x, y, Always);
  int m = CountNeighbours(x, y, IsMine);
  // (96 + n + m) / 100 in 3000ths.
  return (96 + n + m) * (kScoreScale / 100);
}

}  // namespace morvak::random_player
