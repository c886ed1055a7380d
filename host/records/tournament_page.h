// The report page of a tournament: one self-contained HTML file, built from
// the game records as they come, with every number the text summary prints
// (for two programs their match and its pairs, for more the cross table, the
// pairs and a matrix of likelihoods of superiority), the run's settings and
// how it ended, the ratings, each program's score over the games, the SPRT's
// path, faults, the slowest turns and links to the replays written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/verdict/results.h"
#include "host/verdict/sprt.h"
#include "host/verdict/statistics.h"

namespace morvak::host {

// What the page says of the run beside its games.
struct PageRun {
  std::string title;         // names the tournament
  ResultsSettings settings;  // as its results stream's first line holds them
  std::string version;       // of the host that wrote the page
  long planned = 0;          // games planned (of this shard)
  bool interrupted = false;  // a stop ended it
};

// Keeps what the page shows beyond the totals, bounded whatever the number of
// games: the series thinned to a few hundred points, the ten slowest turns,
// the first thousand replay links.
class TournamentPageRecorder {
 public:
  // For `programs` programs; `sprt` when the test runs.
  TournamentPageRecorder(int programs, const std::optional<SprtSettings>& sprt);

  // A finished game, in the order the totals got it; `pair`, as AddGame
  // returned it, when it made a pair whole. Its files are named as this host
  // wrote them, or, with `streamPath`, as the results stream there names them
  // (NameInStream): then only a name inside the stream's folder is linked.
  void Add(const GameResult& game, std::optional<int> pair, const std::string& streamPath = "");

  // The page, with `totals` of the same games, its links relative to the
  // folder of `pagePath`.
  std::string Page(const Totals& totals, const PageRun& run, const std::string& pagePath) const;

 private:
  struct Point {
    long games;
    std::vector<double> scores;  // each program's score so far, -1 before its first game
  };
  struct SlowTurn {
    int game, seat;
    std::string label;
    double seconds;
  };
  struct Link {
    int game;
    std::string replay, page;  // absolute, or "" when not linked
  };

  std::vector<long> games_;                       // per program: games so far
  std::vector<long> halfPoints_;                  // per program: half points so far
  long seen_ = 0;                                 // games added
  long every_ = 1;                                // a point every so many games
  std::vector<Point> series_;                     // thinned as it grows
  Point last_;                                    // after the last game, kept or not
  std::optional<Sprt> sprt_;                      // the test as the tournament runs it
  std::vector<std::pair<long, double>> llrPath_;  // (pairs, LLR), thinned likewise
  long llrEvery_ = 1;
  std::vector<SlowTurn> slowest_;  // the slowest, slowest first
  std::vector<Link> links_;        // the replays written, in the order they came
  long linksLeftOut_ = 0;          // beyond the first thousand, or with names not kept
};

}  // namespace morvak::host
