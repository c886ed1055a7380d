// How one game of a tournament ended, as a record: what the results stream
// holds a line of and what every statistic is computed from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/verdict/pairing.h"

namespace morvak::host {

// The counts a fault goes in.
enum class FaultClass {
  kCrash,        // a crash, an exit status other than 0, a program that cannot start
  kTimeLimit,    // out of time
  kOutputLimit,  // more output than a turn may have
  kIllegalLine,  // a malformed or illegal line, or no handshake line
};

// Faults by kind.
struct FaultCounts {
  int crash = 0;        // a crash, an exit status other than 0, a program that cannot start
  int timeLimit = 0;    // out of time
  int outputLimit = 0;  // more output than a turn may have
  int illegalLine = 0;  // a malformed or illegal line, or no handshake line

  // Counts one fault of the class `kind`.
  void Add(FaultClass kind);
  int Total() const { return crash + timeLimit + outputLimit + illegalLine; }
};

// A seat's result in a game by the ranks: a win is the best rank alone, a
// draw the best rank shared; the values are the half points each is worth.
enum class GameOutcome { kLoss = 0, kDraw = 1, kWin = 2 };

// The outcome of a seat of rank `rank` where `best` seats hold rank 1.
GameOutcome OutcomeOfRank(int rank, int best);

// The half points an outcome is worth: 0, 1 or 2.
inline int HalfPoints(GameOutcome outcome) { return static_cast<int>(outcome); }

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
  std::string replayFile;         // its replay as written, or "" when none was
  std::string pageFile;           // its viewer page as written, or "" when none was
};

// The most games a tournament may be asked for.
inline constexpr long kMaxGames = 100000000;

// An SPRT's settings and its bounds on the LLR.
struct SprtSettings {
  bool on = false;
  double elo0 = 0, elo1 = 5, alpha = 0.05, beta = 0.05;
  double Lower() const;  // log(beta / (1 - alpha)): at or below, elo0 is accepted
  double Upper() const;  // log((1 - beta) / alpha): at or above, elo1 is accepted
};

// Why `sprt` is not a test the host runs (elo1 above elo0, both within
// -2000 to 2000, alpha and beta above 0 and below 0.5), or "".
std::string SprtSettingsProblem(const SprtSettings& sprt);

// What a results stream was played with, its first line: streams of one
// tournament (its shards, a shard run again) have equal settings.
struct ResultsSettings {
  std::vector<std::string> commands;  // the PROGRAMs as given
  std::vector<std::string> labels;    // their labels in the tables
  int size = 0, rounds = 0, maxFaults = 0;
  double turnSeconds = 0;
  std::uint64_t seed = 0;
  long games = 0;  // planned, after rounding up to whole sets
  long asked = 0;  // as --games gave it
  Pairing pairing = Pairing::kAll;
  SprtSettings sprt;  // the test that may have stopped it
};

// The outcome of each seat of `game`, in seat order.
std::vector<GameOutcome> Outcomes(const GameResult& game);

// Why the record `game` cannot be one of the games the tournament `settings`
// plays (its number, set, seed and seating; its values within what such a
// game can hold), or "".
std::string RecordProblem(const GameResult& game, const ResultsSettings& settings);

// The first setting in which `a` and `b` differ, in words, or "" when none.
std::string SettingsDifference(const ResultsSettings& a, const ResultsSettings& b);

}  // namespace morvak::host
