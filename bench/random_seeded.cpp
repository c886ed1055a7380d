// player_random with its seed from the command line, for instruction counts
// that are the same from run to run:   player_random_seeded SEED
// The rest is player_random's own run, linked the same way.
#include <cstdint>
#include <cstdlib>

#include "player_random/random_planner.h"
#include "player_random/random_source.h"
#include "turn/player_frame.h"

int main(int argc, char** argv) {
  const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  morvak::random_player::SeedRandom(seed);
  morvak::RunPlayer("morvak random", morvak::random_player::PlanTurn);
}
