// morvak_host replay RESULTS GAME [OPTIONS] [--as-recorded | PROGRAM...]: one game of a
// finished tournament played again from its results stream, its seats' programs
// as they were or with one swapped.
#include "host/records/replay.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/process/child_process.h"
#include "host/records/record_file.h"
#include "host/records/replay_reader.h"
#include "host/records/results_stream.h"
#include "host/records/viewer.h"
#include "host/tournament/match_settings.h"

namespace morvak::host {

namespace {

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

// --seat S=PROGRAM into `seats`: S a seat of a game of `count` seats, given once.
bool ParseSeat(const std::string& value, std::size_t count,
               std::map<std::size_t, std::string>* seats, std::string* error) {
  const std::size_t equals = value.find('=');
  const std::string seat = value.substr(0, std::min(equals, value.size()));
  const bool digits = !seat.empty() && seat.size() <= 2 &&
                      seat.find_first_not_of("0123456789") == std::string::npos;
  const std::size_t number = digits ? std::stoul(seat) : count;
  if (equals == std::string::npos || equals + 1 == value.size() || number >= count) {
    *error = "--seat " + value + ": expected S=PROGRAM, S a seat of the game (0 to " +
             std::to_string(count - 1) + ")";
    return false;
  }
  if (!seats->emplace(number, value.substr(equals + 1)).second) {
    *error = "--seat " + value + ": seat " + seat + " is swapped twice";
    return false;
  }
  return true;
}

// The game's recorded replay, when the stream names one that reads back as
// this game's: the file may have moved, been overwritten or never been written.
std::optional<ReplayData> RecordedReplay(const GameResult& recorded,
                                         const ResultsSettings& settings,
                                         const std::string& resultsPath) {
  if (recorded.replayFile.empty()) return std::nullopt;
  std::string path = recorded.replayFile;
  if (path[0] != '/') path = FolderOf(resultsPath) + "/" + path;
  ReplayData replay;
  std::string ignored;
  if (!ReadReplayFile(path, &replay, &ignored) || replay.game != recorded.game ||
      replay.size != settings.size || replay.seats.size() != recorded.seats.size() ||
      !replay.seed.is_number_unsigned() || replay.seed.get<std::uint64_t>() != recorded.seed) {
    return std::nullopt;
  }
  return replay;
}

bool SameTurn(const ReplayTurn& a, const ReplayTurn& b) {
  if (a.round != b.round || a.seat != b.seat || a.moves.size() != b.moves.size()) return false;
  for (std::size_t at = 0; at < a.moves.size(); ++at) {
    const Move& m = a.moves[at];
    const Move& n = b.moves[at];
    if (m.x != n.x || m.y != n.y || m.amount != n.amount) return false;
  }
  if (a.fault.has_value() != b.fault.has_value()) return false;
  return !a.fault || (a.fault->kind == b.fault->kind && a.fault->line == b.fault->line);
}

// What --what-if says of the game played against the recorded one: from which
// turn (counted from 1, as the viewer and `turn` count) it went otherwise.
std::string WhatIfLine(const ReplayData& recorded, const ReplayData& played) {
  const std::size_t common = std::min(recorded.turns.size(), played.turns.size());
  std::size_t turn = 0;
  while (turn < common && SameTurn(recorded.turns[turn], played.turns[turn])) ++turn;
  if (turn == common && recorded.turns.size() == played.turns.size()) {
    return "what if: the game went as recorded, turn for turn (" + std::to_string(common) +
           " turns)";
  }
  std::string line = "what if: the game went otherwise from turn " + std::to_string(turn + 1);
  if (turn < common) {
    const ReplayTurn& at = played.turns[turn];
    line += " (round " + std::to_string(at.round) + ", seat " + std::to_string(at.seat) + ")";
  } else {
    line += turn < played.turns.size() ? " (the recorded game had ended)"
                                       : " (the game played ended before it)";
  }
  return line + ": " + std::to_string(played.turns.size()) + " turns, where the record has " +
         std::to_string(recorded.turns.size());
}

}  // namespace

int Replay(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  // The sandbox's limits come from the option table, as the tournament's did.
  ReplayCommandLine given;
  std::string error;
  if (!ParseReplayCommandLine(arguments, &given, &error)) return Refuse(diagnostics, error);
  if (given.help) {
    std::cout << CommandHelp(Command::kReplay);
    return kExitOk;
  }
  const std::string& resultsPath = given.resultsPath;
  const std::string& htmlPath = given.htmlPath;
  const std::string& replayPath = given.replayPath;
  const bool asRecorded = given.asRecorded, whatIf = given.whatIf;

  // The stream is read whole: a game number is only known to be one of its
  // games once its settings are, and GAME is then refused as the argument it
  // is, not as a line of the stream.
  ResultsSettings settings;
  std::optional<GameResult> recorded;
  long number = 0;
  ParseGameNumber(given.game, kMaxGameNumber, &number, &error);
  auto onGame = [&](const GameResult& game, std::string*) {
    if (game.game == number) recorded = game;
    return true;
  };
  long long keep = 0;
  if (!ReadResults(resultsPath, &settings, onGame, &keep, &error)) {
    return Refuse(diagnostics, error);
  }
  if (!ParseGameNumber(given.game, settings.games, &number, &error)) {
    return Refuse(diagnostics, error);
  }
  if (!recorded) {
    return Refuse(diagnostics, resultsPath + ": game " + std::to_string(number) +
                                   " is not in it (a shard's games are in that shard's results)");
  }

  // A stream may come from anywhere, and the commands it names would run
  // here: only the user's own word runs them, as the game's seats' PROGRAMs
  // in seat order or --as-recorded; --seat swaps one of them.
  const std::size_t seatCount = recorded->seats.size();
  std::vector<std::string> recordedCommands;
  for (const SeatResult& seat : recorded->seats) {
    recordedCommands.push_back(settings.commands[static_cast<std::size_t>(seat.program)]);
  }
  std::vector<std::string> commands = given.commands;
  if (asRecorded) commands = recordedCommands;
  if (commands.size() != seatCount) {
    std::string named;
    for (const std::string& command : recordedCommands) named += " '" + command + "'";
    return Refuse(diagnostics, resultsPath +
                                   " names the programs the game runs; to run them give them "
                                   "after GAME, in this order, or --as-recorded:" +
                                   named + " (seat 0 first; --seat S=PROGRAM swaps one)");
  }
  std::map<std::size_t, std::string> swaps;
  for (const std::string& swap : given.seatSwaps) {
    if (!ParseSeat(swap, seatCount, &swaps, &error)) return Refuse(diagnostics, error);
  }
  for (const auto& [seat, command] : swaps) commands[seat] = command;
  // Without --replay the JSON goes to standard output, but never to a terminal.
  const bool jsonOut = replayPath.empty() && !isatty(STDOUT_FILENO);
  if (replayPath.empty() && htmlPath.empty() && !jsonOut) {
    return Refuse(diagnostics,
                  "the replay is JSON, not for a terminal: give --replay FILE or --html FILE "
                  "(or send standard output to a file)");
  }
  // The seats' programs: each must start here.
  std::vector<Program> seats;
  for (const std::string& command : commands) {
    Program program;
    if (!ResolvedProgram(command, &program, diagnostics)) return kExitUsage;
    seats.push_back(std::move(program));
  }
  for (const auto& [option, path] : {std::pair{"--replay", &replayPath}, {"--html", &htmlPath}}) {
    if (path->empty()) continue;
    std::string why;
    if (!RecordPathUsable(*path, &why)) {
      return Refuse(diagnostics, std::string(option) + " " + *path + ": " + why);
    }
    if (!HoldRecordFolder(FolderOf(*path), &error)) return Refuse(diagnostics, error);
  }
  // The recorded game to tell the played one against, read before the
  // replay written may take its file's place.
  std::optional<ReplayData> recordedReplay;
  if (whatIf) recordedReplay = RecordedReplay(*recorded, settings, resultsPath);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnStop);
  signal(SIGTERM, OnStop);
  signal(SIGHUP, OnStop);
  ContainmentScope containment;
  if (!SetUpContainment(LauncherPath(), given.sandbox, &error)) return Refuse(diagnostics, error);
  for (const Program& program : seats) {
    if (!SeatCanRun(program.argv, &error)) return Refuse(diagnostics, error);
  }

  const MatchOptions match = MatchOf(settings, recorded->seed, recorded->game);
  ReplayRecorder recorder(false);
  MatchRecord record;
  RunContained([&] { record = PlayMatch(seats, match, {&recorder}); });
  if (record.interrupted || StopRequested()) return kExitInterrupted;

  const nlohmann::ordered_json document = recorder.Replay(record);
  const std::string text = ReplayText(document);
  if (!replayPath.empty() && !WriteRecord(replayPath, text, &error)) diagnostics.Error(error);
  if (!htmlPath.empty()) {
    std::string page;
    if (!ViewerPage(document, &page, &error) || !WriteRecord(htmlPath, page, &error)) {
      diagnostics.Error(error);
    }
  }
  // What is said of the game goes where the JSON does not.
  if (jsonOut) {
    std::cout << text;
    std::cout.flush();
  }
  std::ostream& said = jsonOut ? std::cerr : std::cout;

  std::vector<int> seating;
  for (const SeatResult& seat : recorded->seats) seating.push_back(seat.program);
  const GameResult played =
      ResultOf(record, recorded->game, recorded->set, seating, settings.labels);
  const std::string difference = Difference(*recorded, played);
  if (whatIf) {
    ReplayData playedReplay;
    if (recordedReplay && ParseReplay(document, &playedReplay, &error)) {
      said << WhatIfLine(*recordedReplay, playedReplay) << "\n";
    } else if (!difference.empty()) {
      said << "what if: the game ended otherwise (" << difference
           << "); the turn it went otherwise from needs the game's replay, which the "
              "tournament keeps with --replay\n";
    } else {
      said << "what if: the game ended as recorded (its replay was not kept to tell turn from "
              "turn)\n";
    }
    said.flush();
  } else if (!difference.empty()) {
    diagnostics.Error("the game went otherwise than it did in the tournament (" + difference +
                      "): a program that draws random numbers without MORVAK_SEED, or one whose "
                      "time ran out, plays another game; --what-if says from which turn");
  }
  if (diagnostics.HasErrors()) return kExitFailed;
  return std::cout ? kExitOk : kExitFailed;
}

}  // namespace morvak::host
