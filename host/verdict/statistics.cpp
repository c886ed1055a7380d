/*
 * Adds up finished games into running totals and turns these into scores, intervals, Elo
 * differences, ratings and the printed summary. Totals are made for a fixed list of programs, then
 * take one game at a time; a set stays open until its last game arrives, and only then feeds the
 * pentanomial counts or the cluster moments. The statistics are computed from the totals when the
 * text is asked for, not kept up to date. Two programs are judged by pairs of games, more than two
 * by a joint fit of ratings whose error allows for games that depend on each other.
 */
#include "host/verdict/statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string_view>
#include <system_error>

#include "host/text/terminal_text.h"

namespace morvak::host {

namespace {

// 2.5% is left out on each side, which makes the intervals 95% ones.
constexpr double kZ = 1.959963984540054;  // the normal quantile of 97.5%
// About 173.7: a strength difference d in natural units gives the chance 1 / (1 + exp(-d)), which
// is the Elo formula at d * 400 / ln 10.
constexpr double kEloPerNat = 400 / std::numbers::ln10;

// Solves a x = b in place by Gaussian elimination with partial pivoting;
// false when a is singular.
bool Solve(std::vector<std::vector<double>>& a, std::vector<double>& b) {
  // Both arguments are overwritten, also when the result is false, so a caller that needs the
  // matrix again must pass a copy.
  const std::size_t n = b.size();
  for (std::size_t column = 0; column < n; ++column) {
    std::size_t pivot = column;
    for (std::size_t row = column + 1; row < n; ++row) {
      if (std::abs(a[row][column]) > std::abs(a[pivot][column])) pivot = row;
    }
    // The pivot is the largest entry left in the column, so a tiny one means that no row can serve
    // and the division below would blow up.
    if (std::abs(a[pivot][column]) < 1e-300) return false;
    std::swap(a[pivot], a[column]);
    std::swap(b[pivot], b[column]);
    // Rows above the pivot are cleared as well as those below, which leaves a diagonal matrix and
    // needs no back substitution.
    for (std::size_t row = 0; row < n; ++row) {
      if (row == column) continue;
      double factor = a[row][column] / a[column][column];
      for (std::size_t k = column; k < n; ++k) a[row][k] -= factor * a[column][k];
      b[row] -= factor * b[column];
    }
  }
  for (std::size_t row = 0; row < n; ++row) b[row] /= a[row][row];
  return true;
}

// Adds the set `cluster` (per pair: games, half points) to `moments`.
void AddCluster(ClusterMoments& moments, const std::vector<std::array<long, 2>>& cluster) {
  const std::size_t pairs = cluster.size();
  // The first cluster sets the size; later ones must have the same number of pairs, or the index e
  // * pairs + f would mix up cells.
  if (moments.gamesGames.empty()) {
    moments.gamesGames.assign(pairs * pairs, 0);
    moments.pointsGames = moments.pointsPoints = moments.gamesGames;
  }
  ++moments.clusters;
  for (std::size_t e = 0; e < pairs; ++e) {
    // A pair that did not meet in this set has no games and no points, so its whole row would add
    // zeros.
    if (cluster[e][0] == 0) continue;
    for (std::size_t f = 0; f < pairs; ++f) {
      const std::size_t at = e * pairs + f;
      moments.gamesGames[at] += static_cast<long long>(cluster[e][0]) * cluster[f][0];
      // Not symmetric, unlike the other two: the points are those of e and the games those of f.
      // FitRatings reads both this cell and its mirror.
      moments.pointsGames[at] += static_cast<long long>(cluster[e][1]) * cluster[f][0];
      moments.pointsPoints[at] += static_cast<long long>(cluster[e][1]) * cluster[f][1];
    }
  }
}

// Counts every pair of programs of `game` in its set's cluster.
void AddToCluster(Totals& totals, const GameResult& game) {
  const int programs = static_cast<int>(totals.labels.size());
  std::vector<std::array<long, 2>>& cluster = totals.openClusters[game.set];
  // The first game of a set makes all pairs, at zero; for later games the size is already right
  // and the counts stay.
  cluster.resize(static_cast<std::size_t>(programs * (programs - 1) / 2));
  for (const SeatResult& seat : game.seats) {
    for (const SeatResult& other : game.seats) {
      // Keeps each two seats once, with the lower program first, as PairIndex needs. The points
      // below are therefore the lower program's.
      if (seat.program >= other.program) continue;
      std::array<long, 2>& pair =
          cluster[static_cast<std::size_t>(PairIndex(seat.program, other.program, programs))];
      ++pair[0];
      pair[1] += seat.rank < other.rank ? 2 : seat.rank == other.rank ? 1 : 0;
    }
  }
}

}  // namespace

// Numbers the pairs row by row and needs a < b. With 4 programs, (0,1), (0,2), (0,3), (1,2),
// (1,3), (2,3) become 0 to 5: for (1,3) it is 1 * 6 / 2 + 3 - 1 - 1 = 4.
int PairIndex(int a, int b, int programs) { return a * (2 * programs - a - 1) / 2 + b - a - 1; }

// A number with `digits` decimals; infinities as "+inf" and "-inf". One rule
// for every number printed: the shortest decimal that reads back as `value`,
// rounded half away from zero, so that 63 / 400 shows as 0.158 and 1902 / 4000
// as 0.476, whichever side of the half the nearest double lies.
std::string Fixed(double value, int digits, bool sign) {
  if (std::isinf(value)) return value > 0 ? "+inf" : "-inf";
  if (std::isnan(value)) return "-";
  digits = std::clamp(digits, 0, 17);
  // Without an exponent the largest double takes 309 digits, and the smallest ones well over 300
  // decimals.
  char shortest[1200];
  const auto [end, error] = std::to_chars(shortest, shortest + sizeof shortest, std::abs(value),
                                          std::chars_format::fixed);
  if (error != std::errc()) return "-";
  const std::string_view decimal(shortest, static_cast<std::size_t>(end - shortest));
  // A whole number is written without a point; find then gives npos, and the whole text is the
  // part before the point.
  const std::size_t point = std::min(decimal.find('.'), decimal.size());
  // "0" before the whole part, for a carry out of it.
  std::string kept(1, '0');
  // The digits are kept without the point so that a carry can run through it. 99.96 to one decimal
  // is held as 0999, the dropped 6 makes it 1000, and the last digit is split off again as 100.0.
  kept.append(decimal.substr(0, point));
  const std::string_view fraction = point < decimal.size() ? decimal.substr(point + 1) : "";
  for (int i = 0; i < digits; ++i) {
    kept +=
        static_cast<std::size_t>(i) < fraction.size() ? fraction[static_cast<std::size_t>(i)] : '0';
  }
  // The first dropped digit alone decides, since in decimal a 5 there is already half or more.
  if (static_cast<std::size_t>(digits) < fraction.size() &&
      fraction[static_cast<std::size_t>(digits)] >= '5') {
    // The carry stops at the leading 0 at the latest, so the index cannot run off the front.
    std::size_t at = kept.size();
    while (kept[--at] == '9') kept[at] = '0';
    ++kept[at];
  }
  // Rounding never changes the length, so the last `digits` characters are still the decimals.
  const std::size_t whole = kept.size() - static_cast<std::size_t>(digits);
  std::size_t first = 0;
  while (first + 1 < whole && kept[first] == '0') ++first;
  // Judged after rounding: -0.04 to one decimal counts as zero and gets no minus, but a plus where
  // signs are asked for.
  const bool zero = kept.find_first_not_of('0') == std::string::npos;  // no "-0.0"
  std::string text;
  if (value < 0 && !zero) {
    text += '-';
  } else if (sign) {
    text += '+';
  }
  text.append(kept, first, whole - first);
  if (digits > 0) {
    text += '.';
    text.append(kept, whole);
  }
  return text;
}

// The word between the ends keeps them apart from a minus sign, as in "-12.0 to +3.5".
std::string IntervalText(double low, double high, int digits, bool sign) {
  return Fixed(low, digits, sign) + " to " + Fixed(high, digits, sign);
}

// trials need not be whole: EloOfPairs passes an effective number of games. A rate of 0.5 over 100
// trials gives about 0.404 to 0.596.
Interval WilsonInterval(double rate, double trials) {
  // With no trials nothing is known, so the range is the full one, and the divisions below are
  // avoided.
  if (trials <= 0) return {0, 1};
  const double z2 = kZ * kZ;
  const double denominator = 1 + z2 / trials;
  const double centre = (rate + z2 / (2 * trials)) / denominator;
  const double half =
      kZ * std::sqrt(rate * (1 - rate) / trials + z2 / (4 * trials * trials)) / denominator;
  // At 0 and 1 the end is exact: rounding would make a finite Elo of an infinite one.
  return {rate <= 0 ? 0.0 : std::max(0.0, centre - half),
          rate >= 1 ? 1.0 : std::min(1.0, centre + half)};
}

// A score of 0.75 gives -400 * log10(1/3), about +190.8. The ends are handled first because 1 /
// score and the logarithm have no finite value there.
double EloOfScore(double score) {
  if (score <= 0) return -std::numeric_limits<double>::infinity();
  if (score >= 1) return std::numeric_limits<double>::infinity();
  return -400 * std::log10(1 / score - 1);
}

// The inverse of EloOfScore. Any moderate Elo gives a score strictly between 0 and 1, which the
// fit behind SprtLlr relies on for its search range.
double ScoreOfElo(double elo) { return 1 / (1 + std::pow(10.0, -elo / 400)); }

PairedElo EloOfPairs(const Pentanomial& counts) {
  PairedElo result;
  for (long count : counts) result.pairs += count;
  // A mean of no pairs would divide by zero; SummaryText looks at pairs before it prints the rest.
  if (result.pairs == 0) return result;
  const double n = static_cast<double>(result.pairs);
  double mean = 0;
  // Index k is the half points program 0 took in a pair, so k / 4 is its score there.
  for (int k = 0; k < 5; ++k)
    mean += static_cast<double>(counts[static_cast<std::size_t>(k)]) * k / 4;
  mean /= n;
  double variance = 0;
  for (int k = 0; k < 5; ++k) {
    double d = k / 4.0 - mean;
    variance += static_cast<double>(counts[static_cast<std::size_t>(k)]) * d * d;
  }
  // Divided by n, not n - 1: this is the spread of the observed distribution itself.
  variance /= n;
  // The pairs' spread against that of one game with the same mean; where it
  // says nothing (every pair alike), two independent games a pair.
  double effect = mean > 0 && mean < 1 && variance > 0 ? variance / (mean * (1 - mean)) : 0.5;
  result.score = mean;
  // Dividing by the effect turns pairs into the number of independent games that would carry as
  // much information. Counts of 1, 2, 4, 2, 1 have mean 0.5 and variance 0.075, so the effect is
  // 0.3 and 10 pairs weigh as 33.3 games.
  result.scoreInterval = WilsonInterval(mean, n / effect);
  result.elo = EloOfScore(mean);
  // Elo rises with the score, so the ends carry over directly; a score end of 0 or 1 becomes an
  // infinite Elo.
  result.eloLow = EloOfScore(result.scoreInterval.low);
  result.eloHigh = EloOfScore(result.scoreInterval.high);
  // The normal model of the mean behind the interval: Phi((mean - 1/2) / its standard error).
  const double error = std::sqrt(effect * mean * (1 - mean) / n);
  // The error is 0 when every pair was won or every pair lost, and the side of 1/2 then decides
  // without a division by zero.
  result.los = error > 0    ? 0.5 * (1 + std::erf((mean - 0.5) / (error * std::numbers::sqrt2)))
               : mean > 0.5 ? 1.0
               : mean < 0.5 ? 0.0
                            : 0.5;
  return result;
}

Totals NewTotals(const std::vector<std::string>& labels, int gamesPerSet, Pairing pairing) {
  Totals totals;
  totals.labels = labels;
  totals.gamesPerSet = gamesPerSet;
  totals.pairing = pairing;
  totals.programs.resize(labels.size());
  // A full square, so that [i][j] holds the results as i sees them and [j][i] the same games as j
  // does.
  totals.pairs.assign(labels.size(), std::vector<PairTotals>(labels.size()));
  return totals;
}

// Returns program 0's half points when this game completes a pair of a two-program tournament, in
// the range Sprt::AddPair takes, and nothing otherwise. Each seat's program must be an index into
// the labels.
std::optional<int> AddGame(Totals& totals, const GameResult& game) {
  ++totals.games;
  totals.turns += game.turns;
  const std::vector<GameOutcome> outcomes = Outcomes(game);
  // Stays 0 when program 0 has no seat in the game.
  int firstHalfPoints = 0;
  for (std::size_t i = 0; i < game.seats.size(); ++i) {
    const SeatResult& seat = game.seats[i];
    ProgramTotals& program = totals.programs[static_cast<std::size_t>(seat.program)];
    ++program.games;
    program.wins += outcomes[i] == GameOutcome::kWin;
    program.draws += outcomes[i] == GameOutcome::kDraw;
    program.losses += outcomes[i] == GameOutcome::kLoss;
    if (seat.program == 0) firstHalfPoints = HalfPoints(outcomes[i]);
    program.cells += seat.cells;
    program.rankSum += seat.rank;
    program.faults.crash += seat.faults.crash;
    program.faults.timeLimit += seat.faults.timeLimit;
    program.faults.outputLimit += seat.faults.outputLimit;
    program.faults.illegalLine += seat.faults.illegalLine;
    program.turns += seat.turns;
    // Rounded to whole microseconds for each seat, so the sum is exact and does not depend on the
    // order in which games are added.
    program.turnMicroseconds += std::llround(seat.turnSeconds * 1e6);
    program.slowestTurn = std::max(program.slowestTurn, seat.slowestTurn);
    for (const SeatResult& other : game.seats) {
      if (other.program == seat.program) continue;
      PairTotals& pair = totals.pairs[static_cast<std::size_t>(seat.program)]
                                     [static_cast<std::size_t>(other.program)];
      // The outer loop reaches each two seats from both sides, so both cells of the square are
      // filled. Losses are not stored: they are games less wins less draws.
      ++pair.games;
      pair.wins += seat.rank < other.rank;
      pair.draws += seat.rank == other.rank;
    }
  }
  // A groups stream's sets of two seats are clusters too: its variance is one sandwich.
  if (game.seats.size() > 2 || totals.gamesPerSet == 0) AddToCluster(totals, game);
  // Games seen so far in the set, and program 0's half points in them.
  std::array<int, 2>& open = totals.openSets[game.set];
  ++open[0];
  open[1] += firstHalfPoints;
  // Without a fixed size a set has as many games as the game has seats, one from each seat.
  const int perSet =
      totals.gamesPerSet > 0 ? totals.gamesPerSet : static_cast<int>(game.seats.size());
  if (open[0] != perSet) return std::nullopt;
  ++totals.wholeSets;
  totals.wholeSetGames += perSet;
  // Two games give at most 4 half points, so the cap changes nothing for the pairs counted below;
  // it only touches larger sets, whose points are dropped.
  const int points = std::min(open[1], 4);
  totals.openSets.erase(game.set);
  // Folded into the sums and then erased, so memory grows with the sets still open and not with
  // all those played.
  if (auto cluster = totals.openClusters.find(game.set); cluster != totals.openClusters.end()) {
    AddCluster(totals.clusterMoments, cluster->second);
    totals.openClusters.erase(cluster);
  }
  if (totals.labels.size() != 2 || totals.gamesPerSet != 2) return std::nullopt;
  // A win and a draw are 2 + 1 half points and go in the count at index 3.
  ++totals.pentanomial[static_cast<std::size_t>(points)];
  return points;
}

// Changes nothing and names the first total that has no room for this game, or gives "". It is of
// use only before AddGame, since signed overflow is undefined once it happens.
std::string TotalsOverflow(const Totals& totals, const GameResult& game) {
  // Every value of a record is bounded, so a total only overflows after very many
  // games: checked against half the range, which leaves room for one more game.
  constexpr long long kRoom = std::numeric_limits<long long>::max() / 2;
  constexpr int kIntRoom = std::numeric_limits<int>::max() / 2;
  // The game's value is taken from the limit, not added to the total, so the check itself cannot
  // overflow.
  if (totals.turns > kRoom - game.turns) return "the total of turns";
  for (const SeatResult& seat : game.seats) {
    const ProgramTotals& program = totals.programs[static_cast<std::size_t>(seat.program)];
    const FaultCounts& f = program.faults;
    const FaultCounts& add = seat.faults;
    if (f.crash > kIntRoom - add.crash || f.timeLimit > kIntRoom - add.timeLimit ||
        f.outputLimit > kIntRoom - add.outputLimit || f.illegalLine > kIntRoom - add.illegalLine) {
      return "the total of faults";
    }
    if (program.turns > kRoom - seat.turns) return "the total of turns";
    // Compared as doubles, because the seat's time is not yet rounded to an integer here.
    if (static_cast<double>(program.turnMicroseconds) + seat.turnSeconds * 1e6 >
        static_cast<double>(kRoom)) {
      return "the total of turn times";
    }
  }
  return "";
}

// Fits one strength to each program so that expected scores match those made, with program 0 as
// the anchor at 0. Half widths come from the fitted model, and are then widened where the results
// within sets vary together more than the model allows.
Ratings FitRatings(const Totals& totals) {
  const std::size_t count = totals.labels.size();
  Ratings ratings;
  ratings.elo.assign(count, 0);
  ratings.halfWidth.assign(count, 0);
  if (count < 2) return ratings;
  // Games and score of i against j, with one virtual draw.
  std::vector<std::vector<double>> games(count, std::vector<double>(count, 0)), score = games;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      if (i == j) continue;
      const PairTotals& pair = totals.pairs[i][j];
      // The virtual draw keeps ratings finite and links programs that never met. For two programs
      // alone, 10 wins in 10 games count as 10.5 of 11, which is about 529 Elo and not infinity.
      games[i][j] = static_cast<double>(pair.games) + 1;
      score[i][j] = static_cast<double>(pair.wins) + static_cast<double>(pair.draws) / 2 + 0.5;
    }
  }
  // Newton's method on the strengths in natural units, strength 0 fixed at 0.
  std::vector<double> strength(count, 0);
  // Kept outside the loop because its last value is inverted for the errors afterwards.
  std::vector<std::vector<double>> information;
  for (int iteration = 0; iteration < 100; ++iteration) {
    information.assign(count - 1, std::vector<double>(count - 1, 0));
    std::vector<double> gradient(count - 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = 0; j < count; ++j) {
        if (i == j) continue;
        double p = 1 / (1 + std::exp(strength[j] - strength[i]));
        double weight = games[i][j] * p * (1 - p);
        // The anchor has no row or column. With it the matrix would be singular, since adding the
        // same amount to all strengths changes no chance.
        if (i > 0) {
          // Points made less points expected; at the solution these sums are 0 for each program.
          gradient[i - 1] += score[i][j] - games[i][j] * p;
          information[i - 1][i - 1] += weight;
          if (j > 0) information[i - 1][j - 1] -= weight;
        }
      }
    }
    // Solve destroys its arguments, and the information is needed again after the loop.
    std::vector<std::vector<double>> system = information;
    std::vector<double> step = gradient;
    // Ends with the strengths reached so far when no further step can be found.
    if (!Solve(system, step)) break;
    double largest = 0;
    for (std::size_t i = 1; i < count; ++i) {
      strength[i] += step[i - 1];
      largest = std::max(largest, std::abs(step[i - 1]));
    }
    if (largest < 1e-12) break;
  }
  // The covariance is the inverse of the information, column by column.
  std::vector<std::vector<double>> covariance(count - 1);
  bool invertible = true;
  for (std::size_t i = 1; i < count; ++i) {
    ratings.elo[i] = strength[i] * kEloPerNat;
    std::vector<std::vector<double>> system = information;
    std::vector<double> unit(count - 1, 0);
    // Solving for a unit vector gives one column of the inverse; its own entry is the variance of
    // that program's strength.
    unit[i - 1] = 1;
    if (Solve(system, unit) && unit[i - 1] > 0) {
      ratings.halfWidth[i] = kZ * std::sqrt(unit[i - 1]) * kEloPerNat;
    } else {
      // Printed as "-inf to +inf", which says that the results do not fix this rating.
      ratings.halfWidth[i] = std::numeric_limits<double>::infinity();
      invertible = false;
    }
    covariance[i - 1] = std::move(unit);
  }
  if (!invertible) return ratings;
  // Games of many seats: the pairs of one game, and the games of one start,
  // are not independent. The sandwich H^-1 M H^-1, M the sum over sets of
  // the outer products of each set's gradient, holds whatever their
  // dependence; never narrower than the model's.
  ClusterMoments moments = totals.clusterMoments;
  // Sets not whole yet are added to the local copy only, so the totals can go on taking games
  // after a summary.
  for (const auto& [set, cluster] : totals.openClusters) AddCluster(moments, cluster);
  // The factor below divides by clusters - 1. Two-seat games in sets of a fixed size make no
  // clusters at all, and then the model's widths stand.
  if (moments.clusters < 2) return ratings;
  const int programs = static_cast<int>(count);
  const std::size_t pairs = count * (count - 1) / 2;
  // Each pair's index to its programs, and the lower one's chance against the higher.
  std::vector<std::array<std::size_t, 2>> members(pairs);
  std::vector<double> chance(pairs);
  for (int a = 0; a < programs; ++a) {
    for (int b = a + 1; b < programs; ++b) {
      const auto e = static_cast<std::size_t>(PairIndex(a, b, programs));
      members[e] = {static_cast<std::size_t>(a), static_cast<std::size_t>(b)};
      chance[e] = 1 / (1 + std::exp(strength[static_cast<std::size_t>(b)] -
                                    strength[static_cast<std::size_t>(a)]));
    }
  }
  // M over the programs but the anchor, from the sums over sets of (s_e - n_e p_e)(s_f - n_f p_f).
  std::vector<std::vector<double>> meat(count - 1, std::vector<double>(count - 1, 0));
  for (std::size_t e = 0; e < pairs; ++e) {
    for (std::size_t f = 0; f < pairs; ++f) {
      const std::size_t at = e * pairs + f, transposed = f * pairs + e;
      // No set has games of both pairs, so the sums of points are 0 here too.
      if (moments.gamesGames[at] == 0) continue;
      // The product multiplied out, with half points halved into points. One set of 2 games with 3
      // half points, at e = f and a chance of 0.5, gives 9/4 - 1.5 - 1.5 + 1 = 0.25, which is (1.5
      // - 1) squared.
      const double product = static_cast<double>(moments.pointsPoints[at]) / 4 -
                             chance[f] * static_cast<double>(moments.pointsGames[at]) / 2 -
                             chance[e] * static_cast<double>(moments.pointsGames[transposed]) / 2 +
                             chance[e] * chance[f] * static_cast<double>(moments.gamesGames[at]);
      for (int side = 0; side < 2; ++side) {
        for (int otherSide = 0; otherSide < 2; ++otherSide) {
          const std::size_t k = members[e][static_cast<std::size_t>(side)];
          const std::size_t l = members[f][static_cast<std::size_t>(otherSide)];
          if (k == 0 || l == 0) continue;
          // What the lower program of a pair gains over its expected score the higher one loses,
          // so the sign is plus when k and l are on the same side of their pairs.
          meat[k - 1][l - 1] += (side == otherSide ? product : -product);
        }
      }
    }
  }
  // The usual small-sample factor of a clustered variance.
  const double clusters = static_cast<double>(moments.clusters);
  // With 10 sets the variance is raised by 10/9.
  const double factor = clusters / (clusters - 1);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    double variance = 0;
    for (std::size_t k = 0; k + 1 < count; ++k) {
      for (std::size_t l = 0; l + 1 < count; ++l) {
        // The diagonal entry i of covariance * meat * covariance, which is all that a half width
        // needs.
        variance += covariance[i][k] * meat[k][l] * covariance[l][i];
      }
    }
    variance *= factor;
    if (variance > covariance[i][i])
      ratings.halfWidth[i + 1] = kZ * std::sqrt(variance) * kEloPerNat;
  }
  return ratings;
}

// Lays out one table for any number of programs, then either the paired statistics of two or the
// cross table, the pairs that met and the ratings of more.
std::string SummaryText(const Totals& totals) {
  const std::size_t count = totals.labels.size();
  std::vector<std::string> labels;
  for (const std::string& label : totals.labels) labels.push_back(Shorten(TerminalSafe(label), 40));

  std::vector<std::vector<std::string>> rows = {
      {"program", "games", "wins", "draws", "losses", "score", "95% interval", "mean cells",
       "mean rank", "crash", "time", "output", "illegal", "turn ms", "max ms"}};
  for (std::size_t p = 0; p < count; ++p) {
    const ProgramTotals& program = totals.programs[p];
    const double games = static_cast<double>(program.games);
    const double rate =
        games > 0
            ? (static_cast<double>(program.wins) + static_cast<double>(program.draws) / 2) / games
            : 0;
    Interval interval = WilsonInterval(rate, games);
    // The cells must follow the order of the header row above. The interval here takes each game
    // as an independent trial.
    rows.push_back({labels[p], std::to_string(program.games), std::to_string(program.wins),
                    std::to_string(program.draws), std::to_string(program.losses), Fixed(rate, 3),
                    Fixed(interval.low, 3) + "-" + Fixed(interval.high, 3),
                    Fixed(games > 0 ? program.cells / games : 0, 1),
                    Fixed(games > 0 ? program.rankSum / games : 0, 2),
                    std::to_string(program.faults.crash), std::to_string(program.faults.timeLimit),
                    std::to_string(program.faults.outputLimit),
                    std::to_string(program.faults.illegalLine),
                    Fixed(program.turns > 0 ? static_cast<double>(program.turnMicroseconds) / 1000 /
                                                  static_cast<double>(program.turns)
                                            : 0,
                          2),
                    Fixed(1000 * program.slowestTurn, 2)});
  }
  std::string text = LayTable(rows, {true});

  if (count == 2) {
    const ProgramTotals& first = totals.programs[0];
    text += "\n" + labels[0] + " against " + labels[1] + ":\n";
    text += "  wins " + std::to_string(first.wins) + ", draws " + std::to_string(first.draws) +
            ", losses " + std::to_string(first.losses) + "\n";
    const Pentanomial& counts = totals.pentanomial;
    text += "  pairs of games from one start, by points (0, 1/2, 1, 3/2, 2): ";
    for (std::size_t k = 0; k < 5; ++k) {
      if (k > 0) text += ' ';
      text += std::to_string(counts[k]);
    }
    text += "\n";
    PairedElo elo = EloOfPairs(counts);
    // The pentanomial fills only from whole sets of two games, so there may be games and still no
    // pair to judge by.
    if (elo.pairs > 0) {
      text += "  Elo " + Fixed(elo.elo, 1, true) + ", 95% interval " +
              IntervalText(elo.eloLow, elo.eloHigh, 1, true) + " (score " + Fixed(elo.score, 3) +
              ", " + Fixed(elo.scoreInterval.low, 3) + "-" + Fixed(elo.scoreInterval.high, 3) +
              ", from " + std::to_string(elo.pairs) + " pairs)\n";
      text += "  likelihood of superiority " + Fixed(100 * elo.los, 2) + "% (from the pairs)\n";
    } else {
      text += "  Elo and likelihood of superiority: no pair of games finished\n";
    }
  } else if (count > 2) {
    std::vector<std::vector<std::string>> table = {{"score against"}};
    for (std::size_t p = 0; p < count; ++p) table[0].push_back(labels[p]);
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::string> row = {labels[i]};
      for (std::size_t j = 0; j < count; ++j) {
        const PairTotals& pair = totals.pairs[i][j];
        // Each cell is the row's score against the column, so a cell and its mirror add up to 1
        // before rounding.
        row.push_back(i == j || pair.games == 0 ? "-"
                                                : Fixed((static_cast<double>(pair.wins) +
                                                         static_cast<double>(pair.draws) / 2) /
                                                            static_cast<double>(pair.games),
                                                        3));
      }
      table.push_back(std::move(row));
    }
    text += '\n';
    text += LayTable(table, {true});
    // Each pair that met: the first one's score against the second, as an Elo difference.
    std::vector<std::vector<std::string>> met = {
        {"pair", "games", "wins", "draws", "losses", "score", "Elo", "95% interval"}};
    for (std::size_t i = 0; i < count; ++i) {
      // Starting after i lists each pair once, seen from the program given first.
      for (std::size_t j = i + 1; j < count; ++j) {
        const PairTotals& pair = totals.pairs[i][j];
        if (pair.games == 0) continue;
        const double games = static_cast<double>(pair.games);
        const double rate =
            (static_cast<double>(pair.wins) + static_cast<double>(pair.draws) / 2) / games;
        const Interval interval = WilsonInterval(rate, games);
        met.push_back({labels[i] + " - " + labels[j], std::to_string(pair.games),
                       std::to_string(pair.wins), std::to_string(pair.draws),
                       std::to_string(pair.games - pair.wins - pair.draws), Fixed(rate, 3),
                       Fixed(EloOfScore(rate), 1, true),
                       IntervalText(EloOfScore(interval.low), EloOfScore(interval.high), 1, true)});
      }
    }
    text += '\n';
    text += LayTable(met, {true});
    Ratings ratings = FitRatings(totals);
    std::vector<std::vector<std::string>> rated = {{"rating", "Elo", "95% interval"}};
    for (std::size_t p = 0; p < count; ++p) {
      // The anchor is 0 by definition and has no error; the other intervals are relative to it.
      rated.push_back({labels[p], Fixed(ratings.elo[p], 1, true),
                       p == 0 ? "anchor"
                              : IntervalText(ratings.elo[p] - ratings.halfWidth[p],
                                             ratings.elo[p] + ratings.halfWidth[p], 1, true)});
    }
    text += '\n';
    text += LayTable(rated, {true});
  }
  return text;
}

std::string TournamentText(const Totals& totals, long planned, long asked, const std::string& scope,
                           const std::string& sprtVerdict, long cutShort) {
  // Appended a piece at a time: GCC 12 warns wrongly of overlaps in a chain of "text" + string.
  std::string text;
  // Games of sets still open. With 11 games in sets of 2 the text reads "11 games in 5 whole sets
  // of 2 and 1 game of a set not whole".
  const long loose = totals.games - totals.wholeSetGames;
  text += std::to_string(totals.games);
  text += totals.games == 1 ? " game in " : " games in ";
  text += std::to_string(totals.wholeSets);
  if (loose > 0) text += " whole";
  text += totals.wholeSets == 1 ? " set" : " sets";
  if (totals.gamesPerSet > 0) {
    text += " of ";
    text += std::to_string(totals.gamesPerSet);
  }
  if (loose == 1) text += " and 1 game of a set not whole";
  if (loose > 1) {
    text += " and ";
    text += std::to_string(loose);
    text += " games of sets not whole";
  }
  text += totals.pairing == Pairing::kAll ? ", each set one start played from every seat"
          : totals.pairing == Pairing::kGroups
              ? ", each set one start played by one group of programs from each of its seats "
                "(groups)"
              : ", each set one start played by one pair of programs from both seats (" +
                    PairingName(totals.pairing) + ")";
  // At most one remark is made: a given scope goes first, then a number of games other than
  // planned, and the rounding only when all planned games were played. 5 asked and 6 played as
  // planned gives "5 asked, rounded up to whole sets".
  if (!scope.empty()) {
    text += " (";
    text += scope;
    text += ")";
  } else if (totals.games != planned) {
    text += " (";
    text += std::to_string(planned);
    text += " planned)";
  } else if (planned != asked) {
    text += " (";
    text += std::to_string(asked);
    text += " asked, rounded up to whole sets)";
  }
  // These games are not in the totals, so they are reported apart from the counts above.
  if (cutShort > 0) {
    text += "\n";
    text += std::to_string(cutShort);
    text += cutShort == 1 ? " game" : " games";
    text += " cut short by the stop, not counted";
  }
  text += "\n\n";
  text += SummaryText(totals);
  if (!sprtVerdict.empty()) {
    text += "\n";
    text += sprtVerdict;
    text += "\n";
  }
  return text;
}

// Draws play no part. 60 wins and 40 losses give erf(20 / sqrt(200)) = 0.954, and so a likelihood
// of about 0.977.
double LikelihoodOfSuperiority(long wins, long losses) {
  // With no decisive game neither side is favoured, and the root below would be 0.
  if (wins + losses <= 0) return 0.5;
  return 0.5 * (1 + std::erf(static_cast<double>(wins - losses) /
                             std::sqrt(2.0 * static_cast<double>(wins + losses))));
}

}  // namespace morvak::host
