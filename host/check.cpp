/*
 * Puts a program through a fixed series of protocol checks and turns the results into a table.
 * RunChecks sends it handshake inputs and then the boards from TurnCases. One Checker holds the
 * program's seat, so a launcher started for one run can serve the next. Each run passes through
 * Checker::Run, which also keeps the longest time, so Slowest has to come after the others.
 * Answers to turns are judged by playing them with ApplyTurnOutput, the host's own rules.
 * CheckReport only formats the finished lines.
 */
#include "host/check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "host/child_process.h"
#include "host/game.h"
#include "host/record_file.h"
#include "host/terminal_text.h"

namespace morvak::host {

namespace {

// A turn to put to the program: its input and the game it was written from.
struct TurnCase {
  std::string name;
  Game game;
  int seat = 0;
  // The input is sent with every CR removed.
  bool bareLf = false;
  // The pipe stays open after the last byte, so the program must find the end of the turn from its
  // content.
  bool keepOpen = false;
};

// A game of `seats` seats on a board of side `size`, its bases placed as the
// host places them.
Game StartOf(int size, int seats, std::uint64_t seed) {
  return NewGame(size, 200, 3, std::vector<std::string>(static_cast<std::size_t>(seats), "seat"),
                 seed);
}

// The start of `game` grown as a game grows: each seat's territory spreads
// from its base for `steps` cells, some of them taken from a neighbour
// (fortified), then connections marked.
Game MidGame(Game game, int steps, std::uint64_t seed) {
  // A fixed seed gives the same board on every run, so a failing check can be repeated.
  std::mt19937_64 random(seed);
  const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  // Each seat's cells in board order, kept as they change.
  std::vector<std::vector<int>> owned(game.seats.size());
  // Going up by index leaves each list sorted, which the lower_bound calls below rely on.
  for (int i = 0; i < game.size * game.size; ++i) {
    const int owner = game.squares[static_cast<std::size_t>(i)].owner;
    if (owner >= 0) owned[static_cast<std::size_t>(owner)].push_back(i);
  }
  // A step is one try per seat, and tries that leave the board or hit a base are lost: 60 steps
  // with two seats are at most 120 changes. Cells spread from any owned cell, cut off or not.
  for (int step = 0; step < steps; ++step) {
    for (std::size_t seat = 0; seat < game.seats.size(); ++seat) {
      // A random cell of the seat, and a random neighbour of it.
      std::vector<int>& cells = owned[seat];
      if (cells.empty()) continue;
      const int from = cells[random() % cells.size()];
      const int direction = static_cast<int>(random() % 4);
      const int x = from % game.size + dx[direction], y = from / game.size + dy[direction];
      // Must come before the index is computed: x = -1 in row 2 would otherwise name the last cell
      // of row 1.
      if (x < 0 || y < 0 || x >= game.size || y >= game.size) continue;
      Square& square = game.At(x, y);
      // No base changes hands here, whichever seat reaches it.
      const bool isBase = std::any_of(game.seats.begin(), game.seats.end(),
                                      [&](const Seat& s) { return s.baseX == x && s.baseY == y; });
      if (isBase) continue;
      const int index = y * game.size + x;
      if (square.owner == static_cast<int>(seat)) {
        square.fortified = true;  // as a cell taken over again
        continue;
      }
      if (square.owner >= 0) {
        // The cell has to leave its old owner's list while square.owner still names that owner.
        // The erase relies on each owned cell being in its owner's list.
        std::vector<int>& before = owned[static_cast<std::size_t>(square.owner)];
        before.erase(std::lower_bound(before.begin(), before.end(), index));
      }
      cells.insert(std::lower_bound(cells.begin(), cells.end(), index), index);
      // Reads the old owner, so it must stay before the next assignment: a free cell ends up
      // plain, a captured one fortified.
      square.fortified = square.owner >= 0;
      square.owner = static_cast<int>(seat);
    }
  }
  UpdateConnections(game, 1);
  return game;
}

// Quotes the first line of a program's text for the report: "abc\r\ndef" shows as "abc".
// TerminalSafe runs before Shorten, so the limit of 40 applies to the text as displayed, without
// the quotes.
std::string Shown(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string shown(1, '"');
  shown += Shorten(TerminalSafe(line), 40);
  shown += '"';
  return shown;
}

// 0.25 gives "250.0 ms" and 1 gives "1.00 s".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 1 ? "%.1f ms" : "%.2f s",
                seconds < 1 ? seconds * 1000 : seconds);
  return text;
}

// What is wrong with how a run ended, or "" when it exited with status 0 in time.
std::string EndProblem(const ChildResult& run, double limit) {
  if (!run.started) return "cannot start: " + run.startError;
  if (run.timedOut) return "no answer within " + Seconds(limit);
  if (run.outputOverflow) return "more output than a turn may have";
  if (run.signal != 0) return "killed by signal " + std::to_string(run.signal);
  if (run.exitStatus != 0) return "exit status " + std::to_string(run.exitStatus);
  return "";
}

// Standard error is shown, never a fault: a program may log there.
void NoteErrors(const ChildResult& run, CheckLine& line) {
  // Call this after line.detail has its final text, since a later assignment would drop the note.
  if (run.errors.empty()) return;
  line.detail +=
      (line.detail.empty() ? "" : "; ") + std::string("standard error: ") + Shown(run.errors);
}

// Lines of `output` that do not end in CR LF: the first one, or "".
std::string NotCrLf(const std::string& output) {
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) return output.substr(at);
    if (end == at || output[end - 1] != '\r') return output.substr(at, end - at);
    at = end + 1;
  }
  return "";
}

class Checker {
 public:
  explicit Checker(const CheckOptions& options) : options_(options) { seat_.argv = options.argv; }
  ~Checker() { StopSeat(seat_); }

  // Every run goes through here. A run that timed out counts as 0 for slowest_, as its time is
  // that of the limit and not of an answer.
  ChildResult Run(const std::string& name, const std::string& input, bool keepOpen) {
    Save(name, input);
    ChildLimits limits;
    limits.seconds = options_.turnSeconds;
    limits.keepInputOpen = keepOpen;
    ChildResult run = RunTurn(seat_, input, limits);
    slowest_ = std::max(slowest_, run.timedOut ? 0.0 : run.seconds);
    return run;
  }

  // Each test runs only while no problem is known, so the first one found is the one reported.
  CheckLine Handshake(const std::string& name, const std::string& input) {
    CheckLine line{name, "ok", ""};
    ChildResult run = Run(name, input, false);
    std::string problem = EndProblem(run, options_.turnSeconds);
    const std::size_t end = run.output.find("\r\n");
    if (problem.empty() && run.output.empty()) problem = "no handshake line";
    if (problem.empty() && !NotCrLf(run.output).empty()) {
      problem = "the line does not end in CR LF: " + Shown(run.output);
    }
    // "bot\r\n" has its CR LF at 3, and 3 + 2 is the whole length of 5; "a\r\nb\r\n" gives 3
    // against 6.
    if (problem.empty() && end + 2 != run.output.size()) problem = "more than one line";
    if (problem.empty() && end == 0) problem = "an empty name";
    if (problem.empty()) {
      line.detail = "name " + Shown(run.output) + ", " + Seconds(run.seconds);
    } else {
      line.verdict = "FAIL";
      line.detail = problem;
    }
    NoteErrors(run, line);
    return line;
  }

  CheckLine Turn(const TurnCase& turn) {
    CheckLine line{turn.name, "ok", ""};
    std::string input = TurnInput(turn.game, turn.seat, 1);
    if (turn.bareLf) {
      std::string lf;
      for (char c : input) {
        if (c != '\r') lf += c;
      }
      input = lf;
    }
    ChildResult run = Run(turn.name, input, turn.keepOpen);
    std::string problem = EndProblem(run, options_.turnSeconds);
    if (turn.keepOpen && run.timedOut) {
      // The protocol lets a host keep the pipe open: an answer that waits for
      // the end of the input only works with hosts that close it.
      ChildResult closed = Run(turn.name, input, false);
      // If the second run ends well, the verdict drops to a warning, though Judge may still make
      // it FAIL. If it fails too, the timeout of the first run is reported below.
      if (EndProblem(closed, options_.turnSeconds).empty()) {
        line.verdict = "warn";
        line.detail = "answers only once standard input is closed; a host may keep it open";
        return Judge(turn, closed, line);
      }
    }
    if (!problem.empty()) {
      line.verdict = "FAIL";
      line.detail = problem;
      NoteErrors(run, line);
      return line;
    }
    return Judge(turn, run, line);
  }

  // With a limit of 4 s, an answer that took 2.1 s is a warning.
  CheckLine Slowest() const {
    CheckLine line{"slowest turn", "ok",
                   Seconds(slowest_) + " of the " + Seconds(options_.turnSeconds) + " limit"};
    if (slowest_ > options_.turnSeconds / 2) line.verdict = "warn";
    return line;
  }

 private:
  // The answer against the rules, on a copy of the board.
  CheckLine Judge(const TurnCase& turn, const ChildResult& run, CheckLine line) {
    // ApplyTurnOutput changes the board it is given.
    Game game = turn.game;
    TurnOutcome outcome = ApplyTurnOutput(game, turn.seat, run.output);
    int spent = 0;
    for (const Move& move : outcome.moves) spent += move.amount;
    std::string problem;
    // A broken rule takes precedence over a wrong line ending.
    if (outcome.faulted) {
      problem = outcome.fault.kind + ": " + Shown(outcome.fault.line);
    } else if (std::string bad = NotCrLf(run.output); !bad.empty()) {
      problem = "a line that does not end in CR LF: " + Shown(bad);
    }
    std::string seen = std::to_string(outcome.moves.size()) + " move" +
                       (outcome.moves.size() == 1 ? "" : "s") + ", " + std::to_string(spent) +
                       " point" + (spent == 1 ? "" : "s") + ", " + Seconds(run.seconds);
    if (!problem.empty()) {
      line.verdict = "FAIL";
      line.detail = problem;
    } else {
      // Keeps the verdict and detail handed in, so the warning about closed input follows the
      // summary of moves.
      line.detail = seen + (line.detail.empty() ? "" : "; " + line.detail);
    }
    NoteErrors(run, line);
    return line;
  }

  void Save(const std::string& name, const std::string& input) {
    if (options_.saveDir.empty()) return;
    std::string file;
    // "turn: CR LF rows" becomes "turn-CR-LF-rows", and as the fourth input saved its file is
    // "04-turn-CR-LF-rows.txt". The cast is needed because isalnum is undefined for negative char
    // values.
    for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    while (file.find("--") != std::string::npos) file.erase(file.find("--"), 1);
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++saved_);
    std::string error;
    WriteRecord(options_.saveDir + "/" + number + file + ".txt", input, &error);
  }

  // A reference: the options must outlive the Checker.
  const CheckOptions& options_;
  SeatProcess seat_;
  double slowest_ = 0;
  int saved_ = 0;
};

std::vector<TurnCase> TurnCases() {
  std::vector<TurnCase> cases;
  const Game opening = StartOf(21, 2, 1);
  cases.push_back({"turn: CR LF rows", opening, 0, false, false});
  cases.push_back({"turn: bare-LF rows", opening, 0, true, false});
  cases.push_back({"turn: standard input kept open", opening, 0, false, true});
  cases.push_back({"turn: mid-game, side 21", MidGame(opening, 60, 2), 1, false, false});

  // One seat alone on the one cell there is: nothing to take.
  Game single = StartOf(1, 1, 3);
  cases.push_back({"turn: side 1", single, 0, false, false});
  cases.push_back({"turn: side 2, player 1", StartOf(2, 2, 4), 1, false, false});
  const Game ten = MidGame(StartOf(21, 10, 5), 8, 6);
  cases.push_back({"turn: ten players, player 0", ten, 0, false, false});
  cases.push_back({"turn: ten players, player 9", ten, 9, false, false});
  cases.push_back(
      {"turn: side 101, ten players", MidGame(StartOf(101, 10, 7), 400, 8), 3, false, false});

  // Every cell of the seat cut off from its base: no cell is allowed.
  Game cut = StartOf(7, 2, 9);
  const Seat& base = cut.seats[0];
  for (int x = 0; x < cut.size; ++x) {
    for (int y = 0; y < cut.size; ++y) {
      // Cells exactly two steps from the base do not touch it. For a base at (3, 3) they are
      // eight, among them (1, 3) and (2, 2).
      if (std::abs(x - base.baseX) + std::abs(y - base.baseY) == 2) cut.At(x, y).owner = 0;
    }
  }
  // The base goes to seat 1, leaving seat 0 only the cells set above. UpdateConnections must
  // follow to mark them as cut off.
  cut.At(base.baseX, base.baseY) = Square{1, true, true};
  UpdateConnections(cut, 1);
  // Set after UpdateConnections, so that seat 0 is in the game whatever that call decided about
  // it.
  cut.seats[0].inGame = true;
  cases.push_back({"turn: nothing allowed", cut, 0, false, false});
  return cases;
}

}  // namespace

std::vector<CheckLine> RunChecks(const CheckOptions& options) {
  Checker checker(options);
  std::vector<CheckLine> lines;
  lines.push_back(checker.Handshake("handshake: empty input", ""));
  lines.push_back(checker.Handshake("handshake: blanks and empty lines", " \r\n\t\r\n\r\n  "));
  lines.push_back(checker.Handshake("handshake: blanks, then Ctrl-Z", " \r\n\x1a"));
  for (const TurnCase& turn : TurnCases()) lines.push_back(checker.Turn(turn));
  lines.push_back(checker.Slowest());
  return lines;
}

std::string CheckReport(const std::vector<CheckLine>& lines) {
  std::vector<std::vector<std::string>> rows = {{"check", "result", "detail"}};
  int failed = 0, warned = 0;
  for (const CheckLine& line : lines) {
    rows.push_back({line.name, line.verdict, line.detail});
    // A comparison adds 0 or 1. Whatever is neither FAIL nor warn counts as ok below: 14 lines
    // with one warning give 13 ok.
    failed += line.verdict == "FAIL";
    warned += line.verdict == "warn";
  }
  std::string text = LayTable(rows, {true, true, true});
  text += "\n" + std::to_string(lines.size()) +
          " checks: " + std::to_string(static_cast<int>(lines.size()) - failed - warned) + " ok, " +
          std::to_string(warned) + " warn, " + std::to_string(failed) + " FAIL\n";
  return text;
}

}  // namespace morvak::host
