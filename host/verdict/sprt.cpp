/*
 * Tests by likelihood ratio, pair by pair, whether one program is stronger than another by a given
 * Elo. Each hypothesis turns its Elo into an expected score, the observed spread of pair scores is
 * refitted to that mean, and the log ratio of the two fits is the LLR. Pairs may arrive in any
 * order but are counted by set number from 1, and the LLR and verdict are worked out anew after
 * each one counted.
 */
#include "host/verdict/sprt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvak::host {

namespace {

// The distribution nearest `observed` (of the values 0, 1/4, ..., 1) whose
// mean is `score`, by maximum likelihood: observed[k] / (1 + lambda (x_k - score))
// with the lambda that makes it sum to 1.
std::array<double, 5> WithMean(const std::array<double, 5>& observed, double score) {
  // The fitted weights sum to 1 where this is 0, as their sum is 1 - lambda * f(lambda).
  const auto f = [&](double lambda) {
    double sum = 0;
    for (int k = 0; k < 5; ++k) {
      double x = k / 4.0 - score;
      sum += observed[static_cast<std::size_t>(k)] * x / (1 + lambda * x);
    }
    return sum;
  };
  // f falls from +inf to -inf over the lambdas that keep every term positive.
  double low = -1 / (1 - score), high = 1 / score;
  for (int step = 0; step < 200; ++step) {
    double middle = (low + high) / 2;
    // The ends are then neighbouring doubles, and halving can get no closer.
    if (middle <= low || middle >= high) break;
    (f(middle) > 0 ? low : high) = middle;
  }
  const double lambda = (low + high) / 2;
  std::array<double, 5> fitted;
  for (int k = 0; k < 5; ++k) {
    fitted[static_cast<std::size_t>(k)] =
        observed[static_cast<std::size_t>(k)] / (1 + lambda * (k / 4.0 - score));
  }
  return fitted;
}

}  // namespace

double SprtLlr(const Pentanomial& counts, double elo0, double elo1) {
  double pairs = 0;
  for (long count : counts) pairs += static_cast<double>(count);
  if (pairs == 0) return 0;
  // Outcomes not seen yet get a trace of weight, so that every outcome stays possible.
  std::array<double, 5> observed;
  double total = 0;
  for (int k = 0; k < 5; ++k) {
    // The root search needs weight at both ends: with every pair at one score above the mean, f
    // would stay positive.
    observed[static_cast<std::size_t>(k)] =
        std::max(static_cast<double>(counts[static_cast<std::size_t>(k)]), 1e-3);
    total += observed[static_cast<std::size_t>(k)];
  }
  for (double& p : observed) p /= total;
  std::array<double, 5> under0 = WithMean(observed, ScoreOfElo(elo0));
  std::array<double, 5> under1 = WithMean(observed, ScoreOfElo(elo1));
  double llr = 0;
  for (std::size_t k = 0; k < 5; ++k) llr += observed[k] * std::log(under1[k] / under0[k]);
  return pairs * llr;
}

// With alpha and beta at 0.05 the bounds are log(0.05 / 0.95) = -2.944 and +2.944.
double SprtSettings::Lower() const { return std::log(beta / (1 - alpha)); }
double SprtSettings::Upper() const { return std::log((1 - beta) / alpha); }

// halfPoints indexes counts_, so it must be 0 to 4. If set 2 comes before set 1 it waits, and set
// 1 then releases both.
void Sprt::AddPair(int set, int halfPoints) {
  waiting_[set] = halfPoints;
  while (!Decided() && waiting_.count(nextSet_) > 0) {
    ++counts_[static_cast<std::size_t>(waiting_[nextSet_])];
    // Pairs() is read off nextSet_, so it must move on once for each pair counted.
    waiting_.erase(nextSet_++);
    llr_ = SprtLlr(counts_, settings_.elo0, settings_.elo1);
    verdict_ = llr_ >= settings_.Upper()   ? SprtVerdict::kAcceptH1
               : llr_ <= settings_.Lower() ? SprtVerdict::kAcceptH0
                                           : SprtVerdict::kUndecided;
  }
}

std::string SprtText(const Sprt& sprt) {
  if (sprt.Verdict() == SprtVerdict::kNoPairs) return "SPRT: no pair of games finished";
  const SprtSettings& settings = sprt.Settings();
  const char* decision = sprt.Verdict() == SprtVerdict::kAcceptH1
                             ? "H1 accepted: the first program is the stronger by elo1"
                         : sprt.Verdict() == SprtVerdict::kAcceptH0
                             ? "H0 accepted: the first program is not the stronger by elo1"
                             : "no verdict yet";
  char line[320];
  std::snprintf(line, sizeof line,
                "SPRT elo0 %g, elo1 %g, alpha %g, beta %g (logistic Elo, pentanomial): LLR %.3f, "
                "bounds %.3f and %.3f, after %ld pairs: %s",
                settings.elo0, settings.elo1, settings.alpha, settings.beta, sprt.Llr(),
                settings.Lower(), settings.Upper(), sprt.Pairs(), decision);
  return line;
}

}  // namespace morvak::host
