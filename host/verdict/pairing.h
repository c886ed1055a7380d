// Which programs play which game of a tournament: every program in every game,
// or two-seat games between pairs of programs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvak::host {

enum class Pairing {
  kAll,         // every program in every game; a set is one start from every rotation of the seats
  kRoundRobin,  // every pair of programs; a set is one start of one pair, from both seats
  kGauntlet,    // the first program against each of the others, as round-robin's pairs
  // Groups a game's seats name, as a ladder plays them: a set is one start of
  // one group from every rotation of its seats, the group in ascending order.
  kGroups,
};

// The pairing's name on the command line and in the results: "all", "round-robin", "gauntlet",
// and "groups", which only a results stream names.
std::string PairingName(Pairing pairing);

// The pairing a name gives of the three a tournament plays; false for any other text.
bool ParsePairing(const std::string& name, Pairing* pairing);

// The pairs of programs that play, in the order their sets come: (0, 1),
// (0, 2), ..., (1, 2), ... for round-robin; (0, 1), (0, 2), ... for the
// gauntlet; none for kAll and kGroups.
std::vector<std::array<int, 2>> PairsOf(Pairing pairing, int programs);

// Games a tournament of `asked` games plays: kAll one game alone, else whole
// sets of `programs` games; kGroups `asked`; the others whole rounds, each pair's set once.
long GamesToPlay(long asked, int programs, Pairing pairing = Pairing::kAll);

// Games in one set of a tournament that plays `planned` games; 0 for kGroups,
// whose sets have as many games as their games have seats.
int GamesPerSet(Pairing pairing, int programs, long planned);

// What game `index` (0-based) of a tournament of `planned` games is; for
// kGroups, whose games say their seats, only a set of its own and no seating.
struct GamePlan {
  int set = 1;               // 1-based
  std::uint64_t start = 0;   // added to the tournament's seed: the game's seed
  std::vector<int> seating;  // the program of each seat
};
GamePlan PlanOf(Pairing pairing, int programs, long planned, long index);

}  // namespace morvak::host
