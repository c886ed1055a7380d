/*
 * Carries the rules of one game: it lays out the board, writes the text a seat's program reads,
 * applies what the program prints back, and ranks the seats. The functions share no state but the
 * Game passed to them. A turn goes from TurnInput to ApplyTurnOutput, which splits the output with
 * OutputLines, tests each move with CheckMove and changes the squares in place. CheckMove relies
 * on the connected flags, and a capture can cut other cells off, so UpdateConnections has to run
 * after moves before those flags hold for the whole board again. Ranks and Outcome are worked out
 * afresh from the board and the seats at each call.
 */
#include "host/game/game.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "host/text/terminal_text.h"

namespace morvak::host {

namespace {

// Read in pairs, kDx[i] with kDy[i]: left, right, up, down. Diagonal squares touch neither for a
// move nor for a connection.
constexpr int kDx[4] = {-1, 1, 0, 0};
constexpr int kDy[4] = {0, 0, -1, 1};

bool OnBoard(const Game& game, int x, int y) {
  return x >= 0 && y >= 0 && x < game.size && y < game.size;
}

// The free square nearest to (x, y), in rings of growing distance, each ring
// in scan order: the placement stays deterministic when rounding collides.
void NearestFree(const Game& game, int* x, int* y) {
  // Ring 0 is the square itself. No square of the board is more than size - 1 away from another,
  // so the bound covers the whole board; if nothing is free, x and y stay as they were.
  for (int ring = 0; ring < 2 * game.size; ++ring) {
    for (int ny = *y - ring; ny <= *y + ring; ++ny) {
      for (int nx = *x - ring; nx <= *x + ring; ++nx) {
        // Only the rim of the ring is tested, as smaller rings have been through its inside.
        // Distance here is the larger of the two offsets, so a diagonal neighbour is in ring 1.
        if (std::max(std::abs(nx - *x), std::abs(ny - *y)) != ring) continue;
        if (OnBoard(game, nx, ny) && game.At(nx, ny).owner < 0) {
          *x = nx;
          *y = ny;
          return;
        }
      }
    }
  }
}

// The SplitMix64 mixing step: seeds that differ by one still come out far apart. The unsigned
// arithmetic wraps by design.
std::uint64_t SplitMix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15u;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

// Parses a field of digits only; false for anything else or a silly length.
bool ParseCount(std::string_view text, int* value) {
  // Six digits at most, so the largest value, 999999, fits an int and the sum below cannot
  // overflow. A sign is refused like any other character that is no digit, while leading zeros
  // pass: "007" is 7.
  if (text.empty() || text.size() > 6) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  return true;
}

// The fields are views into `line` and live no longer than its text. Runs of blanks and tabs count
// as one gap, and a line of nothing else gives no fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    // Blanks at the end of the line leave an empty piece here, which is no field.
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// A cell's one or two characters at `out`; returns where they end.
char* WriteCell(char* out, const Square& square) {
  if (square.owner < 0) {
    *out++ = '.';
    return out;
  }
  // Capital for a connected cell, small for one cut off: a fortified cell of seat 2 is "V2", and
  // "v2" once cut off. The owner is a single digit, so the form holds seats 0 to 9.
  const char letter = square.fortified ? 'V' : 'N';
  *out++ = square.connected ? letter : static_cast<char>(letter - 'A' + 'a');
  *out++ = static_cast<char>('0' + square.owner);
  return out;
}

void AppendCell(std::string& text, const Square& square) {
  char cell[2];
  text.append(cell, static_cast<std::size_t>(WriteCell(cell, square) - cell));
}

}  // namespace

Game NewGame(int size, int rounds, int maxFaults, const std::vector<std::string>& names,
             std::uint64_t seed) {
  Game game;
  game.size = size;
  game.rounds = rounds;
  game.maxFaults = maxFaults;
  game.squares.assign(static_cast<std::size_t>(size * size), Square{});
  game.seats.resize(names.size());

  std::vector<int> playing;
  for (std::size_t seat = 0; seat < names.size(); ++seat) {
    game.seats[seat].name = names[seat];
    // An empty name marks a seat that took no part. It keeps its place in the list, so seat
    // numbers do not shift, but gets no base and no round it went out in.
    if (names[seat].empty()) {
      game.seats[seat].outReason = "no handshake";
    } else {
      game.seats[seat].inGame = true;
      playing.push_back(static_cast<int>(seat));
    }
  }
  // Bases on a circle around the centre, evenly apart, the circle turned by
  // an angle from the seed.
  const double centre = (size - 1) / 2.0;
  // A lone player sits in the centre. Otherwise, on a board of 21, the centre is 10 and the radius
  // 20 * 0.35 = 7, so bases lie between 3 and 17.
  const double radius = playing.size() > 1 ? (size - 1) * 0.35 : 0.0;
  // The top 53 bits, as many as a double holds exactly, scaled to a fraction from 0 up to but not
  // including 1, then to an angle.
  const double turn = static_cast<double>(SplitMix(seed) >> 11) * 0x1.0p-53 * 2 * std::numbers::pi;
  for (std::size_t k = 0; k < playing.size(); ++k) {
    // k counts the seats that play, not all seats: with seat 1 of four absent, seats 0, 2 and 3
    // stand 120 degrees apart and no gap is left.
    double angle =
        turn + 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(playing.size());
    int x =
        std::clamp(static_cast<int>(std::lround(centre + radius * std::cos(angle))), 0, size - 1);
    int y =
        std::clamp(static_cast<int>(std::lround(centre + radius * std::sin(angle))), 0, size - 1);
    NearestFree(game, &x, &y);
    Seat& seat = game.seats[static_cast<std::size_t>(playing[k])];
    seat.baseX = x;
    seat.baseY = y;
    // A base starts connected, so that the first move has a cell to start from, and unfortified.
    game.At(x, y) = Square{playing[k], false, true};
  }
  return game;
}

std::string CellText(const Square& square) {
  std::string text;
  AppendCell(text, square);
  return text;
}

std::vector<std::string> BoardRows(const Game& game) {
  std::vector<std::string> rows;
  for (int y = 0; y < game.size; ++y) {
    std::string row;
    for (int x = 0; x < game.size; ++x) {
      if (x > 0) row += ' ';
      AppendCell(row, game.At(x, y));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string TurnInput(const Game& game, int seat, int round) {
  int taking = 0;
  // Counts the seats that took part, those that have gone out since included.
  for (const Seat& s : game.seats) taking += s.name.empty() ? 0 : 1;
  // Lines 3 and 4 carry what a bot may want and the players skip: the words
  // that were there first, so that a program reading them still reads them.
  std::string text = std::to_string(seat) + kLineEnd + std::to_string(game.size) + kLineEnd +
                     "round " + std::to_string(round) + " of " + std::to_string(game.rounds) +
                     " game " + std::to_string(game.number) + kLineEnd + "players " +
                     std::to_string(taking) + " bases";
  for (const Seat& s : game.seats) {
    text += ' ';
    // A seat without a base still gets its "-", so the nth entry is always seat n's.
    text += s.baseX < 0 ? "-" : std::to_string(s.baseX) + "," + std::to_string(s.baseY);
  }
  text += kLineEnd;
  // The board straight into the text, every turn: a row is at most two
  // characters a cell, a blank between cells and its line end.
  const std::size_t lineEnd = sizeof kLineEnd - 1;
  const std::size_t side = static_cast<std::size_t>(game.size);
  const std::size_t start = text.size();
  // Room for the longest board: a row needs at most 2 * side characters, side - 1 blanks and its
  // line end, which is one less than is set aside. WriteCell checks no bounds and relies on this.
  text.resize(start + side * (3 * side + lineEnd));
  char* out = text.data() + start;
  for (int y = 0; y < game.size; ++y) {
    for (int x = 0; x < game.size; ++x) {
      if (x > 0) *out++ = ' ';
      out = WriteCell(out, game.At(x, y));
    }
    std::memcpy(out, kLineEnd, lineEnd);
    out += lineEnd;
  }
  // A free square takes one character, not two, so the text is cut back to what was written.
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

// Returns "" for a legal move, otherwise the reason, which becomes the fault's detail. `spent` is
// what the turn's earlier moves cost. The board test comes first because the others read the
// square.
std::string CheckMove(const Game& game, int seat, int x, int y, int amount, int spent) {
  if (!OnBoard(game, x, y)) return "off the board";
  const Square& square = game.At(x, y);
  if (square.owner == seat) return "own cell";
  bool touches = false;
  for (int i = 0; i < 4; ++i) {
    int nx = x + kDx[i], ny = y + kDy[i];
    // An own cell that is cut off from its base gives no footing for a move.
    if (OnBoard(game, nx, ny) && game.At(nx, ny).owner == seat && game.At(nx, ny).connected) {
      touches = true;
    }
  }
  if (!touches) return "not next to a connected cell";
  // A free square costs 1, another seat's plain cell 2, a fortified one 3. The amount must match
  // exactly; paying more is refused too.
  int cost = square.owner < 0 ? 1 : square.fortified ? 3 : 2;
  if (amount != cost) return "costs " + std::to_string(cost);
  if (spent + amount > kPointsPerTurn) {
    return "over the " + std::to_string(kPointsPerTurn) + " points";
  }
  return "";
}

// Splits output into lines that are views into it, so `output` must outlive them. "1 2 1\r\n3 4 1"
// gives two lines, the second marked unended; a line end at the very end adds no empty line after
// it.
std::vector<OutputLine> OutputLines(std::string_view output) {
  std::vector<OutputLine> lines;
  while (!output.empty()) {
    const std::size_t lineEnd = output.find('\n');
    OutputLine line;
    line.text = output.substr(0, lineEnd);
    line.unended = lineEnd == std::string_view::npos;
    // Without a line end, `lineEnd + 1` would wrap round to 0, nothing would be removed and the
    // loop would not end.
    output.remove_prefix(line.unended ? output.size() : lineEnd + 1);
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.remove_suffix(1);
    } else {
      line.bareLf = !line.unended;
    }
    line.blank = line.text.find_first_not_of(" \t") == std::string_view::npos;
    lines.push_back(line);
  }
  return lines;
}

// Names the departures from the line format that were let pass, or "" for none. "1 2 1\n\n" gives
// "lines ending in a bare LF, blank lines" when `blankLinesCount` is set.
std::string OutputLeniency(std::string_view output, bool blankLinesCount) {
  bool bareLf = false, unended = false, blank = false;
  for (const OutputLine& line : OutputLines(output)) {
    bareLf = bareLf || line.bareLf;
    unended = unended || line.unended;
    blank = blank || line.blank;
  }
  std::string said;
  const auto add = [&said](bool seen, const char* what) {
    if (seen) said += (said.empty() ? "" : ", ") + std::string(what);
  };
  add(bareLf, "lines ending in a bare LF");
  add(blank && blankLinesCount, "blank lines");
  add(unended, "a last line without CR LF");
  return said;
}

// The first line even when it is blank; no output at all gives an empty view as well. The view
// points into `output`.
std::string_view HandshakeLine(std::string_view output) {
  const std::vector<OutputLine> lines = OutputLines(output);
  return lines.empty() ? std::string_view() : lines.front().text;
}

// Moves take effect line by line and stop at the first bad one. Those before it stay on the board
// and in `outcome.moves`: a fault undoes nothing.
TurnOutcome ApplyTurnOutput(Game& game, int seat, std::string_view output) {
  TurnOutcome outcome;
  int spent = 0;
  for (const OutputLine& read : OutputLines(output)) {
    const std::string_view line = read.text;
    std::vector<std::string_view> fields = Fields(line);
    if (fields.empty()) continue;
    int x, y, amount;
    if (fields.size() != 3 || !ParseCount(fields[0], &x) || !ParseCount(fields[1], &y) ||
        !ParseCount(fields[2], &amount)) {
      outcome.faulted = true;
      outcome.fault = {FaultKind::kMalformedLine, "", std::string(line)};
      return outcome;
    }
    // Checked against the board as the earlier lines left it, so a move may start from a cell
    // taken a line before.
    std::string wrong = CheckMove(game, seat, x, y, amount, spent);
    if (!wrong.empty()) {
      outcome.faulted = true;
      outcome.fault = {FaultKind::kIllegalMove, wrong, std::string(line)};
      return outcome;
    }
    Square& square = game.At(x, y);
    // The right side still reads the old owner: a cell taken from another seat becomes fortified,
    // a free one plain. Cells of the other seat that this cuts off keep their connected flag until
    // UpdateConnections.
    square = Square{seat, square.owner >= 0, true};
    spent += amount;
    outcome.moves.push_back({x, y, amount});
  }
  return outcome;
}

std::string SeatStatus(const Seat& seat) {
  if (seat.inGame) return "in";
  if (seat.outRound > 0)
    return "out in round " + std::to_string(seat.outRound) + ": " + seat.outReason;
  return seat.outReason;
}

// A fault is counted and remembered even for a seat already out, but its reason and round for
// going out stay the first ones. With `maxFaults` 3, the third fault puts a seat out.
void AddFault(Game& game, int seat, const Fault& fault, int round, long turn) {
  Seat& s = game.seats[static_cast<std::size_t>(seat)];
  ++s.faults;
  s.lastFaultTurn = turn;
  s.lastFault = FaultText(fault);
  s.lastFaultLine = fault.line;
  if (s.inGame && s.faults >= game.maxFaults) {
    s.inGame = false;
    s.faultedOut = true;
    s.outReason = std::to_string(s.faults) + " faults, the last: " + FaultText(fault);
    s.outRound = round;
  }
}

std::string LastFaultText(const Seat& seat, std::size_t lineColumns) {
  // Turns count from 1 here; 0 or less means no fault yet.
  if (seat.lastFaultTurn <= 0) return "";
  std::string text =
      "the last in turn " + std::to_string(seat.lastFaultTurn) + ": " + seat.lastFault;
  if (!seat.lastFaultLine.empty()) {
    // The line is a program's own output, so it goes through TerminalSafe before it is cut to
    // `lineColumns`.
    text += ": \"" + Shorten(TerminalSafe(seat.lastFaultLine), lineColumns) + "\"";
  }
  return text;
}

void UpdateConnections(Game& game, int round) {
  for (std::size_t seat = 0; seat < game.seats.size(); ++seat) {
    Seat& s = game.seats[seat];
    // `inGame` is tested first, as a seat that took no part has no base to look up.
    if (s.inGame && game.At(s.baseX, s.baseY).owner != static_cast<int>(seat)) {
      s.inGame = false;
      s.outReason = "base taken";
      s.outRound = round;
    }
  }
  // All flags are cleared, then set again by a flood from each base still in play. A seat that is
  // out gets no flood: its cells stay on the board under its number, all unconnected.
  for (Square& square : game.squares) square.connected = false;
  std::vector<int> stack;
  for (std::size_t seat = 0; seat < game.seats.size(); ++seat) {
    const Seat& s = game.seats[seat];
    if (!s.inGame) continue;
    // Squares are stacked as one index: on a board of 20, (3, 2) is 43, and 43 % 20 and 43 / 20
    // give 3 and 2 back.
    stack.assign(1, s.baseY * game.size + s.baseX);
    game.squares[static_cast<std::size_t>(stack[0])].connected = true;
    while (!stack.empty()) {
      int at = stack.back();
      stack.pop_back();
      int x = at % game.size, y = at / game.size;
      for (int i = 0; i < 4; ++i) {
        int nx = x + kDx[i], ny = y + kDy[i];
        if (!OnBoard(game, nx, ny)) continue;
        Square& next = game.At(nx, ny);
        if (next.owner == static_cast<int>(seat) && !next.connected) {
          // Marked when stacked, not when taken off, so no square is stacked twice.
          next.connected = true;
          stack.push_back(ny * game.size + nx);
        }
      }
    }
  }
}

// Cells cut off from the base count as well, and so do those of a seat that is out.
int CellsHeld(const Game& game, int seat) {
  return static_cast<int>(std::count_if(game.squares.begin(), game.squares.end(),
                                        [seat](const Square& s) { return s.owner == seat; }));
}

int SeatsInGame(const Game& game) {
  return static_cast<int>(
      std::count_if(game.seats.begin(), game.seats.end(), [](const Seat& s) { return s.inGame; }));
}

std::vector<int> Ranks(const Game& game) {
  std::vector<SeatStanding> standings;
  for (std::size_t seat = 0; seat < game.seats.size(); ++seat) {
    const Seat& s = game.seats[seat];
    standings.push_back(
        {!s.name.empty(), s.inGame, s.outRound, CellsHeld(game, static_cast<int>(seat))});
  }
  return RanksOf(standings);
}

std::vector<int> RanksOf(const std::vector<SeatStanding>& seats) {
  // A seat still in beats every seat that went out, a seat that went out later
  // beats one that went out earlier, and only then do cells count; a seat that
  // took no part is last whatever it holds.
  struct Standing {
    // Tier 2 is still in, 1 went out, 0 took no part. The round is left 0 for seats still in, so
    // among them cells decide at once.
    int tier, outRound, cells;
    bool operator>(const Standing& other) const {
      if (tier != other.tier) return tier > other.tier;
      if (outRound != other.outRound) return outRound > other.outRound;
      return cells > other.cells;
    }
  };
  std::vector<Standing> standings;
  for (const SeatStanding& s : seats) {
    if (!s.tookPart) {
      standings.push_back({0, 0, 0});
    } else if (s.inGame) {
      standings.push_back({2, 0, s.cells});
    } else {
      standings.push_back({1, s.outRound, s.cells});
    }
  }
  // A rank is one more than the number of seats that stand better, so equals share a rank and the
  // next is skipped: three seats still in with 30, 30 and 12 cells rank 1, 1 and 3.
  std::vector<int> ranks(seats.size(), 1);
  for (std::size_t seat = 0; seat < seats.size(); ++seat) {
    for (std::size_t other = 0; other < seats.size(); ++other) {
      if (standings[other] > standings[seat]) ++ranks[seat];
    }
  }
  return ranks;
}

// Tests whether a recorded result agrees with itself, and returns the first contradiction found or
// "". Ranks are worked out again with RanksOf, the same rule a played game is ranked by.
std::string EndProblem(const GameResult& game, int size) {
  const std::string named = "game " + std::to_string(game.game) + ": ";
  std::vector<SeatStanding> standings;
  // Summed in a wider type, as the counts come from a record and have not been held against the
  // board yet.
  long long cells = 0;
  for (std::size_t i = 0; i < game.seats.size(); ++i) {
    const SeatResult& seat = game.seats[i];
    const std::string where = named + "seat " + std::to_string(i) + ": ";
    if (seat.end == "in" && seat.outRound != 0) {
      return where + "in, with a round it went out in (" + std::to_string(seat.outRound) + ")";
    }
    if (seat.end == "out" && seat.outRound == 0)
      return where + "out, without a round it went out in";
    standings.push_back({seat.end != "absent", seat.end == "in", seat.outRound, seat.cells});
    cells += seat.cells;
  }
  if (cells > static_cast<long long>(size) * size) {
    return named + std::to_string(cells) + " cells held together on a board of " +
           std::to_string(size * size);
  }
  const std::vector<int> ranks = RanksOf(standings);
  for (std::size_t i = 0; i < game.seats.size(); ++i) {
    if (game.seats[i].rank == ranks[i]) continue;
    // The message lists the ranks of all seats, not just the one that differs, as one wrong rank
    // shows only against the others.
    std::string given, due;
    for (std::size_t j = 0; j < game.seats.size(); ++j) {
      if (j > 0) given += ' ', due += ' ';
      given += std::to_string(game.seats[j].rank);
      due += std::to_string(ranks[j]);
    }
    return named + "ranks " + given + ", where its seats' ends and cells rank them " + due;
  }
  return "";
}

std::string FaultText(const Fault& fault) {
  switch (fault.kind) {
    case FaultKind::kCannotStart:
      return fault.detail.empty() ? "cannot start" : "cannot start: " + fault.detail;
    case FaultKind::kTimeLimit:
      return "time limit";
    case FaultKind::kOutputLimit:
      return "output limit";
    case FaultKind::kCrash:
      return "crash (signal " + fault.detail + ")";
    case FaultKind::kExitStatus:
      return "exit status " + fault.detail;
    case FaultKind::kMalformedLine:
      return "malformed line";
    case FaultKind::kIllegalMove:
      return "illegal move: " + fault.detail;
    case FaultKind::kNoHandshakeLine:
      return "no handshake line";
  }
  // Reached only by a value that is none of the kinds above.
  return "fault";
}

FaultClass ClassOf(FaultKind kind) {
  switch (kind) {
    case FaultKind::kTimeLimit:
      return FaultClass::kTimeLimit;
    case FaultKind::kOutputLimit:
      return FaultClass::kOutputLimit;
    case FaultKind::kMalformedLine:
    case FaultKind::kIllegalMove:
    case FaultKind::kNoHandshakeLine:
      return FaultClass::kIllegalLine;
    case FaultKind::kCannotStart:
    case FaultKind::kCrash:
    case FaultKind::kExitStatus:
      // These three share the class returned below: a program that could not start or ended with a
      // bad status counts as a crash.
      break;
  }
  return FaultClass::kCrash;
}

int Outcome(const Game& game, int seat) {
  const std::vector<int> ranks = Ranks(game);
  // How many seats share first place, which tells a sole winner from a tie: for ranks 1, 1 and 3
  // it is 2.
  const int best = static_cast<int>(std::count(ranks.begin(), ranks.end(), 1));
  return HalfPoints(OutcomeOfRank(ranks[static_cast<std::size_t>(seat)], best)) - 1;
}

}  // namespace morvak::host
