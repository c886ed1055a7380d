// What the host prints and saves about a game: the standings, the board and
// the replay document.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/match.h"

namespace morvak::host {

// The standings table: rank, seat, name, cells, faults and why a seat left.
std::string StandingsText(const MatchRecord& match);

// The final board, one row a line.
std::string BoardText(const MatchRecord& match);

// The replay: size, seed, rounds, the seats, every turn (round, seat, moves,
// fault, board after it) and the standings. The same game gives the same bytes.
nlohmann::ordered_json ReplayJson(const MatchRecord& match);

}  // namespace morvak::host
