#include "host/tournament/tournament.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host/process/child_process.h"
#include "host/records/record_file.h"
#include "host/records/replay.h"
#include "host/records/results_stream.h"
#include "host/records/tournament_page.h"
#include "host/records/turn_files.h"
#include "host/records/viewer.h"
#include "host/tournament/exit_codes.h"
#include "host/tournament/match_settings.h"
#include "host/tournament/worker_pool.h"

namespace morvak::host {

namespace {

// The least time a program has for the handshake that names it.
constexpr double kLabelHandshakeSeconds = 5;

std::string GameTag(int game) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "g%04d", game + 1);
  return tag;
}

}  // namespace

std::string GameFile(const std::string& path, int game, int games) {
  if (games <= 1) return path;
  std::string suffix = GameTag(game);
  suffix.insert(suffix.begin(), '-');
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot <= slash + 1) || dot == 0) {
    return path + suffix;
  }
  return path.substr(0, dot) + suffix + path.substr(dot);
}

std::string TournamentTitle(const std::vector<std::string>& labels) {
  std::string title = "morvak tournament:";
  for (std::size_t p = 0; p < labels.size(); ++p) title += (p == 0 ? " " : ", ") + labels[p];
  return title;
}

bool KeepsReplay(const ReplayWhen& when, const GameResult& game) {
  for (const SeatResult& seat : game.seats) {
    if (when.kind == ReplayWhen::kFaults && seat.faults.Total() > 0) return true;
    if (when.kind == ReplayWhen::kLost && seat.label == when.label && seat.rank != 1) return true;
  }
  return when.kind == ReplayWhen::kAll;
}

std::vector<std::string> ProgramLabels(const std::vector<Program>& programs,
                                       const std::vector<std::string>& given,
                                       double handshakeSeconds) {
  std::vector<std::string> labels;
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::string label = p < given.size() ? given[p] : "";
    if (label.empty()) {
      std::optional<Fault> fault;
      SeatProcess seat;
      seat.argv = programs[p].argv;
      // A name that came too late would label the program by its command in
      // this run and by its name in another shard's, which merge refuses: the
      // labels' handshake may take longer than a game's turn.
      label = Handshake(seat, std::max(handshakeSeconds, kLabelHandshakeSeconds), &fault);
      StopSeat(seat);
    }
    if (label.empty()) label = programs[p].command;
    std::string unique = label;
    for (int copy = 2; std::find(labels.begin(), labels.end(), unique) != labels.end(); ++copy) {
      unique = label + " #" + std::to_string(copy);
    }
    labels.push_back(unique);
  }
  return labels;
}

namespace {

// Which games a run plays and where their lines go: shared by the game loop
// and the worker processes' reader.
struct Run {
  Run(const TournamentOptions& o, TournamentResult& r, Diagnostics& d)
      : options(o), result(r), diagnostics(d), sprt(r.sprt) {}
  const TournamentOptions& options;
  TournamentResult& result;
  Diagnostics& diagnostics;
  long planned = 0;
  int gamesPerSet = 1;
  std::vector<bool> held;  // per game: in the results already
  RecordFile stream;       // the results file, or the worker's standard output
  std::optional<Sprt>& sprt;
  std::optional<TournamentPageRecorder> report;  // with --report, outside a worker
};

bool SprtDecided(const Run& run) { return run.sprt && run.sprt->Decided(); }

bool InShard(long game, int gamesPerSet, int shard, int shards) {
  return (game / gamesPerSet) % shards == shard;
}

// Counts a finished game: the totals, the stream, the SPRT, and for a game
// played (not one read back from the results file) the progress line.
void Count(Run& run, const GameResult& game, bool played = true) {
  std::string error;
  const std::optional<int> pair = AddGame(run.result.totals, game);
  if (run.stream.fd.Valid() && played) {
    // The stream names its files from its own folder; a worker's host renames them.
    GameResult named = game;
    if (!run.options.worker) {
      for (std::string* file : {&named.replayFile, &named.pageFile}) {
        if (!file->empty()) *file = NameInStream(*file, run.options.resultsPath);
      }
    }
    if (!AppendRecord(run.stream, ResultLine(named), &error)) run.diagnostics.Error(error);
  }
  if (pair && run.sprt) run.sprt->AddPair(game.set, *pair);
  if (run.report) run.report->Add(game, pair, played ? "" : run.options.resultsPath);
  if (played && run.options.finished) run.options.finished(game);
  if (played && run.options.progress) {
    run.options.progress(run.result.totals, run.result.gamesPlanned, run.result.held,
                         run.sprt ? &*run.sprt : nullptr);
  }
}

// The results file: a new one starts with the settings line; one that is
// there already must hold games of the same settings and this shard, which
// count as played. A line cut short by a host that was killed is dropped.
bool OpenResults(Run& run, const ResultsSettings& settings) {
  const TournamentOptions& options = run.options;
  struct stat info;
  const bool resume = stat(options.resultsPath.c_str(), &info) == 0 && info.st_size > 0;
  long long keep = -1;
  if (resume) {
    ResultsSettings found;
    auto onGame = [&](const GameResult& game, std::string* why) {
      const long index = game.game - 1;
      if (index >= run.planned || !InShard(index, run.gamesPerSet, options.shard, options.shards)) {
        *why = "game " + std::to_string(game.game) + " is not one of this run's";
        return false;
      }
      if (run.held[static_cast<std::size_t>(index)]) {
        *why = "game " + std::to_string(game.game) + " twice";
        return false;
      }
      run.held[static_cast<std::size_t>(index)] = true;
      if (std::string overflow = TotalsOverflow(run.result.totals, game); !overflow.empty()) {
        *why = "game " + std::to_string(game.game) + ": " + overflow + " would overflow";
        return false;
      }
      Count(run, game, false);
      return true;
    };
    std::string error;
    if (!ReadResults(options.resultsPath, &found, onGame, &keep, &error)) {
      run.diagnostics.Error("--results " + error);
      run.result.refused = true;
      return false;
    }
    std::string difference = SettingsDifference(found, settings);
    if (!difference.empty()) {
      run.diagnostics.Error("--results " + options.resultsPath +
                            " holds games of other settings (" + difference + ")");
      run.result.refused = true;
      return false;
    }
    if (keep < info.st_size) {
      run.diagnostics.Warning(options.resultsPath + ": a half-written last line is ignored");
    }
    run.result.held = run.result.totals.games;
    run.result.heldTurns = run.result.totals.turns;
  }
  std::string error;
  if (!OpenStream(options.resultsPath, keep, &run.stream, &error)) {
    run.diagnostics.Error("--results " + error);
    run.result.refused = true;  // before any game: the options were wrong
    return false;
  }
  if (!resume && !AppendRecord(run.stream, SettingsLine(settings), &error)) {
    run.diagnostics.Error(error);
    return false;
  }
  return true;
}

// A worker's share of the games already played, from its host's results file.
bool ReadHeld(Run& run) {
  ResultsSettings ignored;
  long long keep = 0;
  auto onGame = [&](const GameResult& game, std::string*) {
    const long index = game.game - 1;
    if (index >= 0 && index < run.planned) run.held[static_cast<std::size_t>(index)] = true;
    return true;
  };
  std::string error;
  if (ReadResults(run.options.heldPath, &ignored, onGame, &keep, &error)) return true;
  run.diagnostics.Error(error);
  return false;
}

// Plays this run's games that are not held, one after another.
void PlayGames(Run& run, const std::vector<Program>& programs,
               const std::vector<std::string>& labels) {
  const TournamentOptions& options = run.options;
  const int count = static_cast<int>(programs.size());
  for (long game = 0; game < run.planned && !StopRequested() && !SprtDecided(run); ++game) {
    if (!InShard(game, run.gamesPerSet, options.shard, options.shards)) continue;
    if (run.held[static_cast<std::size_t>(game)]) continue;
    const GamePlan plan = PlanOf(options.pairing, count, run.planned, game);
    const int set = plan.set;
    const std::vector<int>& seating = plan.seating;
    std::vector<Program> seats;
    for (int program : seating) seats.push_back(programs[static_cast<std::size_t>(program)]);
    MatchOptions match = options.match;
    match.seed = options.match.seed + plan.start;
    const int number = static_cast<int>(game);
    match.gameNumber = game + 1;
    std::string prefix, frames = options.framesDir;
    if (run.planned > 1) {
      prefix = GameTag(number) + "-";
      if (!frames.empty()) {
        frames += '/';
        frames += GameTag(number);
        // Made in the held --frames folder; a failure shows at the first frame.
        std::string ignored;
        MakeRecordFolder(frames, &ignored);
      }
    }
    // What is kept of the game watches it as it is played.
    std::optional<ReplayRecorder> replay;
    std::optional<FramesWriter> framesWriter;
    std::optional<ErrorsWriter> errorsWriter;
    std::vector<MatchObserver*> observers;
    if (!options.replayPath.empty() || !options.htmlPath.empty()) {
      observers.push_back(&replay.emplace(!options.stderrDir.empty()));
    }
    if (!frames.empty()) observers.push_back(&framesWriter.emplace(frames));
    if (!options.stderrDir.empty()) {
      observers.push_back(&errorsWriter.emplace(options.stderrDir, prefix));
    }
    MatchRecord record = PlayMatch(seats, match, observers);
    // A stop that came during the game may have ended its programs: whatever
    // it shows is not the game's, and a resume plays it.
    if (record.interrupted || StopRequested()) {
      ++run.result.cutShort;
      break;
    }

    std::string error;
    if (framesWriter && !framesWriter->Error().empty())
      run.diagnostics.Error(framesWriter->Error());
    if (errorsWriter && !errorsWriter->Error().empty())
      run.diagnostics.Error(errorsWriter->Error());
    GameResult gameResult = ResultOf(record, number + 1, set, seating, labels);
    // A record that cannot be written is said, and the game counts all the same.
    const std::string which = "game " + std::to_string(number + 1);
    if (replay && KeepsReplay(options.replayWhen, gameResult)) {
      const nlohmann::ordered_json document = replay->Replay(record);
      if (!options.replayPath.empty()) {
        const std::string file =
            GameFile(options.replayPath, number, static_cast<int>(run.planned));
        if (WriteRecord(file, ReplayText(document), &error)) {
          gameResult.replayFile = file;
        } else {
          run.diagnostics.Error("the replay of " + which + " is missing: " + error);
        }
      }
      if (!options.htmlPath.empty()) {
        // The host's own replays are good ones: a page refused is an error of its own.
        std::string page;
        const std::string file = GameFile(options.htmlPath, number, static_cast<int>(run.planned));
        error.clear();
        if (ViewerPage(document, &page, &error) && WriteRecord(file, page, &error)) {
          gameResult.pageFile = file;
        } else {
          run.diagnostics.Error("the page of " + which + " is missing: " + error);
        }
      }
    }
    Count(run, gameResult);
    if (run.planned == 1) run.result.single = std::move(record);
  }
}

// Starts worker `index` of `count`: this program with the worker's options
// before the host's own arguments (a later option wins, and `--` may end them).
bool StartWorker(Run& run, int index, int count, const std::vector<std::string>& labels,
                 WorkerPool& pool) {
  const TournamentOptions& options = run.options;
  std::vector<std::string> arguments = {options.selfPath, "--worker",
                                        std::to_string(options.shard + options.shards * index) +
                                            "/" + std::to_string(options.shards * count),
                                        "--seed", std::to_string(options.match.seed)};
  if (!options.resultsPath.empty() && run.result.held > 0) {
    arguments.push_back("--held");
    arguments.push_back(options.resultsPath);
  }
  // The labels its host found: a worker's own handshakes could time out on a
  // loaded machine and label a program by its command, which its records
  // would then not match.
  for (std::size_t p = 0; p < labels.size(); ++p) {
    arguments.push_back("--label");
    arguments.push_back(std::to_string(p) + "=" + labels[p]);
  }
  // The host's own --seed, when given, comes later and is the same seed.
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::string error;
  if (pool.Start(arguments, &error)) return true;
  run.diagnostics.Error("cannot start a worker: " + error);
  return false;
}

// Plays this run's games with `count` worker processes, each a shard of it,
// and counts their games as their lines come.
void PlayInWorkers(Run& run, int count, const ResultsSettings& settings) {
  WorkerPool pool;
  int started = 0;
  while (started < count && StartWorker(run, started, count, settings.labels, pool)) ++started;
  if (started < count) pool.StopAll();
  const auto onLine = [&](const std::string& line) {
    GameResult game;
    if (long cut = CutShortOfLine(line); cut >= 0) {
      run.result.cutShort += cut;
      return;
    }
    // A worker's games are this run's, each once: nothing else is counted.
    const bool parsed = ParseResultLine(line, static_cast<int>(settings.commands.size()), &game);
    const long index = game.game - 1;
    if (!parsed || !RecordProblem(game, settings).empty() ||
        !InShard(index, run.gamesPerSet, run.options.shard, run.options.shards) ||
        run.held[static_cast<std::size_t>(index)]) {
      run.diagnostics.Error("a worker wrote a line that is not the record of one of its games");
      pool.StopAll();
      return;
    }
    run.held[static_cast<std::size_t>(index)] = true;
    Count(run, game);
  };
  while (pool.Reading()) {
    if (StopRequested() || SprtDecided(run)) pool.StopAll();
    if (!pool.ReadLines(200, onLine)) break;
  }
  for (const ExitStatus& exit : pool.WaitAll()) {
    const bool stopped = exit.signal != 0 || exit.code == kExitInterrupted;
    if (exit.code == kExitFailed) {
      // It said what it could not write, on the host's standard error.
      run.diagnostics.Error("a worker's records are not all written (said above)");
    } else if (exit.code != kExitOk && !(pool.Stopping() && stopped) &&
               !run.diagnostics.HasErrors()) {
      run.diagnostics.Error("a worker process ended with status " +
                            std::to_string(exit.signal != 0 ? 128 + exit.signal : exit.code));
    }
  }
}

}  // namespace

TournamentResult RunTournament(const std::vector<Program>& programs,
                               const TournamentOptions& options, Diagnostics& diagnostics) {
  TournamentResult result;
  if (options.sprt.on) result.sprt.emplace(options.sprt);
  const int count = static_cast<int>(programs.size());
  Run run(options, result, diagnostics);
  run.planned = GamesToPlay(options.games, count, options.pairing);
  run.gamesPerSet = GamesPerSet(options.pairing, count, run.planned);
  run.held.assign(static_cast<std::size_t>(run.planned), false);
  long mine = 0;
  for (long game = 0; game < run.planned; ++game) {
    mine += InShard(game, run.gamesPerSet, options.shard, options.shards);
  }
  result.gamesPlanned = mine;
  std::vector<std::string> labels;
  RunContained(
      [&] { labels = ProgramLabels(programs, options.labels, options.match.turnSeconds); });
  result.totals = NewTotals(labels, run.gamesPerSet, options.pairing);
  // A stop during the labels' handshakes may have taken a name: nothing is written.
  if (StopRequested()) {
    result.interrupted = true;
    return result;
  }
  const ReplayWhen& when = options.replayWhen;
  if (when.kind == ReplayWhen::kLost &&
      std::find(labels.begin(), labels.end(), when.label) == labels.end()) {
    std::string known;
    for (const std::string& label : labels) known += (known.empty() ? "" : ", ") + label;
    diagnostics.Error("--replay-when lost:" + when.label + ": no program is labelled so (" + known +
                      ")");
    result.refused = true;
    return result;
  }

  if (!options.reportPath.empty() && !options.worker) {
    run.report.emplace(count, options.sprt.on ? std::optional(options.sprt) : std::nullopt);
  }

  const ResultsSettings settings = SettingsOf(options, programs, labels, run.planned);

  if (options.worker) {
    run.stream.fd.Reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    run.stream.path = "standard output";
    if (!options.heldPath.empty() && !ReadHeld(run)) return result;
  } else if (!options.resultsPath.empty() && !OpenResults(run, settings)) {
    return result;
  }

  auto start = std::chrono::steady_clock::now();
  const long sets = (mine - result.held + run.gamesPerSet - 1) / run.gamesPerSet;
  const int workers = static_cast<int>(std::min<long>(options.jobs, sets));
  if (!options.worker && run.planned > 1 && workers > 1 && !options.selfPath.empty()) {
    PlayInWorkers(run, workers, settings);
  } else {
    RunContained([&] { PlayGames(run, programs, labels); });
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.interrupted = StopRequested();
  if (run.stream.fd.Valid() && !options.worker) {
    std::string error;
    if (!CommitRecord(run.stream, &error)) diagnostics.Error(error);
  }
  if (run.report) {
    std::string error;
    const PageRun page{TournamentTitle(labels), settings,
                       std::string("morvak_host ") + MORVAK_VERSION, result.gamesPlanned,
                       result.interrupted};
    if (!WriteRecord(options.reportPath, run.report->Page(result.totals, page, options.reportPath),
                     &error)) {
      diagnostics.Error(error);
    }
  }
  if (options.worker && result.cutShort > 0) {
    std::string error;
    AppendRecord(run.stream, CutShortLine(result.cutShort), &error);
  }
  return result;
}

}  // namespace morvak::host
