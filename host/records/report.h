// What the host prints about a game: the standings and the board.
#pragma once

#include <string>

#include "host/game/match.h"

namespace morvak::host {

// The standings table: rank, seat, name, cells, faults and why a seat left;
// under it, for a seat that crashed, where its standard error is (kept in
// `errorsFolder` with `errorsPrefix`, or, when that is "", how to keep it).
std::string StandingsText(const MatchRecord& match, const std::string& errorsFolder,
                          const std::string& errorsPrefix);

// The final board, one row a line.
std::string BoardText(const MatchRecord& match);

}  // namespace morvak::host
