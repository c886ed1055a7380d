#include "turn/move_rules.h"

#include "turn/text_io.h"

namespace morvak {

namespace detail {
std::uint64_t frontier[kMaxSize][kRowWords];
}  // namespace detail

namespace {

void MarkNeighbours(int x, int y) {
  for (int i = 0; i < 4; ++i) {
    int nx = x + kNeighbourDx[i];
    int ny = y + kNeighbourDy[i];
    if (InBounds(nx, ny)) detail::frontier[ny][nx / 64] |= std::uint64_t{1} << (nx % 64);
  }
}

}  // namespace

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
  if (!IsOthersAndAffordable(turnState.board[x][y], turnState.myId, turnState.budget)) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (IsOwnActive(x + kNeighbourDx[i], y + kNeighbourDy[i])) return true;
  }
  return false;
}

void ApplyMove(int x, int y) {
  int cost = CaptureCost(x, y);
  turnState.board[x][y] = Cell{turnState.myId, cost > 1, true};
  ownUpperRows[y][x / 64] |= std::uint64_t{1} << (x % 64);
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
  static_assert(kRowWords == 2, "the shifts below carry between two words");
  const int size = turnState.size;
  if (size <= 0) return;
  // Columns beyond the board: a shift may carry a bit into them.
  const std::uint64_t mask[2] = {size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1,
                                 size <= 64 ? 0 : (std::uint64_t{1} << (size - 64)) - 1};
  for (int y = 0; y < size; ++y) {
    const std::uint64_t* own = ownUpperRows[y];
    std::uint64_t left[2] = {own[0] << 1, own[1] << 1 | own[0] >> 63};   // own cell at x - 1
    std::uint64_t right[2] = {own[0] >> 1 | own[1] << 63, own[1] >> 1};  // own cell at x + 1
    for (int word = 0; word < 2; ++word) {
      std::uint64_t bits = left[word] | right[word];
      if (y > 0) bits |= ownUpperRows[y - 1][word];
      if (y + 1 < size) bits |= ownUpperRows[y + 1][word];
      detail::frontier[y][word] = bits & mask[word];
    }
  }
}

}  // namespace morvak
