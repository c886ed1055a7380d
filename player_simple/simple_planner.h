// player_simple: scores cells by kind alone and takes the first best allowed
// cell in scan order, so the same turn always gets the same moves.
#pragma once

namespace morvak::simple_player {

// Scores in sixths, so that 3/2 > 4/3 > 1 compare exactly: 0 own, 1 empty,
// 4/3 an opponent's V cell, 3/2 any other opponent's cell.
inline constexpr int kScoreScale = 6;

// Spends the turn's points on the first best allowed cell of each scan until
// the budget is spent or nothing is allowed.
void PlanTurn();

}  // namespace morvak::simple_player
