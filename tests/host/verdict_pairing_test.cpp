// Which programs play which game, and from which seat, for each pairing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/verdict/pairing.h"

namespace morvak::host {
namespace {

// Checks the game schedule through tables of worked rows: a pairing, a program count and a game's
// index must give the expected set, start and seating. It then checks how a requested number of
// games is rounded up to whole rounds, and which words name a pairing.
TEST(HostTournament, EachPairingSeatsItsGamesAsScheduled) {
  const struct {
    Pairing pairing;
    int programs;
    // Counts from 0, as start does, while set counts from 1: index 7 of the gauntlet, at two games
    // a set, is in set 7 / 2 + 1 = 4.
    long planned, index;
    int set;
    std::uint64_t start;
    // Program numbers in seat order, so {2, 1} puts program 2 in the first seat.
    std::vector<int> seating;
  } cases[] = {
      {Pairing::kAll, 3, 1, 0, 1, 0, {0, 1, 2}},
      {Pairing::kAll, 3, 6, 1, 1, 0, {1, 2, 0}},
      {Pairing::kAll, 3, 6, 2, 1, 0, {2, 0, 1}},
      {Pairing::kAll, 3, 6, 3, 2, 1, {0, 1, 2}},
      // Round-robin of three: the pairs 0-1, 0-2, 1-2 play start 0, each from both seats,
      // then start 1.
      {Pairing::kRoundRobin, 3, 12, 0, 1, 0, {0, 1}},
      {Pairing::kRoundRobin, 3, 12, 1, 1, 0, {1, 0}},
      {Pairing::kRoundRobin, 3, 12, 2, 2, 0, {0, 2}},
      {Pairing::kRoundRobin, 3, 12, 5, 3, 0, {2, 1}},
      {Pairing::kRoundRobin, 3, 12, 6, 4, 1, {0, 1}},
      {Pairing::kRoundRobin, 2, 4, 3, 2, 1, {1, 0}},
      // Gauntlet of four: 0-1, 0-2, 0-3.
      {Pairing::kGauntlet, 4, 12, 4, 3, 0, {0, 3}},
      {Pairing::kGauntlet, 4, 12, 5, 3, 0, {3, 0}},
      {Pairing::kGauntlet, 4, 12, 7, 4, 1, {1, 0}},
  };
  for (const auto& c : cases) {
    const GamePlan plan = PlanOf(c.pairing, c.programs, c.planned, c.index);
    const std::string what = PairingName(c.pairing) + " game " + std::to_string(c.index);
    EXPECT_EQ(plan.set, c.set) << what;
    EXPECT_EQ(plan.start, c.start) << what;
    EXPECT_EQ(plan.seating, c.seating) << what;
  }
  // A round plays one start in every scheduled seating: three games for kAll with three programs,
  // six for a gauntlet of four (three pairs, two seatings), so 7 asked become 12. A single kAll
  // game stays 1.
  const struct {
    Pairing pairing;
    long asked;
    int programs;
    long games;
  } rounded[] = {
      {Pairing::kAll, 1, 3, 1},         {Pairing::kAll, 4, 3, 6},
      {Pairing::kRoundRobin, 1, 3, 6},  {Pairing::kRoundRobin, 6, 3, 6},
      {Pairing::kRoundRobin, 7, 3, 12}, {Pairing::kRoundRobin, 3, 2, 4},
      {Pairing::kGauntlet, 5, 4, 6},    {Pairing::kGauntlet, 7, 4, 12},
  };
  for (const auto& c : rounded) {
    EXPECT_EQ(GamesToPlay(c.asked, c.programs, c.pairing), c.games)
        << PairingName(c.pairing) << " " << c.asked;
  }
  // Starts at another value, so the parse itself must store kGauntlet.
  Pairing parsed = Pairing::kAll;
  EXPECT_TRUE(ParsePairing("gauntlet", &parsed));
  EXPECT_EQ(parsed, Pairing::kGauntlet);
  // Names match exactly: case, underscore and a trailing space each matter.
  for (const char* bad : {"", "Gauntlet", "round_robin", "all "})
    EXPECT_FALSE(ParsePairing(bad, &parsed));
}

}  // namespace
}  // namespace morvak::host
