#include "host/tournament/checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "host/game/game.h"
#include "host/game/match.h"
#include "host/process/child_process.h"
#include "host/records/record_file.h"
#include "host/text/terminal_text.h"

namespace morvak::host {

namespace {

// A turn to put to the program: its input and the game it was written from.
struct TurnCase {
  std::string name;
  Game game;
  int seat = 0;
  bool bareLf = false;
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
  std::mt19937_64 random(seed);
  const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  // Each seat's cells in board order, kept as they change.
  std::vector<std::vector<int>> owned(game.seats.size());
  for (int i = 0; i < game.size * game.size; ++i) {
    const int owner = game.squares[static_cast<std::size_t>(i)].owner;
    if (owner >= 0) owned[static_cast<std::size_t>(owner)].push_back(i);
  }
  for (int step = 0; step < steps; ++step) {
    for (std::size_t seat = 0; seat < game.seats.size(); ++seat) {
      // A random cell of the seat, and a random neighbour of it.
      std::vector<int>& cells = owned[seat];
      if (cells.empty()) continue;
      const int from = cells[random() % cells.size()];
      const int direction = static_cast<int>(random() % 4);
      const int x = from % game.size + dx[direction], y = from / game.size + dy[direction];
      if (x < 0 || y < 0 || x >= game.size || y >= game.size) continue;
      Square& square = game.At(x, y);
      const bool isBase = std::any_of(game.seats.begin(), game.seats.end(),
                                      [&](const Seat& s) { return s.baseX == x && s.baseY == y; });
      if (isBase) continue;
      const int index = y * game.size + x;
      if (square.owner == static_cast<int>(seat)) {
        square.fortified = true;  // as a cell taken over again
        continue;
      }
      if (square.owner >= 0) {
        std::vector<int>& before = owned[static_cast<std::size_t>(square.owner)];
        before.erase(std::lower_bound(before.begin(), before.end(), index));
      }
      cells.insert(std::lower_bound(cells.begin(), cells.end(), index), index);
      square.fortified = square.owner >= 0;
      square.owner = static_cast<int>(seat);
    }
  }
  UpdateConnections(game, 1);
  return game;
}

std::string Shown(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string shown(1, '"');
  shown += Shorten(TerminalSafe(line), 40);
  shown += '"';
  return shown;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 1 ? "%.1f ms" : "%.2f s",
                seconds < 1 ? seconds * 1000 : seconds);
  return text;
}

// The end of standard error, where a crash says what went wrong: its last
// lines, at most kTailLines of them and kTailBytes in all, each made safe for
// a terminal.
std::string ErrorTail(const std::string& errors) {
  constexpr std::size_t kTailBytes = 3072, kTailLines = 30;
  std::string_view tail = errors;
  bool cut = false;
  if (tail.size() > kTailBytes) {
    tail.remove_prefix(tail.size() - kTailBytes);
    tail.remove_prefix(std::min(tail.size(), tail.find('\n') + 1));
    cut = true;
  }
  std::vector<OutputLine> lines = OutputLines(tail);
  while (!lines.empty() && lines.back().blank) lines.pop_back();
  if (lines.size() > kTailLines) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kTailLines));
    cut = true;
  }
  std::string text = cut ? "  ...\n" : "";
  for (const OutputLine& line : lines) text += "  " + TerminalSafe(line.text) + "\n";
  return text;
}

// What is wrong with how a run ended, or "" when the host would take its
// output: the host's own rule, in words for the program's author.
std::string EndProblem(const ChildResult& run, double limit) {
  Fault fault;
  if (!ProcessFault(run, &fault)) return "";
  if (run.timedOut) return "no answer within " + Seconds(limit);
  if (run.outputOverflow) {
    return "more output than a turn may have (" + std::to_string(kTurnOutputBytes / 1024) + " KiB)";
  }
  return FaultText(fault);
}

// The last line of standard error that is not blank: where a program says
// what went wrong.
std::string LastErrorLine(const std::string& errors) {
  std::string_view last;
  for (const OutputLine& line : OutputLines(errors)) {
    if (!line.blank) last = line.text;
  }
  return std::string(last);
}

// Standard error is shown, never a fault: a program may log there.
void NoteErrors(const ChildResult& run, CheckLine& line) {
  if (run.errors.empty()) return;
  line.detail += (line.detail.empty() ? "" : "; ") + std::string("standard error: ") +
                 Shown(LastErrorLine(run.errors));
  if (line.verdict == CheckVerdict::kFail) line.errors = ErrorTail(run.errors);
}

class Checker {
 public:
  explicit Checker(const CheckOptions& options) : options_(options) { seat_.argv = options.argv; }
  ~Checker() { StopSeat(seat_); }

  ChildResult Run(const std::string& name, const std::string& input, bool keepOpen) {
    Save(name, input);
    ChildLimits limits(options_.turnSeconds);
    limits.keepInputOpen = keepOpen;
    return RunTurn(seat_, {input, limits, std::nullopt});
  }

  // Counts a run toward the slowest turn: its time, or a time-out.
  void Timed(const ChildResult& run) {
    ++runs_;
    if (run.timedOut) {
      ++timeOuts_;
    } else {
      slowest_ = std::max(slowest_, run.seconds);
    }
  }

  // The host's handshake on the run: the name is the first line, whatever
  // ends it and whatever follows it; the rest is what the protocol asks besides.
  CheckLine Handshake(const std::string& name, const std::string& input) {
    CheckLine line{name, CheckVerdict::kOk, "", ""};
    ChildResult run = Run(name, input, false);
    Timed(run);
    std::optional<Fault> fault;
    const std::string given = HandshakeName(run, &fault);
    if (fault) {
      const std::string why = FaultText(*fault);
      line.verdict = CheckVerdict::kFail;
      line.detail = EndProblem(run, options_.turnSeconds);
      if (line.detail.empty()) {
        line.detail =
            run.output.empty() ? why : "the first line is empty; the host takes it as the name";
      }
      NoteErrors(run, line);
      return line;
    }
    line.detail = "name " + Shown(given) + ", " + Seconds(run.seconds);
    const std::vector<OutputLine> lines = OutputLines(run.output);
    const std::string_view first =
        std::string_view(run.output).substr(0, run.output.find('\n') + 1);
    std::vector<std::string> notes;
    if (std::string lenient = OutputLeniency(first.empty() ? run.output : first, false);
        !lenient.empty()) {
      notes.push_back(lenient + " (the host takes it; the protocol's lines end in CR LF)");
    }
    if (lines.size() > 1) {
      notes.push_back(std::to_string(lines.size() - 1) + " more line" +
                      (lines.size() == 2 ? "" : "s") + " after the name, such as " +
                      Shown(std::string(lines[1].text)) +
                      " (the host ignores them; standard error is the place for messages)");
    }
    for (const std::string& note : notes) {
      line.verdict = CheckVerdict::kWarn;
      line.detail += "; " + note;
    }
    NoteErrors(run, line);
    return line;
  }

  CheckLine Turn(const TurnCase& turn) {
    CheckLine line{turn.name, CheckVerdict::kOk, "", ""};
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
      if (EndProblem(closed, options_.turnSeconds).empty()) {
        Timed(closed);
        line.verdict = CheckVerdict::kWarn;
        line.detail = "answers only once standard input is closed; a host may keep it open";
        return Judge(turn, closed, line);
      }
    }
    Timed(run);
    if (!problem.empty()) {
      line.verdict = CheckVerdict::kFail;
      line.detail = problem;
      NoteErrors(run, line);
      return line;
    }
    return Judge(turn, run, line);
  }

  // Every run's time against the limit; a run out of time is a fault in a
  // game, and counted here.
  CheckLine Slowest() const {
    CheckLine line{"slowest turn", CheckVerdict::kOk, "", ""};
    const std::string limit = Seconds(options_.turnSeconds) + " limit";
    if (timeOuts_ > 0 && timeOuts_ == runs_) {
      line.verdict = CheckVerdict::kFail;
      line.detail = "all " + std::to_string(runs_) + " runs out of time, the " + limit;
    } else if (timeOuts_ > 0) {
      line.verdict = CheckVerdict::kFail;
      line.detail = std::to_string(timeOuts_) + " of " + std::to_string(runs_) +
                    " runs out of time, the " + limit + "; the rest within " + Seconds(slowest_);
    } else {
      line.detail = Seconds(slowest_) + " of the " + limit;
      if (slowest_ > options_.turnSeconds / 2) line.verdict = CheckVerdict::kWarn;
    }
    return line;
  }

 private:
  // The answer against the rules, on a copy of the board, read as the host
  // reads it.
  CheckLine Judge(const TurnCase& turn, const ChildResult& run, CheckLine line) {
    Game game = turn.game;
    TurnOutcome outcome = ApplyTurnOutput(game, turn.seat, run.output);
    int spent = 0;
    for (const Move& move : outcome.moves) spent += move.amount;
    std::string seen = std::to_string(outcome.moves.size()) + " move" +
                       (outcome.moves.size() == 1 ? "" : "s") + ", " + std::to_string(spent) +
                       " point" + (spent == 1 ? "" : "s") + ", " + Seconds(run.seconds);
    if (outcome.faulted && outcome.fault.kind == FaultKind::kMalformedLine) {
      line.verdict = CheckVerdict::kFail;
      line.detail = "not a move line: " + Shown(outcome.fault.line) +
                    " (a fault in a game; standard error is the place for messages)";
    } else if (outcome.faulted) {
      line.verdict = CheckVerdict::kFail;
      line.detail = FaultText(outcome.fault) + ": " + Shown(outcome.fault.line);
    } else {
      line.detail = seen + (line.detail.empty() ? "" : "; " + line.detail);
      if (std::string lenient = OutputLeniency(run.output, true); !lenient.empty()) {
        line.verdict = CheckVerdict::kWarn;
        line.detail += "; " + lenient + " (the host takes them; the protocol's lines end in CR LF)";
      }
    }
    NoteErrors(run, line);
    return line;
  }

  void Save(const std::string& name, const std::string& input) {
    if (options_.saveDir.empty()) return;
    std::string file;
    for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    while (file.find("--") != std::string::npos) file.erase(file.find("--"), 1);
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++saved_);
    std::string error;
    WriteRecord(options_.saveDir + "/" + number + file + ".txt", input, &error);
  }

  const CheckOptions& options_;
  SeatProcess seat_;
  double slowest_ = 0;  // of the runs in time
  int runs_ = 0, timeOuts_ = 0;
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
      if (std::abs(x - base.baseX) + std::abs(y - base.baseY) == 2) cut.At(x, y).owner = 0;
    }
  }
  cut.At(base.baseX, base.baseY) = Square{1, true, true};
  UpdateConnections(cut, 1);
  cut.seats[0].inGame = true;
  cases.push_back({"turn: nothing allowed", cut, 0, false, false});
  return cases;
}

}  // namespace

std::vector<std::string> CheckNames() {
  std::vector<std::string> names = {"handshake: empty input", "handshake: blanks and empty lines",
                                    "handshake: blanks, then Ctrl-Z"};
  for (const TurnCase& turn : TurnCases()) names.push_back(turn.name);
  names.push_back("slowest turn");
  return names;
}

std::vector<CheckLine> RunChecks(const CheckOptions& options,
                                 const std::function<void(const CheckLine&)>& decided) {
  Checker checker(options);
  std::vector<CheckLine> lines;
  const auto add = [&](CheckLine line) {
    lines.push_back(std::move(line));
    if (decided) decided(lines.back());
  };
  add(checker.Handshake("handshake: empty input", ""));
  add(checker.Handshake("handshake: blanks and empty lines", " \r\n\t\r\n\r\n  "));
  add(checker.Handshake("handshake: blanks, then Ctrl-Z", " \r\n\x1a"));
  for (const TurnCase& turn : TurnCases()) add(checker.Turn(turn));
  add(checker.Slowest());
  return lines;
}

}  // namespace morvak::host
