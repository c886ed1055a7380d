// morvak_host [OPTIONS] PROGRAM PROGRAM...: one game, or a tournament.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/process/child_process.h"
#include "host/records/game_line.h"
#include "host/records/progress.h"
#include "host/records/record_file.h"
#include "host/records/report.h"
#include "host/tournament/tournament.h"

namespace morvak::host {

namespace {

void OnSignal(int) { RequestStop(); }

// Holds every folder the games write records in, before any program runs
// (see HoldRecordFolder). A worker's folders must be the ones its host held:
// a program of an earlier worker may have swapped one for a link since.
bool HoldOutputFolders(HostOptions& options, Diagnostics& diagnostics) {
  const TournamentOptions& tournament = options.tournament;
  const int planned = static_cast<int>(
      GamesToPlay(tournament.games, static_cast<int>(options.commands.size()), tournament.pairing));
  // Each option with the folder its records go in.
  const std::pair<const char*, std::string> folders[] = {
      {"--replay",
       tournament.replayPath.empty() ? "" : FolderOf(GameFile(tournament.replayPath, 0, planned))},
      {"--html",
       tournament.htmlPath.empty() ? "" : FolderOf(GameFile(tournament.htmlPath, 0, planned))},
      {"--frames", tournament.framesDir},
      {"--stderr", tournament.stderrDir},
      {"--report", tournament.reportPath.empty() ? "" : FolderOf(tournament.reportPath)},
      {"--results", tournament.resultsPath.empty() ? "" : FolderOf(tournament.resultsPath)},
  };
  std::string error;
  bool held = true;
  for (const auto& [option, folder] : folders) {
    if (folder.empty() || std::string_view(option) == "--results") continue;
    if (!HoldRecordFolder(folder, &error)) {
      if (!tournament.worker) {
        diagnostics.Error(std::string(option) + ": " + error);
        return false;
      }
      held = false;
    }
  }
  // No program's folder in the sandbox may hold them.
  for (const auto& [option, folder] : folders) {
    if (folder.empty()) continue;
    std::error_code ignored;
    std::string whole =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ignored), ignored)
            .string();
    while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
    options.sandbox.recordFolders.push_back(whole);
  }
  // As root every program is a user of its own, which may make an entry
  // wherever others may write: a folder of a later game's record, a FIFO
  // where the report goes. Such a folder is refused before any game.
  if (geteuid() == 0) {
    for (const auto& [option, folder] : folders) {
      if (!folder.empty() && OthersMayWrite(folder)) {
        std::error_code ignored;
        std::string shown = std::filesystem::absolute(folder, ignored).lexically_normal().string();
        if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
        diagnostics.Error(std::string(option) + ": " + shown +
                          " may be written by every user, and as root so may every program "
                          "(each runs as a user of its own): give a folder of its own");
        return false;
      }
    }
  }
  constexpr const char* kHeld = "MORVAK_RECORD_FOLDERS";
  if (!tournament.worker) {
    setenv(kHeld, HeldRecordFolders().c_str(), 1);
  } else if (const char* host = std::getenv(kHeld); host != nullptr) {
    // A program of an earlier game (the handshake's, say) swapped one: the
    // worker plays its games all the same, their results counted, and keeps
    // none of the records that folders hold.
    if (!held || HeldRecordFolders() != host) {
      diagnostics.Error(
          "a record folder is not the one the host opened: this worker keeps no replay, page, "
          "frame or standard error of its games");
      TournamentOptions& records = options.tournament;
      records.replayPath.clear();
      records.htmlPath.clear();
      records.framesDir.clear();
      records.stderrDir.clear();
    }
    unsetenv(kHeld);
  }
  return true;
}

// The width of the terminal on `fd`, or 0 when it is none.
std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (isatty(fd) == 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

int Play(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  HostOptions options;
  std::string error;
  if (!ParseCommandLine(arguments, &options, &error)) return Refuse(diagnostics, error);
  if (options.help) {
    std::cout << HelpText();
    return kExitOk;
  }
  if (options.version) {
    std::cout << VersionText();
    return kExitOk;
  }
  // From here on a stop is the host's to make: whatever it is doing, it ends
  // with nothing half-written.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGHUP, OnSignal);
  TournamentOptions& tournament = options.tournament;
  std::vector<Program> programs(options.commands.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (!ResolvedProgram(options.commands[i], &programs[i], diagnostics)) return kExitUsage;
  }
  // A worker's records were checked by its host, before any program ran.
  if (!tournament.worker && !PrepareOutputs(options, &error)) return Refuse(diagnostics, error);
  if (!HoldOutputFolders(options, diagnostics)) return kExitUsage;
  if (tournament.worker) {
    // A worker ends with its host.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
  }
  tournament.selfPath = SelfPath();
  tournament.arguments = arguments;
  ContainmentScope containment;
  if (!SetUpContainment(LauncherPath(), options.sandbox, &error)) {
    return Refuse(diagnostics, error);
  }
  for (const Program& program : programs) {
    if (!tournament.worker && !SeatCanRun(program.argv, &error)) {
      return Refuse(diagnostics, error);
    }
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
  std::optional<ProgressPrinter> progress;
  if (tournament.games > 1 && !tournament.worker && !options.quiet) {
    ProgressPrinter& printer =
        progress.emplace(stderr, isatty(STDERR_FILENO) != 0, options.progressSeconds);
    tournament.progress = [&printer](const Totals& totals, long planned, long held,
                                     const Sprt* sprt) {
      printer.Update(totals, planned, held, sprt);
    };
  }

  if (options.gamesLog && !tournament.worker) {
    const bool progressShown = progress && isatty(STDERR_FILENO) != 0;
    tournament.finished = [progressShown](const GameResult& game) {
      // The progress line on a terminal is cleared first, and drawn again at its next update.
      if (progressShown) std::fputs("\r\x1b[K", stderr);
      std::fputs(GameLine(game).c_str(), stdout);
      std::fflush(stdout);
    };
  }
  TournamentResult result = RunTournament(programs, tournament, diagnostics);
  if (progress) progress->Finish();
  const Totals& totals = result.totals;
  if (result.refused) return kExitUsage;
  // A worker's host has its lines and prints the rest.
  if (tournament.worker) {
    return result.interrupted ? kExitInterrupted : diagnostics.HasErrors() ? kExitFailed : kExitOk;
  }
  if (result.interrupted) {
    std::cout << "interrupted after " << totals.games << " games";
    if (result.cutShort > 0) std::cout << " (" << result.cutShort << " cut short, not counted)";
    std::cout << "\n";
  }
  if (result.single) {
    // Every game's replay, or a faulted one's: there a fault's turn can be seen.
    const std::string replay =
        tournament.replayWhen.kind == ReplayWhen::kLost ? "" : tournament.replayPath;
    std::cout << StandingsText(*result.single, tournament.stderrDir, "", replay,
                               TerminalColumns(STDOUT_FILENO));
    if (!options.quiet) std::cout << "\n" << BoardText(*result.single);
  } else if (tournament.shards > 1 || result.gamesPlanned > 1) {
    std::string scope;
    if (tournament.shards > 1) {
      scope = "shard " + std::to_string(tournament.shard) + " of " +
              std::to_string(tournament.shards) + ": " + std::to_string(result.gamesPlanned) +
              " of the tournament's " +
              std::to_string(GamesToPlay(tournament.games, static_cast<int>(programs.size()),
                                         tournament.pairing)) +
              " games";
    }
    std::cout << TournamentText(totals, result.gamesPlanned, tournament.games, scope,
                                result.sprt ? SprtText(*result.sprt) : "", result.cutShort);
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
  if (result.interrupted) return kExitInterrupted;
  if (diagnostics.HasErrors()) return kExitFailed;
  return std::cout ? kExitOk : kExitFailed;
}

}  // namespace morvak::host
