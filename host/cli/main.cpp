// morvak_host: plays games and tournaments between programs that speak the
// turn protocol.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "host/cli/check.h"
#include "host/cli/options.h"
#include "host/cli/tournament.h"
#include "host/cli/turn_command.h"
#include "host/process/child_process.h"
#include "host/process/command_words.h"
#include "host/records/record_file.h"
#include "host/records/report.h"
#include "host/records/viewer.h"
#include "host/text/terminal_text.h"

namespace {

using namespace morvak::host;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "morvak_host: %s\n", message.c_str());
  std::exit(2);
}

void OnSignal(int) { RequestStop(); }

// This program's own path, to start its workers and find its launcher.
std::string SelfPath(const char* argv0) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : argv0;
}

// morvak_launcher, which the host installs beside itself.
std::string LauncherPath(const char* argv0) {
  std::string path = SelfPath(argv0);
  std::size_t slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/morvak_launcher";
}

// Holds every folder the games write records in, before any program runs
// (see HoldRecordFolder). A worker's folders must be the ones its host held:
// a program of an earlier worker may have swapped one for a link since.
void HoldOutputFolders(const HostOptions& options) {
  const TournamentOptions& tournament = options.tournament;
  const int planned =
      static_cast<int>(GamesToPlay(tournament.games, static_cast<int>(options.commands.size())));
  // Each option with the folder its records go in.
  const std::pair<const char*, std::string> folders[] = {
      {"--replay",
       tournament.replayPath.empty() ? "" : FolderOf(GameFile(tournament.replayPath, 0, planned))},
      {"--html",
       tournament.htmlPath.empty() ? "" : FolderOf(GameFile(tournament.htmlPath, 0, planned))},
      {"--frames", tournament.framesDir},
      {"--stderr", tournament.stderrDir},
  };
  std::string error;
  for (const auto& [option, folder] : folders) {
    if (!folder.empty() && !HoldRecordFolder(folder, &error)) {
      Fail(std::string(option) + ": " + error);
    }
  }
  constexpr const char* kHeld = "MORVAK_RECORD_FOLDERS";
  if (!tournament.worker) {
    setenv(kHeld, HeldRecordFolders().c_str(), 1);
  } else if (const char* host = std::getenv(kHeld); host != nullptr) {
    if (HeldRecordFolders() != host) Fail("a record folder is not the one the host opened");
    unsetenv(kHeld);
  }
}

// The PROGRAM string `command` split into words, its program found; a
// problem ends the host with exit status 2.
Program ResolvedProgram(const std::string& command) {
  Program program;
  program.command = command;
  std::string path, error;
  if (!SplitWords(command, &program.argv, &error)) Fail("program '" + command + "': " + error);
  if (!ResolveProgram(program.argv[0], &path, &error)) {
    Fail("cannot run '" + program.argv[0] + "': " + error);
  }
  // Absolute, so that it names the same file from a sandbox's working folder.
  program.argv[0] = std::filesystem::absolute(path).lexically_normal().string();
  return program;
}

// morvak_host view REPLAY.json FILE.html: the viewer page for a saved replay.
int View(int argc, char** argv) {
  if (argc != 4) Fail("usage: morvak_host view REPLAY.json FILE.html");
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) Fail(std::string("cannot read ") + argv[2]);
  std::string page;
  nlohmann::ordered_json replay = nlohmann::ordered_json::parse(file, nullptr, false);
  if (replay.is_discarded()) {
    Fail(TerminalSafe(argv[2]) +
         ": not a replay (not one JSON document; a results stream is "
         "read by merge)");
  }
  try {
    page = ViewerPage(replay);
  } catch (const std::exception& error) {
    // The viewer's own reasons say what is wrong; a library's would quote raw bytes.
    std::string why = error.what();
    if (why.rfind("not a morvak replay", 0) != 0) why = "not a morvak replay";
    Fail(TerminalSafe(argv[2]) + ": " + TerminalSafe(why));
  }
  std::string error;
  if (!WriteRecord(argv[3], page, &error)) Fail(error);
  return 0;
}

// morvak_host check [--turn-time S] [--save DIR] [--sandbox] PROGRAM: the
// program through every check, a line each; 0 only when none failed.
int Check(int argc, char** argv) {
  CheckOptions options;
  SandboxOptions sandbox;
  std::string command, error;
  if (!ParseCheckCommandLine(std::vector<std::string>(argv + 2, argv + argc), &options, &sandbox,
                             &command, &error)) {
    Fail(error);
  }
  options.argv = ResolvedProgram(command).argv;
  if (!options.saveDir.empty()) {
    std::error_code made;
    std::filesystem::create_directory(options.saveDir, made);
    if (!std::filesystem::is_directory(options.saveDir))
      Fail("--save " + options.saveDir + ": not a folder");
  }
  if (!SetUpContainment(LauncherPath(argv[0]), sandbox, &error)) Fail(error);
  if (!SeatCanRun(options.argv, &error)) Fail(TerminalSafe(error));
  std::vector<CheckLine> lines;
  // On a thread of its own, which may make the PID namespace its turns need.
  std::thread([&] { lines = RunChecks(options); }).join();
  TearDownContainment();
  std::cout << CheckReport(lines);
  std::cout.flush();
  const bool failed = std::any_of(lines.begin(), lines.end(),
                                  [](const CheckLine& line) { return line.verdict == "FAIL"; });
  return failed ? 1 : 0;
}

// morvak_host turn REPLAY N [--seat S]: one turn's input, to feed a program by hand.
int Turn(int argc, char** argv) {
  std::string output, error;
  const int status = TurnCommand(std::vector<std::string>(argv + 2, argv + argc), &output, &error);
  if (status != 0) Fail(error);
  std::cout << output;
  std::cout.flush();
  return std::cout ? 0 : 1;
}

// morvak_host merge RESULTS...: the summary of a tournament played in shards.
int Merge(int argc, char** argv) {
  MergeOptions options;
  std::string error;
  if (!ParseMergeCommandLine(std::vector<std::string>(argv + 2, argv + argc), &options, &error)) {
    Fail(error);
  }
  std::string text;
  if (!MergeResults(options, &text, &error)) Fail(TerminalSafe(error));
  std::cout << text;
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "view") return View(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "merge") return Merge(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "check") return Check(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "turn") return Turn(argc, argv);
  HostOptions options;
  options.tournament.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::string error;
  if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    Fail(error);
  }
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << VersionText();
    return 0;
  }
  // From here on a stop is the host's to make: whatever it is doing, it ends
  // with nothing half-written.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGHUP, OnSignal);
  TournamentOptions& tournament = options.tournament;
  std::vector<Program> programs;
  for (const std::string& command : options.commands) programs.push_back(ResolvedProgram(command));
  if (!PrepareOutputs(options, &error)) Fail(error);
  HoldOutputFolders(options);
  if (tournament.worker) {
    // A worker ends with its host.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
  }
  tournament.selfPath = SelfPath(argv[0]);
  tournament.arguments.assign(argv + 1, argv + argc);
  if (!SetUpContainment(LauncherPath(argv[0]), options.sandbox, &error)) Fail(error);
  for (const Program& program : programs) {
    if (!tournament.worker && !SeatCanRun(program.argv, &error)) Fail(TerminalSafe(error));
  }
  if (const std::string note = SandboxLimitsNote(); !note.empty() && !tournament.worker) {
    std::fprintf(stderr, "morvak_host: %s\n", note.c_str());
  }
  if (CurrentContainment() == Containment::kSubreaper && !tournament.worker) {
    std::fprintf(stderr,
                 "morvak_host: no PID namespace to be had here; turns are held by their "
                 "launcher as subreaper instead%s\n",
                 geteuid() == 0 ? ""
                                : ", and programs may signal the host and each other "
                                  "(--sandbox keeps them apart)");
  }
  if (!options.seedGiven) {
    tournament.match.seed =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Without it such a game could never be played again.
    std::fprintf(stderr, "seed %llu (from the clock)\n",
                 static_cast<unsigned long long>(tournament.match.seed));
  }
  tournament.progress = tournament.games > 1 && !tournament.worker && isatty(STDERR_FILENO);

  TournamentResult result = RunTournament(programs, tournament);
  const Totals& totals = result.totals;
  if (result.refused) Fail(TerminalSafe(result.error));
  if (tournament.worker) {
    // Its host has its lines and prints the rest.
    if (!result.error.empty()) std::fprintf(stderr, "morvak_host: %s\n", result.error.c_str());
    TearDownContainment();
    return result.interrupted ? 130 : result.error.empty() ? 0 : 1;
  }
  if (result.interrupted) {
    std::cout << "interrupted after " << totals.games << " games";
    if (result.cutShort > 0) std::cout << " (" << result.cutShort << " cut short, not counted)";
    std::cout << "\n";
  }
  if (result.single) {
    std::cout << StandingsText(*result.single, tournament.stderrDir, "");
    if (!options.quiet) std::cout << "\n" << BoardText(*result.single);
  } else if (tournament.shards > 1 || result.gamesPlanned > 1) {
    std::string scope;
    if (tournament.shards > 1) {
      scope = "shard " + std::to_string(tournament.shard) + " of " +
              std::to_string(tournament.shards) + ": " + std::to_string(result.gamesPlanned) +
              " of the tournament's " +
              std::to_string(GamesToPlay(tournament.games, static_cast<int>(programs.size()))) +
              " games";
    }
    std::cout << TournamentText(totals, result.gamesPlanned, tournament.games, scope,
                                result.sprtVerdict, result.cutShort);
  }
  if (result.held > 0) {
    std::fprintf(stderr, "%ld games were in %s already\n", result.held,
                 tournament.resultsPath.c_str());
  }
  std::cout.flush();
  // What this run played, without the games the results held already.
  const long played = totals.games - result.held, turns = totals.turns - result.heldTurns;
  std::fprintf(stderr, "%ld game%s, %ld turns in %.2f s: %.0f turns/s\n", played,
               played == 1 ? "" : "s", turns, result.seconds,
               result.seconds > 0 ? static_cast<double>(turns) / result.seconds : 0.0);
  if (!result.error.empty()) std::fprintf(stderr, "morvak_host: %s\n", result.error.c_str());
  TearDownContainment();
  if (result.interrupted) return 130;
  if (!result.error.empty()) return 1;
  return std::cout ? 0 : 1;
}
