// The results stream: a settings line, then one JSON line per finished game,
// written as games end and read back by merge and by a resumed tournament.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/game/match.h"
#include "host/verdict/results.h"

namespace morvak::host {

// The record of a played game: `seating[seat]` is the program of each seat.
GameResult ResultOf(const MatchRecord& match, int game, int set, const std::vector<int>& seating,
                    const std::vector<std::string>& labels);

// The record as one line of JSON, newline included.
std::string ResultLine(const GameResult& result);

// A game's line read back, or false when it is not one; `programs` programs played.
bool ParseResultLine(const std::string& line, int programs, GameResult* game);

// The name a game's line gives a file written of it: relative to the folder
// of the stream at `streamPath` when the file is inside that folder (so that
// the stream and its files can move together), else the file's absolute path.
std::string NameInStream(const std::string& file, const std::string& streamPath);

// The settings as the first line of a stream, newline included.
std::string SettingsLine(const ResultsSettings& settings);

// The longest line a results stream may hold (a game of ten seats is a few KB).
inline constexpr std::size_t kMaxResultsLine = std::size_t{1} << 20;

// Reads a results stream, a regular file: its settings line, then each game's
// line, given to `onGame` in the order of the file once it is found to be a
// game the settings play (its set, seed and seating as its number says, or in a
// groups stream as its set's other games and the pairing's order say; every
// value within what such a game can hold, its ranks as its seats' ends give). A last line without
// its newline was cut short by a host that was killed: it is left out, and `goodBytes` is where it
// starts (else the file's size). False, with `error` one line naming the line, for anything else: a
// line that is not a settings or a game line, or longer than kMaxResultsLine, a game out of place,
// or what `onGame` refuses.
bool ReadResults(const std::string& path, ResultsSettings* settings,
                 const std::function<bool(const GameResult&, std::string*)>& onGame,
                 long long* goodBytes, std::string* error);

}  // namespace morvak::host
