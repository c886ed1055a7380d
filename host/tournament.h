// Many games between the same programs, the seats rotated from game to game,
// several at a time, and what they say about which program is stronger.
#pragma once

#include <string>
#include <vector>

#include "host/match.h"

namespace morvak::host {

struct TournamentOptions {
  MatchOptions match;  // for every game; game g plays with seed + g
  int games = 1;
  int jobs = 1;            // games played at a time
  std::string replayPath;  // each game's replay, or none when ""
  std::string htmlPath;    // each game's viewer page, or none when ""
  bool progress = false;   // a progress line on standard error
};

// How one program did over the games.
struct ProgramScore {
  std::string command;
  int games = 0, wins = 0, draws = 0, losses = 0;
  double meanCells = 0;
  double scoreRate = 0;                      // (wins + draws / 2) / games
  double intervalLow = 0, intervalHigh = 1;  // 95% interval of the score rate
};

struct TournamentResult {
  std::vector<MatchRecord> matches;  // in game order, without their turns
  long turns = 0;                    // turns played in all the games
  std::vector<ProgramScore> scores;  // in program order
  double seconds = 0;
  std::string error;  // a replay or page that could not be written, or ""
};

// The replay file of game `game` (0-based) of `games`: `path` itself for a
// single game, else with "-g0001" and so on put before its extension.
std::string GameFile(const std::string& path, int game, int games);

// The program of each seat in game `game`: seat i plays program (i + game) mod count.
std::vector<int> Seating(int programs, int game);

// Plays the tournament.
TournamentResult RunTournament(const std::vector<Program>& programs,
                               const TournamentOptions& options);

// The per-program table.
std::string ScoresText(const TournamentResult& result);

// Win, draw or loss for seat `seat` of a finished game, as +1, 0 or -1: a
// win is the best rank alone, a draw the best rank shared.
int Outcome(const Game& game, int seat);

}  // namespace morvak::host
