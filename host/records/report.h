// What the host prints about a game: the standings and the board.
#pragma once

#include <string>

#include "host/game/match.h"

namespace morvak::host {

// The standings table: rank, seat, name, cells, faults and why a seat left,
// with a seat's last fault (its turn, and its line cut to fit `width`
// columns, 0 for no terminal); under it, for a seat that crashed, where its
// standard error is (kept in `errorsFolder` with `errorsPrefix`, or, when that
// is "", how to keep it), and for a fault how to see its turn (from
// `replayPath`, the game's replay, or how to keep one when that is "").
std::string StandingsText(const MatchRecord& match, const std::string& errorsFolder,
                          const std::string& errorsPrefix, const std::string& replayPath,
                          std::size_t width);

// The final board, one row a line.
std::string BoardText(const MatchRecord& match);

}  // namespace morvak::host
