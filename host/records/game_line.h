// A line for each game of a tournament as it ends, as match runners print
// them: its number, seats, result, how it ended, and the files kept of it.
#pragma once

#include <string>

#include "host/verdict/results.h"

namespace morvak::host {

// "Finished game 17 (A vs B): 1-0 {B out in round 4: base taken}", then
// "; replay FILE" and "; page FILE" for what was written: two seats' result
// as seat 0's points, more seats' as their ranks in seat order ("ranks
// 1-3-2"); in the braces each seat that went out or took no part with its
// status, or the cells of each when every seat was in to the end. Labels,
// statuses and file names are made safe for a terminal. Ends in a line end.
std::string GameLine(const GameResult& game);

}  // namespace morvak::host
