// How often the summary's 95% intervals hold the true Elo: synthetic
// rank-order games of known strengths (a seat's performance is its program's
// strength plus standard Gumbel noise, ranks by performance, so that any two
// seats compare as the logistic model says) played in sets as a tournament
// plays them and rated by the host's own code. Two programs: the interval the
// summary prints, from the pairs; more: the ratings' intervals, each
// program's against the anchor, and beside them the model's alone.
//
//   coverage_sim [REPEATS [SETS [SEED]]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "host/verdict/pairing.h"
#include "host/verdict/statistics.h"

using namespace morvak::host;

namespace {

constexpr double kEloPerNat = 400 / std::numbers::ln10;

// Strengths in natural units, evenly spread over `range`, the first the weakest.
std::vector<double> Strengths(int programs, double range) {
  std::vector<double> strengths;
  for (int i = 0; i < programs; ++i) {
    strengths.push_back(range * (i - (programs - 1) / 2.0) / std::max(1, programs - 1));
  }
  return strengths;
}

// One game: `seating[seat]` the program of each seat, ranked by strength plus Gumbel noise.
GameResult PlayGame(int number, int set, const std::vector<int>& seating,
                    const std::vector<double>& strengths, std::mt19937_64& random) {
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<double> performance;
  for (int program : seating) {
    const double u = std::max(uniform(random), 1e-300);
    performance.push_back(strengths[static_cast<std::size_t>(program)] - std::log(-std::log(u)));
  }
  GameResult game;
  game.game = number;
  game.set = set;
  for (std::size_t seat = 0; seat < seating.size(); ++seat) {
    SeatResult entry;
    entry.seat = static_cast<int>(seat);
    entry.program = seating[seat];
    entry.rank = 1;
    for (double other : performance) entry.rank += other > performance[seat];
    game.seats.push_back(entry);
  }
  return game;
}

struct Coverage {
  long intervals = 0, covered = 0, modelCovered = 0;
};

// `repeats` tournaments of `sets` sets of `programs` programs under `pairing`.
Coverage Simulate(int programs, Pairing pairing, int sets, int repeats, std::mt19937_64& random) {
  const std::vector<double> strengths = Strengths(programs, 1.2);
  const long perRound = static_cast<long>(PairsOf(pairing, programs).size()) * 2;
  const long asked = pairing == Pairing::kAll ? static_cast<long>(sets) * programs
                                              : static_cast<long>(sets) * perRound;
  const long planned = GamesToPlay(asked, programs, pairing);
  const int gamesPerSet = GamesPerSet(pairing, programs, planned);
  std::vector<std::string> labels;
  for (int i = 0; i < programs; ++i) labels.push_back(std::to_string(i));
  Coverage coverage;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    Totals totals = NewTotals(labels, gamesPerSet, pairing);
    for (long index = 0; index < planned; ++index) {
      const GamePlan plan = PlanOf(pairing, programs, planned, index);
      AddGame(totals,
              PlayGame(static_cast<int>(index + 1), plan.set, plan.seating, strengths, random));
    }
    if (programs == 2) {
      const PairedElo elo = EloOfPairs(totals.pentanomial);
      const double truth = (strengths[0] - strengths[1]) * kEloPerNat;
      ++coverage.intervals;
      const bool in = elo.eloLow <= truth && truth <= elo.eloHigh;
      coverage.covered += in;
      coverage.modelCovered += in;
      continue;
    }
    const Ratings ratings = FitRatings(totals);
    Totals unclustered = totals;
    unclustered.clusterMoments = {};
    unclustered.openClusters.clear();
    const Ratings model = FitRatings(unclustered);
    for (std::size_t i = 1; i < strengths.size(); ++i) {
      const double truth = (strengths[i] - strengths[0]) * kEloPerNat;
      ++coverage.intervals;
      coverage.covered += std::abs(ratings.elo[i] - truth) <= ratings.halfWidth[i];
      coverage.modelCovered += std::abs(model.elo[i] - truth) <= model.halfWidth[i];
    }
  }
  return coverage;
}

std::string Percent(long part, long whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(part) / static_cast<double>(std::max(1L, whole)));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int sets = argc > 2 ? std::atoi(argv[2]) : 40;
  const unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  if (repeats < 1 || sets < 2) {
    std::fprintf(stderr, "usage: coverage_sim [REPEATS >= 1 [SETS >= 2 [SEED]]]\n");
    return 2;
  }
  std::mt19937_64 random(seed);
  std::printf(
      "95%% intervals holding the true Elo: %d tournaments of %d sets each, "
      "strengths spread over %.0f Elo, seed %llu\n\n",
      repeats, sets, 1.2 * kEloPerNat, seed);
  std::printf("%-5s  %-8s  %-11s  %9s  %8s  %10s\n", "seats", "programs", "pairing", "intervals",
              "coverage", "model only");
  struct Row {
    int seats, programs;
    Pairing pairing;
  } rows[] = {{2, 2, Pairing::kAll}, {2, 4, Pairing::kRoundRobin}, {3, 3, Pairing::kAll},
              {4, 4, Pairing::kAll}, {6, 6, Pairing::kAll},        {10, 10, Pairing::kAll}};
  bool inTarget = true;
  for (const Row& row : rows) {
    const Coverage c = Simulate(row.programs, row.pairing, sets, repeats, random);
    const double rate = static_cast<double>(c.covered) / static_cast<double>(c.intervals);
    inTarget = inTarget && rate >= 0.93 && rate <= 0.97;
    std::printf("%-5d  %-8d  %-11s  %9ld  %8s  %10s\n", row.seats, row.programs,
                PairingName(row.pairing).c_str(), c.intervals,
                Percent(c.covered, c.intervals).c_str(),
                Percent(c.modelCovered, c.intervals).c_str());
  }
  std::printf("\n%s\n", inTarget ? "every coverage within 93-97%" : "a coverage outside 93-97%");
  return inTarget ? 0 : 1;
}
