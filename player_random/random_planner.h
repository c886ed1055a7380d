// player_random's move-choosing loop: each move takes one of the allowed cells
// that share the best score, uniformly at random.
#pragma once

namespace morvak::random_player {

// Spends the turn's points, a uniformly random best allowed cell per move,
// until the budget is spent or nothing is allowed. The allowed cells are
// counted per row in groups of equal score, each group the first time a move
// can need it; a move recounts only the rows round the cell it took.
void PlanTurn();

}  // namespace morvak::random_player
