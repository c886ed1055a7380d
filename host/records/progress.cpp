#include "host/records/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "host/text/terminal_text.h"

namespace morvak::host {

namespace {

// `seconds` as a person reads a duration: "42 s", "7 min 05 s", "3 h 20 min".
std::string Duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  const long whole = std::lround(seconds);
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%ld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

std::string Signed(double value) {
  if (std::isinf(value)) return value > 0 ? "+inf" : "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", std::abs(value) < 0.05 ? 0.0 : value);
  return text;
}

// Where an SPRT is likely to stop, when it looks to stop before the games
// run out: the LLR carried on at its mean drift a pair so far to the bound it
// heads for.
struct SprtStop {
  long games = 0;  // the games done by then, 0 when the games run out first
  const char* bound = "";
};
SprtStop LikelyStop(const Totals& totals, long planned, const Sprt* sprt) {
  if (sprt == nullptr || sprt->Pairs() <= 0 || sprt->Decided()) return {};
  const double drift = sprt->Llr() / static_cast<double>(sprt->Pairs());
  if (!std::isfinite(drift) || drift == 0) return {};
  const bool up = drift > 0;
  const double target = up ? sprt->Settings().Upper() : sprt->Settings().Lower();
  const double pairs = std::ceil((target - sprt->Llr()) / drift);
  const double games =
      static_cast<double>(sprt->Pairs() + static_cast<long>(std::max(pairs, 1.0))) *
      totals.gamesPerSet;
  if (!(games < static_cast<double>(planned)) || games <= static_cast<double>(totals.games)) {
    return {};
  }
  return {static_cast<long>(games), up ? "H1" : "H0"};
}

}  // namespace

std::string ProgressText(const Totals& totals, long planned, long held, double seconds,
                         const Sprt* sprt, std::size_t width) {
  const long done = totals.games;
  // In the order they are kept when the line must be cut: under an SPRT its
  // LLR is what the run waits for.
  std::string text;
  const auto add = [&text](const std::string& part) {
    if (!text.empty()) text += " · ";
    text += part;
  };
  if (sprt != nullptr) {
    char llr[96];
    std::snprintf(llr, sizeof llr, "LLR %.2f (%.2f, %.2f)", sprt->Llr(), sprt->Settings().Lower(),
                  sprt->Settings().Upper());
    add(llr);
  }
  add("games " + std::to_string(done) + " of " + std::to_string(planned));
  add(Duration(seconds));
  const long played = done - held;
  if (played > 0 && seconds > 0) {
    const double rate = static_cast<double>(played) / seconds;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.*f games/s", rate < 10 ? 2 : 1, rate);
    add(speed);
    if (done < planned) {
      const SprtStop stop = LikelyStop(totals, planned, sprt);
      if (stop.games > 0) {
        add("ETA ~" + Duration(static_cast<double>(stop.games - done) / rate) + " to the SPRT's " +
            stop.bound + " at its drift so far");
      } else {
        add("ETA " + Duration(static_cast<double>(planned - done) / rate) + " to " +
            std::to_string(planned) + " games");
      }
    }
  }
  if (totals.programs.size() == 2) {
    const ProgramTotals& first = totals.programs[0];
    add(Shorten(TerminalSafe(totals.labels[0]), 32) + " W " + std::to_string(first.wins) + " L " +
        std::to_string(first.losses) + " D " + std::to_string(first.draws));
    const PairedElo elo = EloOfPairs(totals.pentanomial);
    if (elo.pairs > 0) {
      add("Elo " + Signed(elo.elo) + " [" + Signed(elo.eloLow) + ", " + Signed(elo.eloHigh) + "]");
    }
  }
  return width > 0 ? Shorten(text, width) : text;
}

ProgressPrinter::ProgressPrinter(std::FILE* out, bool terminal, double interval)
    : out_(out), terminal_(terminal), interval_(interval) {}

void ProgressPrinter::Update(const Totals& totals, long planned, long held, const Sprt* sprt) {
  const Clock::time_point now = Clock::now();
  if (terminal_) {
    // Every game would be thousands of writes a second; the last one always shows.
    const bool last = totals.games >= planned;
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && !last) return;
  } else {
    // The first line one interval in, so that a short run prints none.
    if (interval_ <= 0) return;
    const Clock::time_point from = last_ == Clock::time_point{} ? start_ : last_;
    if (now - from < std::chrono::duration<double>(interval_)) return;
  }
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string text = ProgressText(totals, planned, held, elapsed, sprt);
  if (terminal_) {
    // A line longer than the terminal would wrap, and the next one could no
    // longer go back over it.
    struct winsize size {};
    const std::string shown =
        ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1
            ? ProgressText(totals, planned, held, elapsed, sprt, size.ws_col - 1u)
            : text;
    // Back to the line's start, the new text, and what is left of the old one cleared.
    std::fprintf(out_, "\r%s\033[K", shown.c_str());
    shown_ = true;
  } else {
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
}

void ProgressPrinter::Finish() {
  if (shown_) {
    // Cleared, not ended: the summary below says it all, and a line shown
    // before the last games came in would contradict it.
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
  }
}

}  // namespace morvak::host
