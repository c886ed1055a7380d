// The rules both players obey when they spend points: what a cell costs, and
// the move line that tells the host. Which cells may be taken, the reader's
// bit rows say (TurnState's frontier and kinds).
#pragma once

#include <cstddef>
#include <cstdint>

#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak {

// What taking (x, y) costs: 1 empty, 3 an opponent's V cell, 2 any other
// opponent's cell. (x, y) is on the board and not the player's own.
int CaptureCost(int x, int y);

// The longest move line: two coordinates below kMaxSize, an amount of at most
// 3 points, two blanks and CR LF.
inline constexpr std::size_t kLongestMoveLine = 3 + 1 + 3 + 1 + 1 + 2;
static_assert(kMaxSize <= 1000, "a coordinate has at most three digits");
static_assert(kPointsPerTurn * kLongestMoveLine <= kOutputCapacity,
              "a whole turn's move lines fit the output buffer");

// Takes (x, y), prints its move line and spends its cost: (x, y) is next to
// one of the player's upper-case cells, not its own, and affordable.
void ApplyMove(int x, int y);

}  // namespace morvak
