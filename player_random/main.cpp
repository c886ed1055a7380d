/*
 * Seeds the generator before RunPlayer starts, so PlanTurn's draws follow that seed.
 */
#include "player_random/random_planner.h"
#include "player_random/random_source.h"
#include "turn/player_frame.h"

int main() {
  morvak::random_player::SeedRandomAtStart();
  morvak::RunPlayer("morvak random", morvak::random_player::PlanTurn);
}
