#include "player_random/random_planner.h"

#include "player_random/random_source.h"
#include "player_random/valuation.h"
#include "turn/move_rules.h"
#include "turn/turn_state.h"

namespace morvak::random_player {

namespace {

void StartTies(TieList& ties, int x, int y) {
  ties.x[0] = x;
  ties.y[0] = y;
  ties.count = 1;
  ties.seen = 1;
}

// Keeps a uniform sample of every tied cell: past the list's capacity the n-th
// tie replaces a random entry with probability kTieCapacity / n, so each of the
// n cells ends up in the list alike and a pick from the list is uniform over all.
void AddTie(TieList& ties, int x, int y) {
  ++ties.seen;
  int slot = ties.count;
  if (ties.count < kTieCapacity) {
    ++ties.count;
  } else {
    slot = static_cast<int>(RandomBelow(static_cast<std::uint32_t>(ties.seen)));
    if (slot >= kTieCapacity) return;
  }
  ties.x[slot] = x;
  ties.y[slot] = y;
}

}  // namespace

void PlanTurn() {
  MarkFrontier();
  TieList ties;
  while (turnState.budget > 0) {
    int best = -1;
    ties.count = 0;
    ties.seen = 0;
    ForEachTarget([&](int x, int y) {
      int value = CellValue(x, y);
      if (value == best) {
        AddTie(ties, x, y);
      } else if (value > best) {
        best = value;
        StartTies(ties, x, y);
      }
    });
    if (ties.count == 0) return;
    int pick = static_cast<int>(RandomBelow(static_cast<std::uint32_t>(ties.count)));
    ApplyMove(ties.x[pick], ties.y[pick]);
  }
}

}  // namespace morvak::random_player
