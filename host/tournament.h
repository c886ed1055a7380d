// Many games between the same programs, played in sets (one start played once
// from every rotation of the seats), several at a time, and what they say
// about which program is stronger.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/match.h"
#include "host/statistics.h"

namespace morvak::host {

struct TournamentOptions {
  MatchOptions match;               // for every game; the games of set s play with seed + s - 1
  int games = 1;                    // a single game when 1, else rounded up to whole sets
  int jobs = 1;                     // games played at a time
  std::string replayPath;           // each game's replay, or none when ""
  std::string htmlPath;             // each game's viewer page, or none when ""
  std::string resultsPath;          // one JSON line per finished game, or none when ""
  std::vector<std::string> labels;  // per program: its label, or "" for its handshake name
  SprtSettings sprt;                // two programs: stop once the SPRT decides
  bool progress = false;            // a progress line on standard error
};

struct TournamentResult {
  Totals totals;                      // of every finished game
  std::optional<MatchRecord> single;  // the game itself, when only one was asked for
  long gamesPlanned = 0;              // after rounding up to whole sets
  double seconds = 0;
  bool interrupted = false;  // stopped by a signal
  std::string sprtVerdict;   // the SPRT's result line, or "" without --sprt
  std::string error;         // a record that could not be written, or ""
};

// Games a tournament of `asked` games between `programs` programs plays:
// one game alone, else whole sets of `programs` games.
long GamesToPlay(long asked, int programs);

// The replay file of game `game` (0-based) of `games`: `path` itself for a
// single game, else with "-g0001" and so on put before its extension.
std::string GameFile(const std::string& path, int game, int games);

// The program of each seat in the game played from rotation `rotation` of a
// set: seat i plays program (i + rotation) mod count.
std::vector<int> Seating(int programs, int rotation);

// The programs' labels: each given label, else the handshake name, made unique
// with " #2", " #3" and so on, else the command.
std::vector<std::string> ProgramLabels(const std::vector<Program>& programs,
                                       const std::vector<std::string>& given,
                                       double handshakeSeconds);

// Plays the tournament.
TournamentResult RunTournament(const std::vector<Program>& programs,
                               const TournamentOptions& options);

// Win, draw or loss for seat `seat` of a finished game, as +1, 0 or -1: a
// win is the best rank alone, a draw the best rank shared.
int Outcome(const Game& game, int seat);

}  // namespace morvak::host
