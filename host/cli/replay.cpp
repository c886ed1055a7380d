// morvak_host replay RESULTS GAME [--html FILE] [--sandbox] [--as-recorded | PROGRAM...]:
// one game of a finished tournament played again from its results stream.
#include "host/records/replay.h"

#include <signal.h>

#include <iostream>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/tournament.h"
#include "host/process/child_process.h"
#include "host/records/record_file.h"
#include "host/records/results_stream.h"
#include "host/records/viewer.h"

namespace morvak::host {

namespace {

constexpr const char* kUsage =
    "usage: morvak_host replay RESULTS GAME [--html FILE] [--sandbox] [--as-recorded | "
    "PROGRAM...]";

void OnStop(int) { RequestStop(); }

// GAME: a game number from 1 to `games`, digits only.
bool ParseGameNumber(const std::string& text, long games, long* number, std::string* error) {
  const bool digits = !text.empty() && text.size() <= 9 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const long value = digits ? std::stol(text) : 0;
  if (!digits || value < 1 || value > games) {
    *error = "GAME " + text + ": not a game of the tournament (1 to " + std::to_string(games) + ")";
    return false;
  }
  *number = value;
  return true;
}

// Where the game played again ended otherwise than its record says, in
// words, or "": the seats' cells, ranks and ends.
std::string Difference(const GameResult& recorded, const GameResult& played) {
  for (std::size_t seat = 0; seat < recorded.seats.size(); ++seat) {
    const SeatResult& a = recorded.seats[seat];
    const SeatResult& b = played.seats[seat];
    if (a.cells != b.cells || a.rank != b.rank || a.end != b.end) {
      return "seat " + std::to_string(seat) + " ended with " + std::to_string(b.cells) +
             " cells, rank " + std::to_string(b.rank) + ", where the results say " +
             std::to_string(a.cells) + ", rank " + std::to_string(a.rank);
    }
  }
  return "";
}

}  // namespace

int Replay(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  std::vector<std::string> positional;
  std::string htmlPath;
  SandboxOptions sandbox;
  bool asRecorded = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--html" && at + 1 < arguments.size() && !arguments[at + 1].empty()) {
      htmlPath = arguments[++at];
    } else if (argument == "--sandbox") {
      sandbox.on = true;
    } else if (argument == "--as-recorded") {
      asRecorded = true;
    } else if (argument.rfind("--", 0) == 0) {
      return Refuse(diagnostics, kUsage);
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() < 2 || (asRecorded && positional.size() > 2)) {
    return Refuse(diagnostics, kUsage);
  }
  const std::string& resultsPath = positional[0];

  // The stream is read whole: a game number is only known to be one of its
  // games once its settings are, and GAME is then refused as the argument it
  // is, not as a line of the stream.
  ResultsSettings settings;
  std::optional<GameResult> recorded;
  long number = 0;
  std::string error;
  ParseGameNumber(positional[1], kMaxGameNumber, &number, &error);
  auto onGame = [&](const GameResult& game, std::string*) {
    if (game.game == number) recorded = game;
    return true;
  };
  long long keep = 0;
  if (!ReadResults(resultsPath, &settings, onGame, &keep, &error)) {
    return Refuse(diagnostics, error);
  }
  if (!ParseGameNumber(positional[1], settings.games, &number, &error)) {
    return Refuse(diagnostics, error);
  }
  if (!recorded) {
    return Refuse(diagnostics, resultsPath + ": game " + std::to_string(number) +
                                   " is not in it (a shard's games are in that shard's results)");
  }

  // A stream may come from anywhere, and the commands it names would run
  // here: only the user's own word runs them, as PROGRAMs given in the
  // tournament's order or --as-recorded.
  std::vector<std::string> commands(positional.begin() + 2, positional.end());
  if (asRecorded) commands = settings.commands;
  if (commands.size() != settings.commands.size()) {
    std::string named;
    for (const std::string& command : settings.commands) named += " '" + command + "'";
    return Refuse(diagnostics,
                  resultsPath + " names the programs the game runs; to run them give them after " +
                      "GAME, in this order, or --as-recorded:" + named);
  }
  // The seats' programs: each must start here.
  std::vector<Program> seats;
  for (const SeatResult& seat : recorded->seats) {
    Program program;
    if (!ResolvedProgram(commands[static_cast<std::size_t>(seat.program)], &program, diagnostics)) {
      return kExitUsage;
    }
    seats.push_back(std::move(program));
  }
  if (!htmlPath.empty()) {
    std::string why;
    if (!RecordPathUsable(htmlPath, &why)) {
      return Refuse(diagnostics, "--html " + htmlPath + ": " + why);
    }
    if (!HoldRecordFolder(FolderOf(htmlPath), &error)) return Refuse(diagnostics, error);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnStop);
  signal(SIGTERM, OnStop);
  signal(SIGHUP, OnStop);
  ContainmentScope containment;
  if (!SetUpContainment(LauncherPath(), sandbox, &error)) return Refuse(diagnostics, error);
  for (const Program& program : seats) {
    if (!SeatCanRun(program.argv, &error)) return Refuse(diagnostics, error);
  }

  MatchOptions match;
  match.size = settings.size;
  match.rounds = settings.rounds;
  match.maxFaults = settings.maxFaults;
  match.turnSeconds = settings.turnSeconds;
  match.seed = recorded->seed;
  match.gameNumber = recorded->game;
  ReplayRecorder recorder(false);
  MatchRecord record;
  RunContained([&] { record = PlayMatch(seats, match, {&recorder}); });
  if (record.interrupted || StopRequested()) return kExitInterrupted;

  const nlohmann::ordered_json document = recorder.Replay(record);
  if (!htmlPath.empty()) {
    std::string page;
    if (!ViewerPage(document, &page, &error) || !WriteRecord(htmlPath, page, &error)) {
      diagnostics.Error(error);
    }
  }
  std::cout << ReplayText(document);
  std::cout.flush();

  std::vector<int> seating;
  for (const SeatResult& seat : recorded->seats) seating.push_back(seat.program);
  const GameResult played =
      ResultOf(record, recorded->game, recorded->set, seating, settings.labels);
  if (const std::string difference = Difference(*recorded, played); !difference.empty()) {
    diagnostics.Error("the game went otherwise than it did in the tournament (" + difference +
                      "): a program that draws random numbers without MORVAK_SEED, or one whose "
                      "time ran out, plays another game");
  }
  if (diagnostics.HasErrors()) return kExitFailed;
  return std::cout ? kExitOk : kExitFailed;
}

}  // namespace morvak::host
