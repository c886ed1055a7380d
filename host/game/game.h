// The game the host runs: the board, the seats, the turn input it writes, the
// rules it checks a turn's output against, and the standings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/verdict/results.h"
#include "turn/protocol.h"

namespace morvak::host {

// Most seats a game has: a seat for each player the protocol has.
inline constexpr int kMaxSeats = kMaxPlayers;
// The most rounds and faults a game may be set to (the points per turn and
// the largest side are the protocol's, turn/protocol.h).
inline constexpr int kMaxRounds = 100000;
inline constexpr int kMaxFaultLimit = 1000000;
// The shortest and longest time a turn may be given.
inline constexpr double kMinTurnSeconds = 0.001;
inline constexpr double kMaxTurnSeconds = 3600;
// The highest game number a tournament reaches: 100,000,000 games asked,
// rounded up to whole sets of at most ten.
inline constexpr long kMaxGameNumber = 100000010;

// One square of the host's board.
struct Square {
  int owner = -1;          // the seat holding it, or -1 when empty
  bool fortified = false;  // V: taken from an opponent
  bool connected = false;  // joined edge to edge through its owner's cells to its base
};

// One seat of a game.
struct Seat {
  std::string name;       // the handshake line
  bool inGame = false;    // still plays turns
  std::string outReason;  // why it left the game, or "" while in
  int outRound = 0;       // the round it left in
  int faults = 0;
  int baseX = -1, baseY = -1;
  bool faultedOut = false;    // left at the game's fault limit
  long lastFaultTurn = 0;     // the game's turn (1-based) of the last fault, or 0
  std::string lastFault;      // that fault in words, as FaultText says it
  std::string lastFaultLine;  // the line of output it was in, or ""
};

struct Game {
  int size = 0;
  int rounds = 0;               // rounds the game lasts at most
  int maxFaults = 3;            // faults that put a seat out
  long number = 1;              // the game's number in its tournament, 1 when alone
  std::vector<Square> squares;  // size * size, row by row
  std::vector<Seat> seats;

  // The square at column x, row y.
  Square& At(int x, int y) { return squares[static_cast<std::size_t>(y * size + x)]; }
  const Square& At(int x, int y) const { return squares[static_cast<std::size_t>(y * size + x)]; }
};

// A new game of side `size` for the seats whose handshakes gave `names` (an
// empty name: the seat failed its handshake and takes no part). Each seat in
// the game gets one base cell, spread evenly and symmetrically around the
// centre, turned by an angle chosen from `seed`.
Game NewGame(int size, int rounds, int maxFaults, const std::vector<std::string>& names,
             std::uint64_t seed);

// A cell as the turn input writes it: "." or a letter (N, V connected; n, v
// cut off) and the owner digit.
std::string CellText(const Square& square);

// The board as the turn input's rows: "." or a letter (N, V connected; n, v
// cut off) and the owner digit, cells separated by single blanks.
std::vector<std::string> BoardRows(const Game& game);

// The turn input for `seat` in `round` (1-based): seat, size, "round R of T
// game G", "players P bases X,Y ..." (each seat's base in seat order, "-" for
// a seat that takes no part), then the rows, every line ending in CR LF.
std::string TurnInput(const Game& game, int seat, int round);

struct Move {
  int x, y, amount;
};

// What went wrong in a turn.
// The kinds of fault a turn or a handshake can have.
enum class FaultKind {
  kCannotStart,      // the program could not be started
  kTimeLimit,        // out of time
  kOutputLimit,      // more output than a turn may have
  kCrash,            // ended by a signal
  kExitStatus,       // exited with a status other than 0
  kMalformedLine,    // a line that is not a move
  kIllegalMove,      // a move the rules refuse
  kNoHandshakeLine,  // a handshake that printed no name
};

struct Fault {
  FaultKind kind = FaultKind::kCrash;
  std::string detail;  // why it could not start, the signal, the status, why a move is illegal
  std::string line;    // the offending line, or ""
};

// A fault in words, as the standings, the replay and the check say it:
// "time limit", "crash (signal 11)", "illegal move: own cell", ...
std::string FaultText(const Fault& fault);

// The count a fault of `kind` goes in.
FaultClass ClassOf(FaultKind kind);

// What a turn did.
struct TurnOutcome {
  std::vector<Move> moves;  // the moves applied, in order
  bool faulted = false;
  Fault fault;
};

// A line of a program's standard output as the host reads it: a line ends at
// LF, a CR before it is dropped, and the last line may lack its end.
struct OutputLine {
  std::string_view text;  // without its end
  bool bareLf = false;    // ended in LF alone
  bool unended = false;   // the last line, without LF
  bool blank = false;     // blanks and tabs only
};

// `output` split into lines by the host's one rule.
std::vector<OutputLine> OutputLines(std::string_view output);

// What the host lets pass in `output` that the protocol asks otherwise (CR LF
// at every line's end, no blank lines in a turn's answer): "" when nothing,
// else e.g. "lines ending in a bare LF, blank lines".
std::string OutputLeniency(std::string_view output, bool blankLinesCount);

// The handshake's name as the host takes it: the first line of `output`,
// whatever follows it.
std::string_view HandshakeLine(std::string_view output);

// Checks `output` line by line on the board and applies each legal move for
// `seat`; the first malformed or illegal line ends the turn with a fault, and
// the moves before it stand. Blank lines are skipped.
TurnOutcome ApplyTurnOutput(Game& game, int seat, std::string_view output);

// Why move (x, y, amount) is illegal for `seat` having spent `spent` points
// this turn, or "" when it is legal.
std::string CheckMove(const Game& game, int seat, int x, int y, int amount, int spent);

// What the standings say of a seat: "in", "out in round R: why", or why it
// took no part.
std::string SeatStatus(const Seat& seat);

// Counts a fault against `seat` in `round`, the game's `turn`th turn (1-based),
// which leaves the game at the game's limit.
void AddFault(Game& game, int seat, const Fault& fault, int round, long turn);

// The last fault of a seat for a reader: "the last in turn T: WHAT: "LINE"",
// the line made safe for a terminal and cut to `lineColumns`; "" without one.
std::string LastFaultText(const Seat& seat, std::size_t lineColumns);

// After a turn in `round`: seats whose base is taken leave the game, and every
// cell is marked connected or cut off anew.
void UpdateConnections(Game& game, int round);

// Cells `seat` holds.
int CellsHeld(const Game& game, int seat);

// Seats still playing.
int SeatsInGame(const Game& game);

// The seats ranked, rank[seat], 1 the best: seats still in first, then the
// seats that went out, the later round first; within each, the cells held,
// most first. Equal cells and fate share a rank; seats that took no part are last.
std::vector<int> Ranks(const Game& game);

// What the ranking weighs of a seat at a game's end.
struct SeatStanding {
  bool tookPart = true;
  bool inGame = false;
  int outRound = 0;
  int cells = 0;
};

// The ranks of seats whose ends are `standings`, by the rule of Ranks.
std::vector<int> RanksOf(const std::vector<SeatStanding>& standings);

// Why the record `game` cannot be the end of a game on a board of side
// `size` (a seat in with a round it went out in, or out without one; more
// cells than the board; ranks other than its seats' ends and cells give), or "".
std::string EndProblem(const GameResult& game, int size);

// Win, draw or loss for seat `seat` of a finished game, as +1, 0 or -1: a
// win is the best rank alone, a draw the best rank shared.
int Outcome(const Game& game, int seat);

}  // namespace morvak::host
