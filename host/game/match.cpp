/*
 * Plays one game between external programs and records it. PlayMatch hands over to PlayRounds,
 * which shakes hands with the seats, builds the board with NewGame and then, seat by seat, writes
 * the input, runs the program, applies its answer, charges a fault if there was one and renews the
 * connections before telling the observers. The record is filled as play goes on, so an observer
 * sees the game as the turn left it. A requested stop ends play early and marks the record
 * interrupted.
 */
#include "host/game/match.h"

#include <algorithm>

#include "host/process/child_process.h"
#include "host/text/terminal_text.h"

namespace morvak::host {

namespace {

// A cell's state as far as the turn input shows it: equal codes, equal text.
int CellCode(const Square& square) {
  // Owner 1, fortified and connected gives 4 + 2 + 1 = 7. An empty square needs -1, because 0 is a
  // plain cut-off cell of seat 0.
  return square.owner < 0 ? -1 : square.owner * 4 + square.fortified * 2 + square.connected;
}

// The cells whose state differs between `before` and the board of `game` now.
std::vector<CellChange> ChangedCells(const std::vector<Square>& before, const Game& game) {
  std::vector<CellChange> changes;
  for (int y = 0; y < game.size; ++y) {
    for (int x = 0; x < game.size; ++x) {
      const std::size_t at = static_cast<std::size_t>(y * game.size + x);
      if (CellCode(before[at]) == CellCode(game.squares[at])) continue;
      changes.push_back({x, y, CellText(game.squares[at])});
    }
  }
  return changes;
}

// SplitMix64's finaliser: every bit of the input moves about half of the output's.
std::uint64_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t TurnSeed(std::uint64_t gameSeed, int seat, int round) {
  // Round 3 and seat 2 give 3 * 256 + 2 = 770, so places differ as long as seats fit in 8 bits.
  // The handshakes use round 0, which the turns, counted from 1, leave free.
  const std::uint64_t where = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(round)) << 8) |
                              static_cast<std::uint64_t>(static_cast<std::uint8_t>(seat));
  return Mix(Mix(gameSeed + 0x9E3779B97F4A7C15u) ^ where);
}

// The order of the tests decides what is reported: a run marked as timed out is a time limit fault
// even if it also carries a signal. When nothing failed, fault is left untouched.
bool ProcessFault(const ChildResult& run, Fault* fault) {
  if (!run.started) {
    *fault = {FaultKind::kCannotStart, run.startError, ""};
  } else if (run.timedOut) {
    *fault = {FaultKind::kTimeLimit, "", ""};
  } else if (run.outputOverflow) {
    *fault = {FaultKind::kOutputLimit, "", ""};
  } else if (run.signal != 0) {
    *fault = {FaultKind::kCrash, std::to_string(run.signal), ""};
  } else if (run.exitStatus != 0) {
    *fault = {FaultKind::kExitStatus, std::to_string(run.exitStatus), ""};
  } else {
    return false;
  }
  return true;
}

std::string Handshake(SeatProcess& seat, double seconds, std::optional<Fault>* fault,
                      std::optional<std::uint64_t> seed) {
  return HandshakeName(RunTurn(seat, {"", ChildLimits(seconds), seed}), fault);
}

std::string HandshakeName(const ChildResult& run, std::optional<Fault>* fault) {
  // Clears a fault left from an earlier use, so that an empty optional afterwards means the name
  // was accepted.
  fault->reset();
  if (Fault failed; ProcessFault(run, &failed)) {
    *fault = failed;
    return "";
  }
  std::string name(HandshakeLine(run.output));
  // The name goes to terminals and tables: no control bytes, no screenfuls.
  name = CutUtf8(TerminalSafe(CutUtf8(name, 4 * kMaxNameBytes)), kMaxNameBytes);
  if (name.empty()) *fault = Fault{FaultKind::kNoHandshakeLine, "", ""};
  return name;
}

namespace {

// The handshakes and the rounds, into `record`, each turn told to `observers`.
void PlayRounds(const std::vector<Program>& seats, const MatchOptions& options,
                const std::vector<MatchObserver*>& observers, MatchRecord& record) {
  std::vector<std::string> names;
  // Each seat's launcher lives for the game; whatever it holds goes with it.
  std::vector<SeatProcess> processes(seats.size());
  // The destructor releases the seats on each way out, early returns and exceptions included. It
  // is declared after processes, so it runs while that vector still exists.
  struct StopAll {
    std::vector<SeatProcess>& processes;
    ~StopAll() {
      for (SeatProcess& process : processes) ReleaseSeat(process);
    }
  } stopAll{processes};
  for (std::size_t seat = 0; seat < seats.size(); ++seat) {
    std::optional<Fault> fault;
    processes[seat].argv = seats[seat].argv;
    names.push_back(Handshake(processes[seat], options.turnSeconds, &fault,
                              TurnSeed(options.seed, static_cast<int>(seat), 0)));
    record.commands.push_back(seats[seat].command);
    record.handshakeFaults.push_back(fault ? FaultText(*fault) : "");
    record.stats.emplace_back();
    // A failed handshake enters the statistics here but not the seat's own fault count, which
    // AddFault keeps for the limit.
    if (fault) record.stats.back().faults.Add(ClassOf(fault->kind));
  }
  // A stop during the handshakes may be why one failed: the game is not played.
  if (StopRequested()) {
    record.interrupted = true;
    return;
  }
  record.game = NewGame(options.size, options.rounds, options.maxFaults, names, options.seed);
  Game& game = record.game;
  game.number = options.gameNumber;
  for (std::size_t seat = 0; seat < seats.size(); ++seat) {
    if (!record.handshakeFaults[seat].empty()) {
      game.seats[seat].outReason = "no handshake: " + record.handshakeFaults[seat];
    }
  }

  record.start = BoardRows(game);
  const bool wantsChanges = std::any_of(observers.begin(), observers.end(),
                                        [](MatchObserver* o) { return o->WantsChanges(); });
  std::vector<Square> before;

  const ChildLimits limits(options.turnSeconds);
  // Both loops test the number of seats left, so play ends within a round once one remains, and no
  // turn is played if fewer than two seats passed the handshake.
  for (int round = 1; round <= options.rounds && SeatsInGame(game) > 1; ++round) {
    for (int seat = 0; seat < static_cast<int>(seats.size()) && SeatsInGame(game) > 1; ++seat) {
      if (StopRequested()) {
        record.interrupted = true;
        return;
      }
      if (!game.seats[static_cast<std::size_t>(seat)].inGame) continue;
      if (wantsChanges) before = game.squares;
      const std::string input = TurnInput(game, seat, round);
      SeatProcess& process = processes[static_cast<std::size_t>(seat)];
      const ChildResult run =
          RunTurn(process, {input, limits, TurnSeed(options.seed, seat, round)});

      TurnRecord turn;
      turn.round = round;
      turn.seat = seat;
      turn.input = input;
      turn.output = run.output;
      turn.errors = run.errors;
      turn.seconds = run.seconds;
      if (ProcessFault(run, &turn.fault)) {
        // A turn whose process failed counts for nothing.
        turn.faulted = true;
      } else {
        TurnOutcome outcome = ApplyTurnOutput(game, seat, run.output);
        turn.moves = std::move(outcome.moves);
        turn.faulted = outcome.faulted;
        turn.fault = std::move(outcome.fault);
      }
      // A turn cut short by a stop is no fault of the program's.
      if (StopRequested()) {
        // The board may already carry this turn's moves, but statistics, faults, connections and
        // turnCount are left as they were.
        turn.cutShort = true;
        for (MatchObserver* observer : observers) observer->OnTurn(record, turn);
        record.interrupted = true;
        return;
      }
      SeatStats& stats = record.stats[static_cast<std::size_t>(seat)];
      ++stats.turns;
      stats.seconds += run.seconds;
      stats.slowest = std::max(stats.slowest, run.seconds);
      if (turn.faulted) {
        AddFault(game, seat, turn.fault, round, record.turnCount + 1);
        stats.faults.Add(ClassOf(turn.fault.kind));
      }
      // Runs after AddFault so that a seat just put out at the limit loses its connected marks in
      // this same turn.
      UpdateConnections(game, round);
      ++record.turnCount;
      // Compared after UpdateConnections, so that cells elsewhere that were cut off or rejoined
      // are listed as well as those taken.
      if (wantsChanges) turn.changes = ChangedCells(before, game);
      for (MatchObserver* observer : observers) observer->OnTurn(record, turn);
    }
  }
}

}  // namespace

MatchRecord PlayMatch(const std::vector<Program>& seats, const MatchOptions& options,
                      const std::vector<MatchObserver*>& observers) {
  MatchRecord record;
  record.options = options;
  PlayRounds(seats, options, observers, record);
  // An interrupted game is reported to OnEnd too.
  for (MatchObserver* observer : observers) observer->OnEnd(record);
  return record;
}

}  // namespace morvak::host
