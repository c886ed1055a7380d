// What a tournament's results say about its programs: running totals built
// from the game records alone, and the statistics computed from them.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/verdict/results.h"

namespace morvak::host {

// A two-sided interval.
struct Interval {
  double low = 0, high = 1;
};

// The 95% Wilson score interval of a rate `rate` seen over `trials` trials
// (which need not be whole); [0, 1] for no trials. Never of zero width.
Interval WilsonInterval(double rate, double trials);

// A number with `digits` decimals as the summary prints it, a sign first when
// `sign`: the shortest decimal that reads back as `value`, rounded half away
// from zero; infinities as "+inf" and "-inf", no "-0.0".
std::string Fixed(double value, int digits, bool sign = false);

// "LOW to HIGH", each as Fixed prints it.
std::string IntervalText(double low, double high, int digits, bool sign);

// The Elo difference that expects the score `score` (0 to 1): -400 log10(1/score - 1),
// infinite at 0 and 1.
double EloOfScore(double score);

// The expected score of an Elo difference `elo`.
double ScoreOfElo(double elo);

// Pairs of games by the points the first program took in the pair, in half
// points: counts[0] for 0 points ... counts[4] for 2.
using Pentanomial = std::array<long, 5>;

// The Elo difference a pentanomial count shows, with its 95% interval, and
// the likelihood of superiority from the same model of the pairs: the
// probability that the first program is the stronger.
struct PairedElo {
  long pairs = 0;
  double score = 0;  // mean points a game
  Interval scoreInterval;
  double elo = 0, eloLow = 0, eloHigh = 0;
  double los = 0.5;
};
PairedElo EloOfPairs(const Pentanomial& counts);

// Sums over sets of the products of two pairs' counts in the set, each
// [e * pairs + f] for pairs e and f: games by games, half points of e by games
// of f, half points by half points. In integers, so that they do not depend on
// the order the games come in.
struct ClusterMoments {
  long clusters = 0;
  std::vector<long long> gamesGames, pointsGames, pointsPoints;
};

// The index of the pair of programs a < b among `programs` programs: 0 for
// (0, 1), then (0, 2), ..., (1, 2), ...
int PairIndex(int a, int b, int programs);

// The likelihood that a program that won `wins` and lost `losses` of its
// games against another is the stronger, draws left out: the normal
// approximation 1/2 (1 + erf((wins - losses) / sqrt(2 (wins + losses)))),
// 1/2 before a game is decided.
double LikelihoodOfSuperiority(long wins, long losses);

// Running totals of one program.
struct ProgramTotals {
  long games = 0, wins = 0, draws = 0, losses = 0;
  double cells = 0, rankSum = 0;
  FaultCounts faults;
  long turns = 0;
  // In whole microseconds, so that the sum does not depend on the order the
  // games are added in (a merge of shards adds them in another order).
  long long turnMicroseconds = 0;
  double slowestTurn = 0;
};

// One program's results against another in the games both played: a win is a
// better rank, a draw the same rank.
struct PairTotals {
  long games = 0, wins = 0, draws = 0;
};

// Everything the summary needs; its size does not grow with the games.
struct Totals {
  std::vector<std::string> labels;  // per program
  int gamesPerSet = 1;              // 0: as many as the set's games have seats (kGroups)
  Pairing pairing = Pairing::kAll;  // which programs played each game
  long games = 0, turns = 0;
  std::vector<ProgramTotals> programs;
  std::vector<std::vector<PairTotals>> pairs;  // [row][column]
  long wholeSets = 0;                          // sets of which every game is in
  long wholeSetGames = 0;                      // the games of those sets
  Pentanomial pentanomial{};                   // two programs: program 0's points per whole pair
  std::map<int, std::array<int, 2>> openSets;  // set -> games seen, program 0's half points
  // Games of more than two seats, for a variance of the ratings clustered by
  // set: each pair of programs (PairIndex) in a set not yet whole, its games
  // and the lower program's half points against the higher; and over the sets
  // made whole, the sums of the products of two pairs' counts.
  std::map<int, std::vector<std::array<long, 2>>> openClusters;
  ClusterMoments clusterMoments;
};

// Empty totals for programs labelled `labels`, `gamesPerSet` games a set.
Totals NewTotals(const std::vector<std::string>& labels, int gamesPerSet,
                 Pairing pairing = Pairing::kAll);

// Adds one finished game. A pair is a whole set of two games between two
// programs: a single game (a set of one) is no pair. Returns, when the game
// made its pair whole, program 0's half points in the pair (0 to 4).
std::optional<int> AddGame(Totals& totals, const GameResult& game);

// Why adding `game` would take a running total past what it can hold, or "".
std::string TotalsOverflow(const Totals& totals, const GameResult& game);

// The Elo ratings of every program fitted to all pairwise results by maximum
// likelihood (Bradley-Terry in the logistic Elo model), program 0 at 0, each
// with the half width of its 95% interval. One virtual drawn game per pair of
// programs keeps a program that won or lost everything finite. The variance
// is the inverse of the information where every game has two seats; with more
// seats it is the larger of that and the sandwich clustered by set.
struct Ratings {
  std::vector<double> elo, halfWidth;
};
Ratings FitRatings(const Totals& totals);

// The summary printed after a tournament: per program, then the match
// statistics for two programs or the pair table and ratings for more.
std::string SummaryText(const Totals& totals);

// The summary of many games: their count and whole sets, what `scope` says of
// them (or else how they compare with the `planned` and `asked` games), the
// games a stop cut short, the statistics, and the SPRT's verdict when there is one.
std::string TournamentText(const Totals& totals, long planned, long asked, const std::string& scope,
                           const std::string& sprtVerdict, long cutShort = 0);

}  // namespace morvak::host
