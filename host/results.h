// How one game of a tournament ended, as a record: what the results stream
// holds a line of and what every statistic is computed from.
#pragma once

#include <cstdint>
#include <functional>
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
};

// The record of a played game: `seating[seat]` is the program of each seat.
GameResult ResultOf(const MatchRecord& match, int game, int set, const std::vector<int>& seating,
                    const std::vector<std::string>& labels);

// The record as one line of JSON, newline included.
std::string ResultLine(const GameResult& result);

// Why the record `game` cannot be one of the games the tournament `settings`
// plays (its number, set, seed and seating; its values within what such a
// game can hold), or "".
std::string RecordProblem(const GameResult& game, const ResultsSettings& settings);

// A game's line read back, or false when it is not one; `programs` programs played.
bool ParseResultLine(const std::string& line, int programs, GameResult* game);

// The settings as the first line of a stream, newline included.
std::string SettingsLine(const ResultsSettings& settings);

// The first setting in which `a` and `b` differ, in words, or "" when none.
std::string SettingsDifference(const ResultsSettings& a, const ResultsSettings& b);

// The longest line a results stream may hold (a game of ten seats is a few KB).
inline constexpr std::size_t kMaxResultsLine = std::size_t{1} << 20;

// Reads a results stream, a regular file: its settings line, then each game's
// line, given to `onGame` in the order of the file once it is found to be a
// game the settings play (its set, seed and seating as its number says, every
// value within what such a game can hold). A last line without its newline
// was cut short by a host that was killed: it is left out, and `goodBytes` is
// where it starts (else the file's size). False, with `error` one line naming
// the line, for anything else: a line that is not a settings or a game line,
// or longer than kMaxResultsLine, a game out of place, or what `onGame` refuses.
bool ReadResults(const std::string& path, ResultsSettings* settings,
                 const std::function<bool(const GameResult&, std::string*)>& onGame,
                 long long* goodBytes, std::string* error);

}  // namespace morvak::host
