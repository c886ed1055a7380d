// The one pseudo-random generator of a player_random run.
#pragma once

#include <cstdint>

namespace morvak::random_player {

// Starts the generator's sequence from `seed`; the same seed, the same sequence.
void SeedRandom(std::uint64_t seed);

// Seeds the generator from the clock and the process, once at start-up.
void SeedRandomFromClock();

// A uniformly distributed integer in [0, count), without modulo bias; count > 0.
std::uint32_t RandomBelow(std::uint32_t count);

}  // namespace morvak::random_player
