// Many games between the same programs, played in sets (one start played once
// from every rotation of the seats), several at a time, and what they say
// about which program is stronger.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/game/match.h"
#include "host/text/diagnostics.h"
#include "host/verdict/pairing.h"
#include "host/verdict/sprt.h"
#include "host/verdict/statistics.h"

namespace morvak::host {

// Which games' replays and pages are written.
struct ReplayWhen {
  enum Kind { kAll, kFaults, kLost } kind = kAll;
  std::string label;  // kLost: the program whose lost games are kept
};

// Whether `game` is one whose replay `when` keeps: every game; one in which
// a seat faulted (its handshake included); one the program labelled
// `when.label` played and lost (a rank below the first).
bool KeepsReplay(const ReplayWhen& when, const GameResult& game);

struct TournamentOptions {
  MatchOptions match;  // for every game; each game's seed is this seed and its start (PlanOf)
  Pairing pairing = Pairing::kAll;  // which programs play each game
  int games = 1;                    // rounded up as GamesToPlay says
  int jobs = 1;                     // games played at a time
  std::string replayPath;           // each game's replay, or none when ""
  std::string htmlPath;             // each game's viewer page, or none when ""
  ReplayWhen replayWhen;            // which games those are written of
  std::string resultsPath;          // one JSON line per finished game, or none when ""
  std::string reportPath;           // the report page, or none when ""
  std::string framesDir;            // every turn input is written here, or nowhere when ""
  std::string stderrDir;            // each seat's standard error is kept here, or nowhere when ""
  std::vector<std::string> labels;  // per program: its label, or "" for its handshake name
  SprtSettings sprt;                // two programs: stop once the SPRT decides
  // Told of each game played and counted: the totals so far, the games
  // planned, those of them read from the results file, and the SPRT if any.
  std::function<void(const Totals& totals, long planned, long held, const Sprt* sprt)> progress;
  // Told of each game played, as it is counted.
  std::function<void(const GameResult& game)> finished;
  int shard = 0, shards = 1;  // plays the sets s with (s - 1) mod shards = shard
  bool worker = false;        // a host's worker: game lines to standard output, nothing else
  std::string heldPath;       // a worker's: the results file of games already played
  std::string selfPath;       // this program, to start the workers of --jobs
  std::vector<std::string> arguments;  // the host's command line, for its workers
};

struct TournamentResult {
  Totals totals;                      // of every finished game
  std::optional<MatchRecord> single;  // the game itself, when only one was asked for
  long gamesPlanned = 0;              // after rounding up to whole sets, of this shard
  long held = 0;                      // of them, in the results file already
  long heldTurns = 0;                 // the turns of those
  double seconds = 0;
  bool interrupted = false;  // stopped by a signal
  long cutShort = 0;         // games a stop ended before their end: not counted, nor written
  std::optional<Sprt> sprt;  // with --sprt: the test as it ended
  bool refused = false;      // the results file holds other games: nothing was played
};

// The replay file of game `game` (0-based) of `games`: `path` itself for a
// single game, else with "-g0001" and so on put before its extension.
std::string GameFile(const std::string& path, int game, int games);

// The programs' labels: each given label, else the handshake name, made unique
// with " #2", " #3" and so on, else the command. Its handshakes are turns of
// `handshakeSeconds`, but no shorter than 5 s: inside RunContained.
std::vector<std::string> ProgramLabels(const std::vector<Program>& programs,
                                       const std::vector<std::string>& given,
                                       double handshakeSeconds);

// The report page's title for programs labelled `labels`.
std::string TournamentTitle(const std::vector<std::string>& labels);

// Plays the tournament; what goes wrong goes to `diagnostics`.
TournamentResult RunTournament(const std::vector<Program>& programs,
                               const TournamentOptions& options, Diagnostics& diagnostics);

}  // namespace morvak::host
