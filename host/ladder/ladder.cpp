/*
 * Carries out the ladder subcommands: Ladder parses the words and hands them to one function per
 * command, which opens the store, does its work and turns a failure into an exit status. Playing
 * is the long path: PlayLadder checks the stored record, sets up the containment, then loops,
 * claiming a slot, resolving its programs and passing it to PlayOne, which writes the replay and
 * then the game. With more than one job it starts copies of itself instead and relays their lines.
 * The signal handler and the loops share the stop request, and a game cut short by it gives its
 * claim back.
 */
#include "host/ladder/ladder.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>

#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/game/game.h"
#include "host/ladder/digest.h"
#include "host/ladder/ladder_options.h"
#include "host/ladder/serve.h"
#include "host/ladder/standings.h"
#include "host/ladder/store.h"
#include "host/process/child_process.h"
#include "host/records/record_file.h"
#include "host/records/replay.h"
#include "host/records/results_stream.h"
#include "host/text/terminal_text.h"
#include "host/tournament/worker_pool.h"

namespace morvak::host {

namespace {

// The signal that stopped the games, for --until.
volatile std::sig_atomic_t stopSignal = 0;

// Keeps the first signal only, so that a second one cannot change whether the signal --until waits
// for ended the games.
void OnStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
  RequestStop();
}

// How a message names the database: a URL may hold a password.
std::string Named(const std::string& database) {
  return IsPostgresUrl(database) ? "the PostgreSQL ladder" : database;
}

// The game settings and the sandbox's limits, as the main command's defaults give them.
bool Defaults(HostOptions* options, std::string* error) {
  // The words a and b fill the places of two programs and are not run: the callers take only the
  // match settings and the sandbox's limits from the result.
  return ParseCommandLine({"a", "b"}, options, error);
}

// Writes the default match settings and a random seed into a new store. PlayOne reads them from
// there, so a ladder keeps its settings even if the defaults change later.
int Init(const LadderCommandLine& line, Diagnostics& diagnostics) {
  const std::vector<std::string>& words = line.words;
  HostOptions defaults;
  std::string error;
  if (!Defaults(&defaults, &error)) return Refuse(diagnostics, error);
  const MatchOptions& match = defaults.tournament.match;
  LadderSettings settings{match.size, match.rounds, match.maxFaults, match.turnSeconds, 0};
  // The draw is below 10^9 and then multiplied by 1000, so a seed is at most 999999999000. PlayOne
  // adds a game's set number to it: a draw of 7 gives 7000, and sets 0 to 999 use 7000 to 7999, so
  // a ladder that drew 8 shares none of them.
  settings.seed = std::random_device{}() % 1000000000ULL * 1000ULL;
  if (!CreateLadderStore(words[0], settings, &error)) return Refuse(diagnostics, error);
  // A URL may hold a password: it is not repeated.
  const std::string where = IsPostgresUrl(words[0]) ? "the PostgreSQL database" : words[0];
  std::cout << "a ladder in " << TerminalSafe(where) << "; add bots with morvak_host ladder add "
            << TerminalSafe(IsPostgresUrl(words[0]) ? "URL" : words[0]) << " NAME PROGRAM\n";
  return kExitOk;
}

// What can be refused without the database comes first: the name, the program's words and its
// files. A refused add of that kind never opens the store.
int Add(const LadderCommandLine& line, Diagnostics& diagnostics) {
  const std::vector<std::string>& words = line.words;
  const std::string& name = words[1];
  if (!LadderNameUsable(name)) {
    return Refuse(diagnostics, "NAME '" + name +
                                   "': 1 to 64 bytes, no control character or '#', not "
                                   "starting with '-'");
  }
  Program program;
  if (!ResolvedProgram(words[2], &program, diagnostics)) return kExitUsage;
  std::string digest, error;
  if (!ProgramDigest(program.argv, &digest, &error)) return Refuse(diagnostics, error);
  const std::unique_ptr<LadderStore> store = OpenLadderStore(words[0], false, &error);
  if (!store) return Refuse(diagnostics, error);
  LadderBot added;
  // The command is stored as it was typed, not as the resolved path; PlayLadder resolves it again
  // before the version's first game.
  if (!store->AddBot(name, words[2], digest, &added, &error)) return Refuse(diagnostics, error);
  std::cout << "added " << TerminalSafe(added.label) << " (version " << added.version
            << (added.version > 1 ? "; the versions before it are retired" : "") << ")\n";
  return kExitOk;
}

int Retire(const LadderCommandLine& line, Diagnostics& diagnostics) {
  const std::vector<std::string>& words = line.words;
  std::string error;
  const std::unique_ptr<LadderStore> store = OpenLadderStore(words[0], false, &error);
  // RetireBot is reached only with a store, and either failure leaves its reason in `error`, so
  // one refusal serves both.
  if (!store || !store->RetireBot(words[1], &error)) {
    return Refuse(diagnostics, error);
  }
  std::cout << "retired " << TerminalSafe(words[1]) << "\n";
  return kExitOk;
}

// The ladder's stream and standings, from a store opened read-only.
bool ReadLadder(const std::string& path, std::vector<LadderBot>* bots, LadderStream* stream,
                std::string* error) {
  // The chain stops at the first failure, a null store included. The order matters, as the stream
  // is built from the bots and games read just before it.
  const std::unique_ptr<LadderStore> store = OpenLadderStore(path, true, error);
  std::vector<LadderGame> games;
  return store && store->Bots(bots, error) && store->Games(&games, error) &&
         StreamOfLadder(*bots, games, store->Settings(), stream, error);
}

int Standings(const LadderCommandLine& line, Diagnostics& diagnostics) {
  const std::vector<std::string>& words = line.words;
  std::vector<LadderBot> bots;
  LadderStream stream;
  std::string error;
  if (!ReadLadder(words[0], &bots, &stream, &error)) return Refuse(diagnostics, error);
  std::cout << stream.games.size() << " games\n" << StandingsText(StandingsOf(bots, stream));
  std::cout.flush();
  // The flush makes a failed write, to a full disk for example, show in the stream's state, so
  // that it ends in kExitFailed and not in a silent success.
  return std::cout ? kExitOk : kExitFailed;
}

// Writes the whole ladder as one results text, the settings line first and then a line a game, and
// puts it in the file in a single write once everything is built.
int Export(const LadderCommandLine& line, Diagnostics& diagnostics) {
  const std::vector<std::string>& words = line.words;
  std::vector<LadderBot> bots;
  LadderStream stream;
  std::string error;
  if (!ReadLadder(words[0], &bots, &stream, &error)) return Refuse(diagnostics, error);
  if (bots.size() < 2)
    return Refuse(diagnostics, Named(words[0]) + ": fewer than two bots to export");
  if (!RecordPathUsable(words[1], &error)) return Refuse(diagnostics, words[1] + ": " + error);
  std::string text = SettingsLine(stream.settings);
  const std::string folder = words[0] + ".replays/";
  for (GameResult& game : stream.games) {
    // Only a name that passes the check is joined to the folder, so a slash in a stored name
    // cannot lead elsewhere. A PostgreSQL ladder keeps its replays as rows, with no file to point
    // to, so its lines name none.
    game.replayFile = ReplayNameUsable(game.replayFile) && !IsPostgresUrl(words[0])
                          ? NameInStream(folder + game.replayFile, words[1])
                          : "";
    text += ResultLine(game);
  }
  if (!WriteRecord(words[1], text, &error)) {
    diagnostics.Error(error);
    return kExitFailed;
  }
  return kExitOk;
}

int Serve(const LadderCommandLine& line, Diagnostics& diagnostics) {
  ServeOptions options = line.serve;
  options.database = line.database;
  return ServeLadder(options, diagnostics);
}

// What ladder play plays, and where.
struct PlayOptions : LadderPlayOptions {
  std::string database;
};

// With SIGPIPE ignored, a write to a closed pipe fails with an error and does not end the process.
// The other three are caught, not ignored: each asks for a stop that the loops then see.
void IgnoreStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnStop);
  signal(SIGTERM, OnStop);
  signal(SIGHUP, OnStop);
}

// --jobs: as many ladder play processes, each claiming its games from the
// database; their lines, one a game, passed on as they come.
int PlayInProcesses(const PlayOptions& options, Diagnostics& diagnostics) {
  IgnoreStopSignals();
  WorkerPool pool;
  for (long job = 0; job < options.jobs; ++job) {
    std::vector<std::string> argv = {SelfPath(), "ladder", "play", options.database};
    if (options.games > 0) {
      // The remainder goes one each to the first jobs: 10 games over 4 jobs give 3, 3, 2 and 2.
      // With 2 games over 4 jobs the last two shares are 0, and no process is started for them.
      const long share = options.games / options.jobs + (job < options.games % options.jobs);
      if (share == 0) continue;
      argv.insert(argv.end(), {"--games", std::to_string(share)});
    } else if (options.untilSignal != 0) {
      // Passed on so that a child that gets this signal itself also takes it as the expected end.
      argv.insert(argv.end(), {"--until", options.untilName});
    }
    // Only what differs from the defaults is passed on. --jobs is left out on purpose: with its
    // default of 1 a child plays the games itself and does not start more processes.
    if (!options.sandbox) argv.push_back("--no-sandbox");
    if (options.seats != 2) argv.insert(argv.end(), {"--seats", std::to_string(options.seats)});
    if (options.lease > 0) argv.insert(argv.end(), {"--lease", std::to_string(options.lease)});
    std::string error;
    // One failed start stops the whole run, but the children already started are still told to
    // stop, read to their end and waited for below.
    if (!pool.Start(argv, &error)) {
      diagnostics.Error("cannot start a ladder play process: " + error);
      RequestStop();
      break;
    }
  }
  const auto passOn = [](const std::string& line) { std::cout << line << "\n" << std::flush; };
  while (pool.Reading()) {
    // A stop does not leave the loop: the children are told, and the lines they still write are
    // passed on until their pipes are done.
    if (StopRequested()) pool.StopAll();
    if (!pool.ReadLines(200, passOn)) break;
  }
  int status = kExitOk;
  for (const ExitStatus& exit : pool.WaitAll()) {
    // A child ended by a signal gets the shell's form of status, 128 plus the number, so SIGKILL
    // (9) gives 137. The first status that is not kExitOk is kept and later ones do not replace
    // it.
    const int code = exit.signal != 0 ? 128 + exit.signal : exit.code;
    if (code != kExitOk && status == kExitOk) status = code;
  }
  // The order decides the outcome: the awaited signal is a success whatever the children returned,
  // then comes any other stop, and only then their own status. The test against 0 is needed
  // because untilSignal is 0 without --until, and 0 would match 0.
  if (stopSignal != 0 && stopSignal == options.untilSignal) return kExitOk;
  if (StopRequested()) return kExitInterrupted;
  if (status != kExitOk && !diagnostics.HasErrors()) {
    diagnostics.Error("a ladder play process ended with status " + std::to_string(status));
  }
  return status;
}

// The replay folder beside an SQLite ladder, made and held before any
// program runs; no program's folder in the sandbox may hold it or the file.
bool PrepareReplayFolder(const LadderStore& store, const std::string& database,
                         SandboxOptions* sandbox, std::string* error) {
  // A failed look at the folder counts as a missing folder, so that MakeRecordFolder gets to
  // report what is wrong.
  std::error_code ignored;
  if (!std::filesystem::is_directory(store.ReplayFolder(), ignored) &&
      !MakeRecordFolder(store.ReplayFolder(), error)) {
    return false;
  }
  if (!HoldRecordFolder(store.ReplayFolder(), error)) return false;
  // As root each program is a user of its own, which may make an entry where
  // others may write: beside the database (its -wal file) or among the replays.
  const std::string folders[] = {FolderOf(database), store.ReplayFolder()};
  if (geteuid() == 0) {
    for (const std::string& folder : folders) {
      if (OthersMayWrite(folder)) {
        *error = folder + ": every user may write here, a program too: keep the ladder in a " +
                 "folder of its own";
        return false;
      }
    }
  }
  for (const std::string& folder : folders) {
    // Made absolute, resolved and stripped of trailing slashes, so that a folder has one spelling
    // however it was typed: "league/" given in /srv becomes /srv/league. weakly_canonical also
    // accepts a path whose last parts do not exist, and the size test keeps "/" from becoming
    // empty.
    std::string whole =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ignored), ignored)
            .string();
    while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
    sandbox->recordFolders.push_back(whole);
  }
  return true;
}

// One game of `slot`, its versions in `bots`, written to the store.
bool PlayOne(LadderStore& store, const LadderSlot& slot,
             const std::map<long long, const LadderBot*>& bots,
             const std::map<long long, Program>& programs, bool* interrupted,
             Diagnostics& diagnostics) {
  const std::vector<long long> members = SlotMembers(slot);
  std::vector<const LadderBot*> seated;
  std::vector<Program> seats;
  std::vector<int> seating;
  std::vector<std::string> labels;
  for (std::size_t seat = 0; seat < members.size(); ++seat) {
    // The rotation shifts who sits where: with members 4, 7, 9 and rotation 1, seats 0, 1, 2 go to
    // 7, 9, 4. The at() calls rely on the caller having put every member in both maps, and would
    // throw otherwise.
    const LadderBot* bot =
        bots.at(members[(seat + static_cast<std::size_t>(slot.rotation)) % members.size()]);
    seated.push_back(bot);
    seats.push_back(programs.at(bot->id));
    // Straight numbering, since the rotation is already in the order of `seats`.
    seating.push_back(static_cast<int>(seat));
    labels.push_back(bot->label);
  }
  const LadderSettings& settings = store.Settings();
  MatchOptions match;
  match.size = settings.size;
  match.rounds = settings.rounds;
  match.maxFaults = settings.maxFaults;
  match.turnSeconds = settings.turnSeconds;
  // The rotation has no part in the seed: with a ladder seed of 7000, every rotation of set 3 is
  // played with 7003, so what differs between them is the seating.
  match.seed = settings.seed + static_cast<std::uint64_t>(slot.set);
  ReplayRecorder recorder(false);
  MatchRecord record;
  RunContained([&] { record = PlayMatch(seats, match, {&recorder}); });
  // Tested before anything is written, so a game cut short leaves neither replay nor result. A
  // game that ended just as the stop came is dropped as well and can be claimed again.
  if (record.interrupted || StopRequested()) {
    *interrupted = true;
    return false;
  }
  GameResult result = ResultOf(record, 1, 1, seating, labels);
  for (std::size_t seat = 0; seat < seated.size(); ++seat) {
    // The stored line names a seat by its version's id in the database, which holds across games
    // as a seat's index does not.
    result.seats[seat].program = static_cast<int>(seated[seat]->id);
    result.seats[seat].command = seated[seat]->program;
  }
  LadderGame game;
  game.slot = slot;
  game.seed = match.seed;
  // Unique as the slot is: no two groups share their lowest, highest and set.
  game.replay = std::to_string(slot.low) + "-" + std::to_string(slot.high) + "-" +
                std::to_string(slot.set) + "-" + std::to_string(slot.rotation) + ".json";
  std::string error;
  // The replay first: a game in the database always has its replay, and a
  // replay of a game a kill cut short is written again when it is played again.
  if (!store.WriteReplay(game.replay, ReplayText(recorder.Replay(record)), &error)) {
    diagnostics.Error("the replay is not written, nor the game: " + error);
    return false;
  }
  game.record = ResultLine(result);
  // The record is stored without the newline that ends a result line.
  game.record.pop_back();
  bool duplicate = false;
  if (!store.AddGame(game, &duplicate, &error)) {
    diagnostics.Error(error);
    return false;
  }
  // This counts as success, so the caller goes on to the next game, but no result is printed, as
  // the one kept is the other worker's.
  if (duplicate) {
    diagnostics.Warning("a game another worker took over after this one's lease is kept once");
    return true;
  }
  for (std::size_t seat = 0; seat < seated.size(); ++seat) {
    std::cout << (seat > 0 ? " vs " : "") << TerminalSafe(seated[seat]->label) << " ("
              << result.seats[seat].cells << " cells, rank " << result.seats[seat].rank << ")";
  }
  std::cout << "\n";
  // Flushed a game at a time, so that a parent started with --jobs can pass the line on at once.
  std::cout.flush();
  return true;
}

int PlayLadder(const LadderCommandLine& line, Diagnostics& diagnostics) {
  PlayOptions options;
  // The cast assigns the base part alone, so every parsed play option is copied, one added later
  // included.
  static_cast<LadderPlayOptions&>(options) = line.play;
  options.database = line.database;
  std::string error;
  HostOptions defaults;
  if (!Defaults(&defaults, &error)) return Refuse(diagnostics, error);
  const std::unique_ptr<LadderStore> opened = OpenLadderStore(options.database, false, &error);
  if (!opened) return Refuse(diagnostics, error);
  LadderStore& store = *opened;
  // The product is taken as a long. A ladder of size 5 has 25 cells and so takes at most 25 seats.
  if (options.seats > static_cast<long>(store.Settings().size) * store.Settings().size) {
    return Refuse(diagnostics, "--seats " + std::to_string(options.seats) +
                                   ": more seats than the ladder's board has cells");
  }
  {
    // A damaged record refuses the games, as standings does: its ratings would be wrong.
    std::vector<LadderBot> bots;
    // These copies of the whole ladder are freed at the end of the block, as the loop reads its
    // own. The check stands before the --jobs branch, so a damaged ladder is refused once and not
    // by each child.
    std::vector<LadderGame> games;
    LadderStream stream;
    if (!store.Bots(&bots, &error) || !store.Games(&games, &error) ||
        !StreamOfLadder(bots, games, store.Settings(), &stream, &error)) {
      return Refuse(diagnostics, error);
    }
  }
  // The parent goes no further: each child runs this same function with one job and sets up its
  // own replay folder and containment.
  if (options.jobs > 1) return PlayInProcesses(options, diagnostics);

  SandboxOptions sandbox = defaults.sandbox;
  sandbox.on = options.sandbox;
  // This has to come before SetUpContainment, as it adds the folders to `sandbox` that programs
  // must not be given.
  if (store.ReplaysInFiles() && !PrepareReplayFolder(store, options.database, &sandbox, &error)) {
    return Refuse(diagnostics, error);
  }
  IgnoreStopSignals();
  ContainmentScope containment;
  if (!SetUpContainment(LauncherPath(), sandbox, &error)) return Refuse(diagnostics, error);

  std::map<long long, Program> programs;  // each version's, resolved when it first plays
  // Long enough for the longest game, both seats at their time every turn.
  const LadderSettings& settings = store.Settings();
  // With 100 rounds and 0.5 seconds a turn the default is 60 + 2 x 101 x 2 x 0.5 = 262 seconds. A
  // lease has to outlast its game: once it runs out another worker may take the slot over and play
  // the same game a second time.
  const double lease = options.lease > 0
                           ? static_cast<double>(options.lease)
                           : 60 + 2.0 * (settings.rounds + 1) * 2 * settings.turnSeconds;
  int status = kExitOk;
  // A negative count, the default, never ends the loop by itself: a stop, an error or a lack of
  // bots does.
  for (long played = 0; options.games < 0 || played < options.games; ++played) {
    if (StopRequested()) break;
    std::optional<LadderSlot> slot;
    std::vector<LadderBot> bots;
    std::string damaged;
    // The store may call this several times in one Claim, when other workers take the chosen slot
    // first. Each call replaces `bots`, so that after a success it holds the list the claimed slot
    // was chosen from.
    auto choose = [&](const std::vector<LadderBot>& all, const std::vector<LadderGame>& games,
                      const std::vector<LadderSlot>& claims) {
      bots = all;
      return NextGame(all, games, claims, store.Settings(), static_cast<int>(options.seats),
                      &damaged);
    };
    if (!store.Claim(choose, lease, &slot, &error)) {
      // A commit that fails on a full disk may still have left its claim in the log.
      if (slot) store.Unclaim(*slot);
      diagnostics.Error(error);
      status = kExitFailed;
      break;
    }
    // No slot and no error means there is nothing to play: `damaged` gives the reason if NextGame
    // found one, and otherwise too few bots are active.
    if (!slot) {
      diagnostics.Error(damaged.empty() ? Named(options.database) + ": fewer than " +
                                              (options.seats == 2 ? std::string("two")
                                                                  : std::to_string(options.seats)) +
                                              " bots that are not retired"
                                        : damaged);
      status = kExitUsage;
      break;
    }
    // A claim taken over from a worker whose lease ran out was not chosen here.
    if (bots.empty() && !store.Bots(&bots, &error)) {
      diagnostics.Error(error);
      store.Unclaim(*slot);
      status = kExitFailed;
      break;
    }
    // The map points into `bots`, which must therefore stay unchanged until the game is over. Both
    // are built anew for each game.
    std::map<long long, const LadderBot*> byId;
    for (const LadderBot& bot : bots) byId[bot.id] = &bot;
    const std::vector<long long> members = SlotMembers(*slot);
    // A claim can name an id that the bots' table lacks; it is caught here, before a lookup in
    // PlayOne would throw.
    bool usable = std::all_of(members.begin(), members.end(),
                              [&](long long id) { return byId.count(id) > 0; });
    if (!usable)
      diagnostics.Error(Named(options.database) + ": a claimed game names a bot it lacks");
    for (long long id : members) {
      // `programs` lasts for the whole run, so a version is resolved and checked once. After a
      // first failure `usable` stays false and the remaining members are passed over.
      if (!usable || programs.count(id) > 0) continue;
      Program program;
      // SeatCanRun only fills `error`, so the comma expression reports it and still yields false.
      usable = ResolvedProgram(byId[id]->program, &program, diagnostics) &&
               (SeatCanRun(program.argv, &error) || (diagnostics.Error(error), false));
      if (usable) programs[id] = program;
    }
    bool interrupted = false;
    // Giving the claim back lets another worker have the game now and not only when the lease runs
    // out. An interrupted game is no failure, so `status` stays as it was; after a success the
    // claim needs no release here, as AddGame has dealt with it.
    if (!usable || !PlayOne(store, *slot, byId, programs, &interrupted, diagnostics)) {
      store.Unclaim(*slot);
      if (!interrupted) status = kExitFailed;
      break;
    }
  }
  // The awaited signal is an expected end, so the status reached so far stands. Any other stop is
  // an interruption.
  if (stopSignal != 0 && stopSignal == options.untilSignal) return status;
  if (StopRequested()) return kExitInterrupted;
  return status;
}

}  // namespace

bool LadderNameUsable(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '-') return false;
  for (char byte : name) {
    // A plain char may be signed, and bytes from 0x80 up would then be negative and look like
    // control characters. As unsigned they pass, so a letter such as é is allowed and takes 2 of
    // the 64 bytes.
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7f || byte == '#') return false;
  }
  return true;
}

// No slash is in the list and a leading dot is refused, so a usable name stays inside its folder:
// 3-8-0-1.json passes, while ../x.json and .. do not.
bool ReplayNameUsable(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  return name.find_first_not_of(
             "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-.") ==
         std::string::npos;
}

int Ladder(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  LadderCommandLine line;
  std::string error;
  if (!ParseLadderCommandLine(arguments, &line, &error)) return Refuse(diagnostics, error);
  if (line.help) {
    // Help asked for ahead of any subcommand leaves `command` empty and gets the general text.
    std::cout << (line.command ? CommandHelp(*line.command) : LadderHelp());
    std::cout.flush();
    return std::cout ? kExitOk : kExitFailed;
  }
  // `command` is set by now: the parser fails without one, except for help, which has returned
  // above.
  switch (*line.command) {
    case Command::kLadderInit:
      return Init(line, diagnostics);
    case Command::kLadderAdd:
      return Add(line, diagnostics);
    case Command::kLadderRetire:
      return Retire(line, diagnostics);
    case Command::kLadderPlay:
      return PlayLadder(line, diagnostics);
    case Command::kLadderStandings:
      return Standings(line, diagnostics);
    case Command::kLadderExport:
      return Export(line, diagnostics);
    default:
      return Serve(line, diagnostics);
  }
}

}  // namespace morvak::host
