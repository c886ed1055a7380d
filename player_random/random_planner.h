// player_random's move-choosing loop: every scan keeps the allowed cells that
// share the best score and takes one of them at random.
#pragma once

#include <cstdint>

namespace morvak::random_player {

// How many tied cells a scan keeps; more ties are sampled down to this many.
inline constexpr int kTieCapacity = 101;

// The cells that share the best score of the scan so far.
struct TieList {
  std::int32_t x[kTieCapacity];
  std::int32_t y[kTieCapacity];
  int count;  // entries in use, at most kTieCapacity
  int seen;   // cells that tied in the scan, kept or not
};

// Spends the turn's points, a uniformly random best allowed cell per scan,
// until the budget is spent or nothing is allowed.
void PlanTurn();

}  // namespace morvak::random_player
