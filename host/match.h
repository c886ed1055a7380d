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
  bool keepTurns = true;   // record every turn (for a replay), or only the counts
};

// Faults by kind.
struct FaultCounts {
  int crash = 0;        // a crash, an exit status other than 0, a program that cannot start
  int timeLimit = 0;    // out of time
  int outputLimit = 0;  // more output than a turn may have
  int illegalLine = 0;  // a malformed or illegal line, or no handshake line

  // Counts one fault of the kind `kind` names (Fault::kind or a handshake's why).
  void Add(const std::string& kind);
  int Total() const { return crash + timeLimit + outputLimit + illegalLine; }
};

// How one seat's programs did in a game, handshake included.
struct SeatStats {
  FaultCounts faults;
  int turns = 0;       // turns played, the handshake not counted
  double seconds = 0;  // the time those turns took
  double slowest = 0;  // the longest of them
};

// One turn as the replay shows it.
struct TurnRecord {
  int round = 0;
  int seat = 0;
  std::vector<Move> moves;
  bool faulted = false;
  Fault fault;
  std::vector<std::string> board;  // after the turn
  std::string errors;              // its standard error, with --stderr, at most 4 KB
};

struct MatchRecord {
  MatchOptions options;
  std::vector<std::string> commands;
  std::vector<std::string> handshakeFaults;  // per seat: why it takes no part, or ""
  std::vector<std::string> start;            // the board before the first turn
  std::vector<TurnRecord> turns;             // every turn when MatchOptions::keepTurns, else none
  long turnCount = 0;                        // turns played
  std::vector<SeatStats> stats;              // per seat
  bool interrupted = false;                  // stopped by RequestStop before its end
  std::string error;  // a frame or standard error file that could not be written, or ""
  Game game;          // as it ended
};

// Longest name a handshake keeps.
inline constexpr std::size_t kMaxNameBytes = 64;

struct SeatProcess;
struct ChildResult;

// Whether a run of a program is a fault however its output reads: it did not
// start, ran out of time, wrote too much, crashed or exited with a status
// other than 0. `fault` says which.
bool ProcessFault(const ChildResult& run, Fault* fault);

// The name a handshake's run gives: the first line it printed (made safe for
// a terminal, cut at kMaxNameBytes), or "" with `why` set when it printed
// none, failed or ran out of time.
std::string HandshakeName(const ChildResult& run, std::string* why);

// The handshake: the seat's program run on empty input, and its name.
std::string Handshake(SeatProcess& seat, double seconds, std::string* why);

// Plays one game with `seats` in seat order.
MatchRecord PlayMatch(const std::vector<Program>& seats, const MatchOptions& options);

}  // namespace morvak::host
