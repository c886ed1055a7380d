// The sequential probability ratio test of two programs over pairs of games:
// stop as soon as the pairs say that the first is, or is not, the stronger
// by elo1.
#pragma once

#include <map>
#include <string>

#include "host/verdict/statistics.h"

namespace morvak::host {

// The generalized SPRT's log-likelihood ratio of "the first program is elo1
// stronger" against "it is elo0 stronger", over the pairs `counts`, in the
// logistic Elo model.
double SprtLlr(const Pentanomial& counts, double elo0, double elo1);

// What the test says so far.
enum class SprtVerdict {
  kNoPairs,    // no pair counted yet
  kUndecided,  // the LLR between the bounds
  kAcceptH0,   // the first program is not the stronger by elo1
  kAcceptH1,   // the first program is the stronger by elo1
};

// The test over whole pairs in set order, so that its verdict does not depend
// on which game of a parallel run happened to finish first; once decided it
// counts no more pairs.
class Sprt {
 public:
  explicit Sprt(const SprtSettings& settings) : settings_(settings) {}

  // The pair of set `set` is whole: program 0 took `halfPoints` (0 to 4) in it.
  void AddPair(int set, int halfPoints);

  SprtVerdict Verdict() const { return verdict_; }
  bool Decided() const {
    return verdict_ == SprtVerdict::kAcceptH0 || verdict_ == SprtVerdict::kAcceptH1;
  }
  double Llr() const { return llr_; }          // at the last pair counted
  long Pairs() const { return nextSet_ - 1; }  // pairs counted
  const SprtSettings& Settings() const { return settings_; }

 private:
  SprtSettings settings_;
  std::map<int, int> waiting_;  // whole pairs of sets after one not whole yet
  int nextSet_ = 1;
  Pentanomial counts_{};
  double llr_ = 0;
  SprtVerdict verdict_ = SprtVerdict::kNoPairs;
};

// The test's line in a summary: its settings, the LLR against the bounds
// after so many pairs, and what that says.
std::string SprtText(const Sprt& sprt);

}  // namespace morvak::host
