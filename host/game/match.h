// One game between programs: the handshakes, the rounds of turns run as child
// processes, and a record of every turn for whatever observes the game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/game/game.h"
#include "host/verdict/results.h"

namespace morvak::host {

// A program as given on the command line, split into words.
struct Program {
  std::string command;            // as given
  std::vector<std::string> argv;  // its words, argv[0] resolved to a path
};

// A game's settings; the command line's table of options gives their defaults.
struct MatchOptions {
  int size = 0;            // board side
  int rounds = 0;          // rounds the game lasts at most
  int maxFaults = 0;       // faults that put a seat out
  double turnSeconds = 0;  // the time of a turn or handshake
  std::uint64_t seed = 0;  // of the start positions
  long gameNumber = 1;     // the game's number in its tournament, which its turns tell
};

// How one seat's programs did in a game, handshake included.
struct SeatStats {
  FaultCounts faults;
  int turns = 0;       // turns played, the handshake not counted
  double seconds = 0;  // the time those turns took
  double slowest = 0;  // the longest of them
};

// A cell a turn changed, connection lost or gained included: where, and what
// it holds now as the turn input writes it ("N0", "v3", ...).
struct CellChange {
  int x = 0, y = 0;
  std::string cell;
};

// One turn as the game saw it. The views are valid during the call that gets it.
struct TurnRecord {
  int round = 0;
  int seat = 0;
  std::string_view input;           // the turn input
  std::string_view output;          // the program's standard output, as kept
  std::string_view errors;          // its standard error, as kept
  std::vector<Move> moves;          // the moves applied, in order
  std::vector<CellChange> changes;  // when an observer wants them, in board order
  bool faulted = false;
  Fault fault;
  double seconds = 0;     // the turn's time
  bool cutShort = false;  // a stop came during the turn: it counts for nothing
};

struct MatchRecord {
  MatchOptions options;
  std::vector<std::string> commands;
  std::vector<std::string> handshakeFaults;  // per seat: why it takes no part, or ""
  std::vector<std::string> start;            // the board before the first turn
  long turnCount = 0;                        // turns played
  std::vector<SeatStats> stats;              // per seat
  bool interrupted = false;                  // stopped by RequestStop before its end
  Game game;                                 // as it ended
};

// What watches a game as it is played: every output the host keeps of one
// (the replay, the turn inputs, the seats' standard error) is one of these.
class MatchObserver {
 public:
  virtual ~MatchObserver() = default;
  // Whether it needs each turn's changed cells, which cost a look at the board a turn.
  virtual bool WantsChanges() const { return false; }
  // Each turn once it is over, one cut short by a stop included.
  virtual void OnTurn(const MatchRecord& match, const TurnRecord& turn) = 0;
  // The game once it is over, or stopped (`match.interrupted`).
  virtual void OnEnd(const MatchRecord& /*match*/) {}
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
std::string HandshakeName(const ChildResult& run, std::optional<Fault>* fault);

// The handshake: the seat's program run on empty input, with `seed` as its
// MORVAK_SEED if given, and its name.
std::string Handshake(SeatProcess& seat, double seconds, std::optional<Fault>* fault,
                      std::optional<std::uint64_t> seed = std::nullopt);

// The seed a seat's program gets through its environment (MORVAK_SEED) for
// the turn of `round` (0: the handshake) of a game of seed `gameSeed`: the
// same game gives every run the same number, and no two runs of it share one.
std::uint64_t TurnSeed(std::uint64_t gameSeed, int seat, int round);

// Plays one game with `seats` in seat order, each turn and the end told to `observers`.
MatchRecord PlayMatch(const std::vector<Program>& seats, const MatchOptions& options,
                      const std::vector<MatchObserver*>& observers = {});

}  // namespace morvak::host
