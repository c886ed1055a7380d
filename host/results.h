// How one game of a tournament ended, as a record: what the results stream
// holds a line of and what every statistic is computed from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/match.h"

namespace morvak::host {

// One seat of a finished game.
struct SeatResult {
  int seat = 0;
  int program = 0;      // index of the program on the command line
  std::string label;    // the program's label in the tables
  std::string command;  // the PROGRAM as given
  std::string name;     // its handshake name in this game, "" when it failed
  int cells = 0;
  int rank = 0;
  std::string end;  // "in", "out" or "absent" (no handshake)
  int outRound = 0;
  std::string status;  // as the standings say it
  FaultCounts faults;
  int turns = 0;
  double turnSeconds = 0;  // all its turns together
  double slowestTurn = 0;
};

struct GameResult {
  int game = 0;  // 1-based
  int set = 0;   // 1-based: the games of a set share one start
  std::uint64_t seed = 0;
  int turns = 0;
  std::vector<SeatResult> seats;  // in seat order
};

// The record of a played game: `seating[seat]` is the program of each seat.
GameResult ResultOf(const MatchRecord& match, int game, int set, const std::vector<int>& seating,
                    const std::vector<std::string>& labels);

// The record as one line of JSON, newline included.
std::string ResultLine(const GameResult& result);

}  // namespace morvak::host
