// The rules both players obey when they spend points: which cells may be
// taken, what they cost, and the move line that tells the host.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak {

// The four neighbours of a cell, in the order every rule tests them:
// (x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1).
inline constexpr int kNeighbourDx[4] = {-1, 1, 0, 0};
inline constexpr int kNeighbourDy[4] = {0, 0, -1, 1};

// Whether (x, y) lies on the board: 0 <= x, y < size.
inline bool InBounds(int x, int y) {
  return x >= 0 && x < turnState.size && y >= 0 && y < turnState.size;
}

// Whether (x, y) is on the board and an upper-case cell of this player.
bool IsOwnActive(int x, int y);

// What taking (x, y) costs: 1 empty, 3 an opponent's V cell, 2 any other
// opponent's cell. (x, y) is on the board and not the player's own.
int CaptureCost(int x, int y);

// CanTarget's first three rules for `cell`: not the player's own, and an
// opponent's cell only with 2 points left, or 3 for a V cell.
inline bool IsOthersAndAffordable(const Cell& cell, std::int32_t myId, std::int32_t budget) {
  if (cell.owner == myId) return false;
  return cell.owner < 0 || budget >= (cell.isV ? 3 : 2);
}

// Whether the player may spend on (x, y) now: not its own, affordable, and next
// to one of its upper-case cells. (x, y) is on the board.
bool CanTarget(int x, int y);

// The longest move line: two coordinates below kMaxSize, an amount of at most
// 3 points, two blanks and CR LF.
inline constexpr std::size_t kLongestMoveLine = 3 + 1 + 3 + 1 + 1 + 2;
static_assert(kMaxSize <= 1000, "a coordinate has at most three digits");
static_assert(kTurnBudget * kLongestMoveLine <= kOutputCapacity,
              "a whole turn's move lines fit the output buffer");

// Takes (x, y), prints its move line and spends its cost. CanTarget(x, y) holds.
void ApplyMove(int x, int y);

// Calls visit(x, y) for every cell CanTarget allows, row by row: y in the outer
// order, x in the inner, as a scan of the whole board meets them.
template <typename Visit>
void ForEachTarget(Visit&& visit) {
  const std::int32_t budget = turnState.budget;
  for (int y = 0; y < turnState.size; ++y) {
    for (int word = 0; word < kRowWords; ++word) {
      // CanTarget's rules as bits: next to an own upper-case cell, not own, affordable.
      std::uint64_t allowed = turnState.empty[y][word];
      if (budget >= 2) allowed |= turnState.opponentPlain[y][word];
      if (budget >= 3) allowed |= turnState.opponentV[y][word];
      for (std::uint64_t bits = turnState.frontier[y][word] & allowed; bits != 0;
           bits &= bits - 1) {
        visit(word * 64 + std::countr_zero(bits), y);
      }
    }
  }
}

}  // namespace morvak
