#include "host/records/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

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

}  // namespace

std::string ProgressText(const Totals& totals, long planned, long held, double seconds,
                         const Sprt* sprt) {
  const long done = totals.games;
  std::string text = "games " + std::to_string(done) + " of " + std::to_string(planned);
  text += " · " + Duration(seconds);
  const long played = done - held;
  if (played > 0 && seconds > 0) {
    const double rate = static_cast<double>(played) / seconds;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.*f games/s", rate < 10 ? 2 : 1, rate);
    text += " · ";
    text += speed;
    if (done < planned) {
      text += " · ETA " + Duration(static_cast<double>(planned - done) / rate);
    }
  }
  if (totals.programs.size() == 2) {
    const ProgramTotals& first = totals.programs[0];
    text += " · " + totals.labels[0] + " " + std::to_string(first.wins) + "-" +
            std::to_string(first.draws) + "-" + std::to_string(first.losses);
    const PairedElo elo = EloOfPairs(totals.pentanomial);
    if (elo.pairs > 0) {
      text += " · Elo " + Signed(elo.elo) + " [" + Signed(elo.eloLow) + ", " + Signed(elo.eloHigh) +
              "]";
    }
  }
  if (sprt != nullptr) {
    char llr[96];
    std::snprintf(llr, sizeof llr, " · LLR %.2f (%.2f, %.2f)", sprt->Llr(),
                  sprt->Settings().Lower(), sprt->Settings().Upper());
    text += llr;
  }
  return text;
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
  const std::string text = ProgressText(totals, planned, held,
                                        std::chrono::duration<double>(now - start_).count(), sprt);
  if (terminal_) {
    // A line longer than the terminal would wrap, and the next one could no
    // longer go back over it.
    struct winsize size {};
    const std::string shown = ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1
                                  ? Shorten(text, size.ws_col - 1u)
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
    std::fputc('\n', out_);
    std::fflush(out_);
    shown_ = false;
  }
}

}  // namespace morvak::host
