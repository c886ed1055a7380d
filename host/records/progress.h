// How far a tournament has come, told on standard error while it plays: in
// place on a terminal, as a plain line every few seconds elsewhere (a pipe,
// a batch job's log).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "host/verdict/sprt.h"
#include "host/verdict/statistics.h"

namespace morvak::host {

// The progress line: games done of `planned`, elapsed time, games a second
// and the time left (from the games played in `seconds`, `held` of the done
// ones read from a results file), to the planned games or, with `sprt`, to
// where the SPRT is likely to stop when that comes first, the line saying
// which; for two programs the first one's wins, losses and draws and the Elo
// with its 95% interval once a pair is whole; with `sprt` its LLR between its
// bounds, first. Cut to `width` columns unless 0.
std::string ProgressText(const Totals& totals, long planned, long held, double seconds,
                         const Sprt* sprt, std::size_t width = 0);

// Writes the progress line to `out`: rewritten in place when `terminal`, at
// most ten times a second; else a line of its own every `interval` seconds
// (none when 0).
class ProgressPrinter {
 public:
  ProgressPrinter(std::FILE* out, bool terminal, double interval);
  ProgressPrinter(const ProgressPrinter&) = delete;
  ProgressPrinter& operator=(const ProgressPrinter&) = delete;

  // After each game counted.
  void Update(const Totals& totals, long planned, long held, const Sprt* sprt);
  // Once the games are over: the line on a terminal is cleared.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  bool terminal_;
  double interval_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
  bool shown_ = false;  // a line is on the terminal, not ended
};

}  // namespace morvak::host
