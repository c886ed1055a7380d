/*
 * Hands RunPlayer a planner that draws no random numbers, so nothing is seeded first.
 */
#include "player_simple/simple_planner.h"
#include "turn/player_frame.h"

int main() { morvak::RunPlayer("morvak simple", morvak::simple_player::PlanTurn); }
