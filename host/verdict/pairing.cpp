/*
 * Maps a game's index to its set, start and seating by arithmetic alone, so the same arguments
 * give the same plan in any process. GamesToPlay rounds the count up first, and GamesPerSet and
 * PlanOf take that rounded count as `planned`. PairsOf fixes the order of the pairs that both the
 * rounding and the plans rest on.
 */
#include "host/verdict/pairing.h"

#include <algorithm>

namespace morvak::host {

std::string PairingName(Pairing pairing) {
  switch (pairing) {
    case Pairing::kRoundRobin:
      return "round-robin";
    case Pairing::kGauntlet:
      return "gauntlet";
    case Pairing::kGroups:
      return "groups";
    case Pairing::kAll:
      break;
  }
  return "all";
}

bool ParsePairing(const std::string& name, Pairing* pairing) {
  // kGroups is left out, so "groups" is refused like unknown text, and `*pairing` then keeps its
  // value.
  for (Pairing candidate : {Pairing::kAll, Pairing::kRoundRobin, Pairing::kGauntlet}) {
    if (name == PairingName(candidate)) {
      *pairing = candidate;
      return true;
    }
  }
  return false;
}

std::vector<std::array<int, 2>> PairsOf(Pairing pairing, int programs) {
  std::vector<std::array<int, 2>> pairs;
  if (pairing == Pairing::kAll || pairing == Pairing::kGroups) return pairs;
  for (int a = 0; a < programs; ++a) {
    for (int b = a + 1; b < programs; ++b) pairs.push_back({a, b});
    if (pairing == Pairing::kGauntlet) break;
  }
  return pairs;
}

long GamesToPlay(long asked, int programs, Pairing pairing) {
  if (pairing == Pairing::kGroups) return std::max(asked, 1L);
  if (pairing == Pairing::kAll) {
    if (asked <= 1) return 1;
    // Rounds up to whole sets: 10 games asked of 4 programs become 13 / 4 * 4 = 12.
    return (asked + programs - 1) / programs * programs;
  }
  // Two seatings for each pair: a round-robin of 3 programs has 3 pairs, so a round is 6 games and
  // 7 asked become 12.
  const long round = 2 * static_cast<long>(PairsOf(pairing, programs).size());
  return (std::max(asked, 1L) + round - 1) / round * round;
}

int GamesPerSet(Pairing pairing, int programs, long planned) {
  if (pairing == Pairing::kGroups) return 0;
  if (pairing != Pairing::kAll) return 2;
  return planned == 1 ? 1 : programs;
}

GamePlan PlanOf(Pairing pairing, int programs, long planned, long index) {
  GamePlan plan;
  if (pairing == Pairing::kGroups) {
    plan.set = static_cast<int>(index) + 1;
    return plan;
  }
  const int perSet = GamesPerSet(pairing, programs, planned);
  const long set = index / perSet;
  // With 3 programs in every game, index 4 is set 1 and rotation 1: the plan says set 2, start 1
  // and seating 1, 2, 0.
  const int rotation = static_cast<int>(index % perSet);
  plan.set = static_cast<int>(set) + 1;
  if (pairing == Pairing::kAll) {
    plan.start = static_cast<std::uint64_t>(set);
    for (int seat = 0; seat < programs; ++seat)
      plan.seating.push_back((seat + rotation) % programs);
    return plan;
  }
  // Every pair plays each start before the next one comes: a round of sets.
  const std::vector<std::array<int, 2>> pairs = PairsOf(pairing, programs);
  const long count = static_cast<long>(pairs.size());
  // In a round-robin of 3 programs, index 7 is set 3 and rotation 1: pair 3 % 3 = 0, start 3 / 3 =
  // 1, seating 1, 0.
  const std::array<int, 2>& pair = pairs[static_cast<std::size_t>(set % count)];
  plan.start = static_cast<std::uint64_t>(set / count);
  plan.seating =
      rotation == 0 ? std::vector<int>{pair[0], pair[1]} : std::vector<int>{pair[1], pair[0]};
  return plan;
}

}  // namespace morvak::host
