// What the host prints and saves about a game: the standings, the board and
// the replay document.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/match.h"

namespace morvak::host {

// The standings table: rank, seat, name, cells, faults and why a seat left;
// under it, for a seat that crashed, where its standard error is (or how to keep it).
std::string StandingsText(const MatchRecord& match);

// The final board, one row a line.
std::string BoardText(const MatchRecord& match);

// The replay format written: 2 keeps per turn only the cells it changed; 1
// (no "format") kept each turn's whole board. Readers take both.
inline constexpr int kReplayFormat = 2;

// The replay: format, size, seed, rounds, the seats, the start board, every
// turn (round, seat, moves, fault, the cells it changed as [x, y, cell]) and
// the standings. The same game gives the same bytes.
nlohmann::ordered_json ReplayJson(const MatchRecord& match);

// The replay as its file holds it: compact JSON, a turn a line, bytes that are
// not UTF-8 replaced.
std::string ReplayText(const nlohmann::ordered_json& replay);

}  // namespace morvak::host
