#include "player_random/random_source.h"

#include <cstdlib>

#include "turn/os_io.h"
#include "turn/protocol.h"

namespace morvak::random_player {

namespace {

// SplitMix64: a tiny generator with a 2^64 period whose outputs pass the usual
// statistical batteries; a handful of draws a turn need nothing stronger.
std::uint64_t state = 0;

std::uint32_t Next32() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

}  // namespace

void SeedRandom(std::uint64_t seed) { state = seed; }

void SeedRandomFromClock() { SeedRandom(OsSeedEntropy()); }

bool ParseSeed(const char* text, std::uint64_t* seed) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t value = 0;
  int digits = 0;
  for (const char* at = text; *at != '\0'; ++at, ++digits) {
    if (*at < '0' || *at > '9' || digits == 20) return false;
    const auto digit = static_cast<std::uint64_t>(*at - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *seed = value;
  return true;
}

void SeedRandomAtStart() {
  std::uint64_t seed = 0;
  if (ParseSeed(std::getenv(kSeedVariable), &seed)) {
    SeedRandom(seed);
  } else {
    SeedRandomFromClock();
  }
}

std::uint32_t RandomBelow(std::uint32_t count) {
  // Lemire's multiply-and-reject: the high half of x * count is uniform once
  // the low halves that would over-represent some values are drawn again.
  std::uint64_t product = std::uint64_t{Next32()} * count;
  auto low = static_cast<std::uint32_t>(product);
  if (low < count) {
    std::uint32_t threshold = (0u - count) % count;
    while (low < threshold) {
      product = std::uint64_t{Next32()} * count;
      low = static_cast<std::uint32_t>(product);
    }
  }
  return static_cast<std::uint32_t>(product >> 32);
}

}  // namespace morvak::random_player
