// The one pseudo-random generator of a player_random run.
#pragma once

#include <cstdint>

namespace morvak::random_player {

// Starts the generator's sequence from `seed`; the same seed, the same sequence.
void SeedRandom(std::uint64_t seed);

// Seeds the generator from the clock and the process, once at start-up.
void SeedRandomFromClock();

// The seed a host gives a turn in MORVAK_SEED: 1 to 20 decimal digits, at
// most 2^64 - 1, nothing else. False, `seed` untouched, for any other text.
bool ParseSeed(const char* text, std::uint64_t* seed);

// Seeds the generator from MORVAK_SEED when it holds a seed, else from the
// clock: a host that gives one can play the same game again.
void SeedRandomAtStart();

// A uniformly distributed integer in [0, count), without modulo bias; count > 0.
std::uint32_t RandomBelow(std::uint32_t count);

}  // namespace morvak::random_player
