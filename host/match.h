// One game between programs: the handshakes, the rounds of turns run as child
// processes, and the record of every turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/game.h"

namespace morvak::host {

// A program as given on the command line, split into words.
struct Program {
  std::string command;            // as given
  std::vector<std::string> argv;  // its words, argv[0] resolved to a path
};

struct MatchOptions {
  int size = 21;
  int rounds = 200;
  int maxFaults = 3;
  double turnSeconds = 2;
  std::uint64_t seed = 0;
  std::string framesDir;   // every turn input is written here, or nowhere when ""
  std::string stderrDir;   // each seat's standard error is kept here, or nowhere when ""
  std::string filePrefix;  // put before the seat's name of a stderr file, e.g. "g0003-"
};

// One turn as the replay shows it.
struct TurnRecord {
  int round = 0;
  int seat = 0;
  std::vector<Move> moves;
  bool faulted = false;
  Fault fault;
  std::vector<std::string> board;  // after the turn
};

struct MatchRecord {
  MatchOptions options;
  std::vector<std::string> commands;
  std::vector<std::string> handshakeFaults;  // per seat: why it takes no part, or ""
  std::vector<std::string> start;            // the board before the first turn
  std::vector<TurnRecord> turns;
  Game game;  // as it ended
};

// Longest name a handshake keeps.
inline constexpr std::size_t kMaxNameBytes = 64;

// The handshake: `program` run on empty input. Returns its name, the first
// line it prints (control bytes made '?', cut at kMaxNameBytes), or "" with
// `why` set when it printed none, failed or ran out of time.
std::string Handshake(const Program& program, double seconds, std::string* why);

// Plays one game with `seats` in seat order.
MatchRecord PlayMatch(const std::vector<Program>& seats, const MatchOptions& options);

}  // namespace morvak::host
