// morvak_host: plays games and tournaments between programs that speak the
// turn protocol.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "host/child_process.h"
#include "host/command_words.h"
#include "host/report.h"
#include "host/tournament.h"
#include "host/viewer.h"

namespace {

using namespace morvak::host;

// Exit status 2 marks a run refused before any game, apart from the 1 that main returns when a
// tournament reports an error.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "morvak_host: %s\n", message.c_str());
  std::exit(2);
}

// The children are killed first, as nothing is left to do it after _exit. That call skips exit
// handlers and stream flushing, which are not allowed in a signal handler. The status 130 is 128 +
// SIGINT, used for SIGTERM and SIGHUP too.
void OnSignal(int) {
  KillRunningChildren();
  _exit(130);
}

// Whether a file can be written at `path`, trying it without leaving it behind.
bool Writable(const std::string& path) {
  // Asked before the probe, because opening creates the file; only a file the probe made is
  // removed.
  bool existed = std::filesystem::exists(path);
  {
    // Append mode leaves the content of an existing file as it is, where a plain open would empty
    // it.
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) return false;
  }
  if (!existed) std::filesystem::remove(path);
  return true;
}

void MakeDirectory(const std::string& path, const char* option) {
  std::error_code error;
  // With an error code the call reports failure instead of throwing, and a folder that exists
  // already is no error.
  std::filesystem::create_directories(path, error);
  if (error || !std::filesystem::is_directory(path)) {
    Fail(std::string("cannot use ") + option + " " + path + ": " +
         (error ? error.message() : "not a directory"));
  }
}

}  // namespace

// morvak_host view REPLAY.json FILE.html: the viewer page for a saved replay.
int View(int argc, char** argv) {
  if (argc != 4) Fail("usage: morvak_host view REPLAY.json FILE.html");
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) Fail(std::string("cannot read ") + argv[2]);
  std::string page;
  try {
    page = ViewerPage(nlohmann::ordered_json::parse(file));
  } catch (const std::exception& error) {
    Fail(std::string(argv[2]) + ": " + error.what());
  }
  std::ofstream out(argv[3], std::ios::binary);
  out << page;
  // Closing flushes the last buffered bytes, so a full disk shows in the stream's state before it
  // is tested.
  out.close();
  if (!out) Fail(std::string("cannot write ") + argv[3]);
  return 0;
}

int main(int argc, char** argv) {
  // Handled before the option parser, which would take the word "view" for the first program.
  if (argc > 1 && std::string(argv[1]) == "view") return View(argc, argv);
  CLI::App app{
      "Plays games and tournaments between morvak player programs.\n"
      "  morvak_host view REPLAY.json FILE.html  makes the viewer page of a saved replay."};
  std::vector<std::string> commands;
  TournamentOptions options;
  MatchOptions& match = options.match;
  std::uint64_t seed = 0;
  bool quiet = false;
  // hardware_concurrency may return 0 when the count is unknown; the default is then one job.
  options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  app.add_option("programs", commands,
                 "2 to 10 programs, seats 0, 1, ... in order; a program with arguments goes "
                 "in one quoted string")
      ->required()
      ->type_name("PROGRAM");
  app.add_option("--size", match.size, "board side, 2 to 101")
      ->check(CLI::Range(2, 101))
      ->capture_default_str();
  app.add_option("--rounds", match.rounds, "rounds a game lasts at most")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  app.add_option("--turn-time", match.turnSeconds, "seconds a turn may take")
      ->check(CLI::Range(0.001, 3600.0))
      ->capture_default_str();
  app.add_option("--max-faults", match.maxFaults, "faults that put a seat out")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  // The option is kept so that its count can tell a given --seed 0 from no seed at all.
  auto* seedOption =
      app.add_option("--seed", seed, "seed of the start positions (default: from the clock)");
  app.add_option("--replay", options.replayPath, "write the replay as JSON to FILE")
      ->type_name("FILE");
  app.add_option("--html", options.htmlPath, "write the game as a replay viewer page to FILE")
      ->type_name("FILE");
  app.add_option("--frames", match.framesDir, "write every turn input to DIR/rRRRR-sS.txt")
      ->type_name("DIR");
  app.add_option("--stderr", match.stderrDir, "keep each seat's standard error in DIR/sS.txt")
      ->type_name("DIR");
  app.add_option("--games", options.games, "games to play, the seats rotated")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--jobs", options.jobs, "games played at a time")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_flag("--quiet", quiet, "print the standings alone");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    Fail(error.what());
  }

  if (commands.size() < 2 || commands.size() > static_cast<std::size_t>(kMaxSeats)) {
    Fail("between 2 and 10 programs are needed, " + std::to_string(commands.size()) + " given");
  }
  // Each seat needs a cell of its own: side 2 has 4 cells, so 5 programs are refused. The side is
  // at most 101 here, so the product cannot overflow.
  if (commands.size() > static_cast<std::size_t>(match.size * match.size)) {
    Fail("a board of side " + std::to_string(match.size) + " has no room for " +
         std::to_string(commands.size()) + " seats");
  }
  std::vector<Program> programs;
  for (const std::string& command : commands) {
    Program program;
    program.command = command;
    std::string error, path;
    if (!SplitWords(command, &program.argv, &error)) Fail("program '" + command + "': " + error);
    if (!ResolveProgram(program.argv[0], &path, &error)) {
      Fail("cannot run '" + program.argv[0] + "': " + error);
    }
    // Only the argument list gets the resolved path; `command` stays as the user typed it.
    program.argv[0] = path;
    programs.push_back(std::move(program));
  }
  // Tried before the games, so that a bad path does not cost a whole tournament; the name tried is
  // that of game 0.
  if (!options.replayPath.empty() && !Writable(GameFile(options.replayPath, 0, options.games))) {
    Fail("cannot write the replay " + GameFile(options.replayPath, 0, options.games));
  }
  if (!match.framesDir.empty()) MakeDirectory(match.framesDir, "--frames");
  if (!match.stderrDir.empty()) MakeDirectory(match.stderrDir, "--stderr");
  match.seed =
      seedOption->count() > 0
          ? seed
          : static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  // Progress is shown only for several games and on a terminal, which keeps it out of redirected
  // logs.
  options.progress = options.games > 1 && isatty(STDERR_FILENO);

  // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with an error instead of
  // ending the host. The stop handlers are in place before the tournament starts.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGHUP, OnSignal);

  TournamentResult result = RunTournament(programs, options);
  if (options.games == 1) {
    const MatchRecord& record = result.matches[0];
    std::cout << StandingsText(record);
    if (!quiet) std::cout << "\n" << BoardText(record);
  } else {
    std::cout << ScoresText(result);
  }
  // Flushed so that the standings come before the summary line when both streams go to one
  // terminal.
  std::cout.flush();
  std::fprintf(stderr, "%d game%s, %ld turns in %.2f s: %.0f turns/s\n", options.games,
               options.games == 1 ? "" : "s", result.turns, result.seconds,
               result.seconds > 0 ? static_cast<double>(result.turns) / result.seconds : 0.0);
  // Tested after the printing, so whatever results there are still appear when the tournament
  // reports an error.
  if (!result.error.empty()) {
    std::fprintf(stderr, "morvak_host: %s\n", result.error.c_str());
    return 1;
  }
  // A failed write to standard output, such as to a full disk, leaves the stream bad and gives
  // status 1.
  return std::cout ? 0 : 1;
}
