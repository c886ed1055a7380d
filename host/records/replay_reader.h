// A saved replay read back: every field checked against what the host writes,
// since a replay may come from anywhere.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/game/game.h"

namespace morvak::host {

// One seat as the replay names it.
struct ReplaySeat {
  std::string name;            // the handshake's name, "" when it took no part
  std::string command;         // the PROGRAM as given
  int baseX = -1, baseY = -1;  // its base, -1 when it has none
};

// A fault as the replay words it.
struct ReplayFault {
  std::string kind, line;
};

// One turn of a replay.
struct ReplayTurn {
  int round = 0, seat = 0;
  std::vector<Move> moves;
  std::optional<ReplayFault> fault;
  std::optional<std::string> errors;          // its standard error, when kept
  std::vector<std::pair<int, char>> changes;  // cells that differ after it: index, code
};

// A line of the standings.
struct ReplayStanding {
  int seat = 0, rank = 0;
  std::string status;
};

// A checked replay. Cells are codes: '.' empty, else 'A' + owner * 4 +
// fortified * 2 + connected, row by row.
struct ReplayData {
  int size = 0;
  nlohmann::ordered_json seed;       // as written, 0 when missing or not a seed
  std::optional<long long> rounds;   // rounds the game lasted at most, when given
  nlohmann::ordered_json maxFaults;  // as written, 3 when missing
  long game = 1;                     // its number in its tournament
  std::vector<ReplaySeat> seats;
  std::string start;  // the board before the first turn
  std::vector<ReplayTurn> turns;
  std::vector<ReplayStanding> standings;
};

// `document` checked as a replay of format 1 or 2 into `replay`; false, with
// `error` set to "not a morvak replay: WHERE WHAT", when it is not one.
bool ParseReplay(const nlohmann::ordered_json& document, ReplayData* replay, std::string* error);

// Reads and checks the replay at `path` (a regular file of bounded size).
// False, with `error` set to one line, when it cannot.
bool ReadReplayFile(const std::string& path, ReplayData* replay, std::string* error);

// The board of `replay` after its first `turns` turns, as codes.
std::string ReplayBoardAfter(const ReplayData& replay, std::size_t turns);

// The square a code stands for.
Square SquareOfCode(char code);

}  // namespace morvak::host
