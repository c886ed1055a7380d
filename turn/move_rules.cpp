#include "turn/move_rules.h"

#include <cstring>

#include "turn/text_io.h"

namespace morvak {

namespace detail {
std::uint64_t frontier[kMaxSize][kFrontierWords];
}  // namespace detail

namespace {

// The four neighbours, in the order every rule tests them.
constexpr int kNeighbourDx[4] = {-1, 1, 0, 0};
constexpr int kNeighbourDy[4] = {0, 0, -1, 1};

void MarkNeighbours(int x, int y) {
  for (int i = 0; i < 4; ++i) {
    int nx = x + kNeighbourDx[i];
    int ny = y + kNeighbourDy[i];
    if (InBounds(nx, ny)) detail::frontier[ny][nx / 64] |= std::uint64_t{1} << (nx % 64);
  }
}

}  // namespace

bool InBounds(int x, int y) { return x >= 0 && x < turnState.size && y >= 0 && y < turnState.size; }

bool IsOwnActive(int x, int y) {
  if (!InBounds(x, y)) return false;
  const Cell& cell = turnState.board[x][y];
  return cell.owner == turnState.myId && cell.isUpper;
}

int CaptureCost(int x, int y) {
  const Cell& cell = turnState.board[x][y];
  if (cell.owner == kEmptyOwner) return 1;
  return cell.isV ? 3 : 2;
}

bool CanTarget(int x, int y) {
  const Cell& cell = turnState.board[x][y];
  if (cell.owner == turnState.myId) return false;
  if (cell.owner >= 0 && turnState.budget < 2) return false;
  if (cell.owner >= 0 && cell.isV && turnState.budget < 3) return false;
  for (int i = 0; i < 4; ++i) {
    if (IsOwnActive(x + kNeighbourDx[i], y + kNeighbourDy[i])) return true;
  }
  return false;
}

void ApplyMove(int x, int y) {
  int cost = CaptureCost(x, y);
  turnState.board[x][y] = Cell{turnState.myId, cost > 1, true};
  MarkNeighbours(x, y);

  WriteInteger(x);
  WriteText(" ");
  WriteInteger(y);
  WriteText(" ");
  WriteInteger(cost);
  EndLine();

  turnState.budget -= cost;
}

void MarkFrontier() {
  const int size = turnState.size;
  for (int y = 0; y < size; ++y) std::memset(detail::frontier[y], 0, sizeof detail::frontier[y]);
  for (int x = 0; x < size; ++x) {
    for (int y = 0; y < size; ++y) {
      const Cell& cell = turnState.board[x][y];
      if (cell.owner == turnState.myId && cell.isUpper) MarkNeighbours(x, y);
    }
  }
}

}  // namespace morvak
