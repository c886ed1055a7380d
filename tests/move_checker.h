// Checks a player's move lines against the rules, replayed on the turn they answer.
#pragma once

#include <string>
#include <string_view>

#include "turn/turn_state.h"

namespace morvak::testing {

// A player's score for an on-board cell of turnState.
using CellValueFunction = int (*)(int x, int y);

// Replays `output` on `before` in turnState and returns what is wrong with it,
// or "" when every line is a well-formed "x y amount" CR LF for a cell that
// CanTarget allowed at that moment, at its CaptureCost, with a best score of
// `value` among all allowed cells (the first such cell in scan order when
// `firstInScanOrder`), never more than five, and the turn stops only when the
// points are spent or nothing is allowed.
std::string CheckMoves(const TurnState& before, std::string_view output, CellValueFunction value,
                       bool firstInScanOrder);

}  // namespace morvak::testing
