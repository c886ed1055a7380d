#include "host/match.h"

#include <algorithm>

#include "host/child_process.h"
#include "host/record_file.h"
#include "host/terminal_text.h"

namespace morvak::host {

namespace {

std::string Padded(int value, int width) {
  std::string text = std::to_string(value);
  const std::size_t wanted = width > 0 ? static_cast<std::size_t>(width) : 0;
  return std::string(text.size() < wanted ? wanted - text.size() : 0, '0') + text;
}

}  // namespace

bool ProcessFault(const ChildResult& run, Fault* fault) {
  if (!run.started) {
    *fault = {run.startError.empty() ? "cannot start" : "cannot start: " + run.startError, ""};
  } else if (run.timedOut) {
    *fault = {"time limit", ""};
  } else if (run.outputOverflow) {
    *fault = {"output limit", ""};
  } else if (run.signal != 0) {
    *fault = {"crash (signal " + std::to_string(run.signal) + ")", ""};
  } else if (run.exitStatus != 0) {
    *fault = {"exit status " + std::to_string(run.exitStatus), ""};
  } else {
    return false;
  }
  return true;
}

void FaultCounts::Add(const std::string& kind) {
  if (kind.starts_with("time limit")) {
    ++timeLimit;
  } else if (kind.starts_with("output limit")) {
    ++outputLimit;
  } else if (kind.starts_with("malformed line") || kind.starts_with("illegal move") ||
             kind.starts_with("no handshake line")) {
    ++illegalLine;
  } else {
    ++crash;
  }
}

std::string Handshake(SeatProcess& seat, double seconds, std::string* why) {
  ChildLimits limits;
  limits.seconds = seconds;
  return HandshakeName(RunTurn(seat, "", limits), why);
}

std::string HandshakeName(const ChildResult& run, std::string* why) {
  Fault fault;
  if (ProcessFault(run, &fault)) {
    *why = fault.kind;
    return "";
  }
  std::string name(HandshakeLine(run.output));
  // The name goes to terminals and tables: no control bytes, no screenfuls.
  name = CutUtf8(TerminalSafe(CutUtf8(name, 4 * kMaxNameBytes)), kMaxNameBytes);
  if (name.empty()) *why = "no handshake line";
  return name;
}

MatchRecord PlayMatch(const std::vector<Program>& seats, const MatchOptions& options) {
  MatchRecord record;
  record.options = options;
  std::vector<std::string> names;
  // Each seat's launcher lives for the game; whatever it holds goes with it.
  std::vector<SeatProcess> processes(seats.size());
  // Each seat's standard error file, opened at its first lines and kept open
  // for the game: a link made to it later cannot turn it into another file.
  std::vector<RecordFile> errorFiles(seats.size());
  struct StopAll {
    std::vector<SeatProcess>& processes;
    std::vector<RecordFile>& errorFiles;
    ~StopAll() {
      for (SeatProcess& process : processes) ReleaseSeat(process);
      std::string ignored;
      for (RecordFile& file : errorFiles) {
        if (file.fd >= 0) CommitRecord(file, &ignored);
      }
    }
  } stopAll{processes, errorFiles};
  for (std::size_t seat = 0; seat < seats.size(); ++seat) {
    std::string why;
    processes[seat].argv = seats[seat].argv;
    names.push_back(Handshake(processes[seat], options.turnSeconds, &why));
    record.commands.push_back(seats[seat].command);
    record.handshakeFaults.push_back(why);
    record.stats.emplace_back();
    if (!why.empty()) record.stats.back().faults.Add(why);
  }
  // A stop during the handshakes may be why one failed: the game is not played.
  if (StopRequested()) {
    record.interrupted = true;
    return record;
  }
  record.game = NewGame(options.size, options.rounds, options.maxFaults, names, options.seed);
  Game& game = record.game;
  for (std::size_t seat = 0; seat < seats.size(); ++seat) {
    if (!record.handshakeFaults[seat].empty()) {
      game.seats[seat].outReason = "no handshake: " + record.handshakeFaults[seat];
    }
  }

  record.start = BoardRows(game);

  ChildLimits limits;
  limits.seconds = options.turnSeconds;
  for (int round = 1; round <= options.rounds && SeatsInGame(game) > 1; ++round) {
    for (int seat = 0; seat < static_cast<int>(seats.size()) && SeatsInGame(game) > 1; ++seat) {
      if (StopRequested()) {
        record.interrupted = true;
        return record;
      }
      if (!game.seats[static_cast<std::size_t>(seat)].inGame) continue;
      std::string input = TurnInput(game, seat, round);
      std::string frame = "r" + Padded(round, 4) + "-s" + std::to_string(seat);
      if (!options.framesDir.empty()) {
        WriteRecord(options.framesDir + "/" + frame + ".txt", input, &record.error);
      }
      ChildResult run = RunTurn(processes[static_cast<std::size_t>(seat)], input, limits);
      if (!options.stderrDir.empty() && !run.errors.empty()) {
        RecordFile& file = errorFiles[static_cast<std::size_t>(seat)];
        if (file.fd >= 0 || OpenAppend(options.stderrDir + "/" + options.filePrefix + "s" +
                                           std::to_string(seat) + ".txt",
                                       &file, &record.error)) {
          AppendRecord(file, "== round " + std::to_string(round) + " ==\n" + run.errors,
                       &record.error);
        }
      }

      TurnRecord turn;
      turn.round = round;
      turn.seat = seat;
      // Kept for the replay's viewer too when --stderr asks for it: a few KB
      // of a turn's, enough to read, and no more.
      if (!options.stderrDir.empty()) turn.errors = CutUtf8(run.errors, 4096);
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
        record.interrupted = true;
        return record;
      }
      SeatStats& stats = record.stats[static_cast<std::size_t>(seat)];
      ++stats.turns;
      stats.seconds += run.seconds;
      stats.slowest = std::max(stats.slowest, run.seconds);
      if (turn.faulted) {
        AddFault(game, seat, turn.fault, round);
        stats.faults.Add(turn.fault.kind);
      }
      UpdateConnections(game, round);
      ++record.turnCount;
      if (options.keepTurns) {
        turn.board = BoardRows(game);
        record.turns.push_back(std::move(turn));
      }
    }
  }
  return record;
}

}  // namespace morvak::host
