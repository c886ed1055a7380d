/*
 * Turns the arguments of the main command and of merge, check, replay, turn and view into filled
 * option structs, refusing with false and a message in `error`. Each parser hands ParseArguments
 * two callbacks, one for options and one for bare words, which write into the caller's struct as
 * the arguments go by. Checks that need the whole line, such as how many words there were, come
 * afterwards and are skipped once --help is seen. The main command goes through SetPlayOption and
 * then CheckPlayOptions, and its filled struct goes to PrepareOutputs, which tries the output
 * paths and makes the folders.
 */
#include "host/cli/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
#include <utility>

#include "host/cli/option_grammar.h"
#include "host/process/program_environment.h"
#include "host/records/record_file.h"

namespace morvak::host {

namespace {

// Whether `name` is one of the sandbox's options, which every command that
// runs programs takes alike.
bool IsSandboxOption(const std::string& name) {
  // Must agree with the branches of SetSandboxOption: its last one takes whatever is left as
  // --env, so a name added only here would be stored as a variable.
  return name == "--sandbox" || name == "--memory" || name == "--scratch" || name == "--env";
}

// Sets one of them; --env's NAME must be one a program may be given.
bool SetSandboxOption(const std::string& name, const OptionValue& value, SandboxOptions* sandbox,
                      std::string* error) {
  if (name == "--sandbox") {
    sandbox->on = true;
  } else if (name == "--memory") {
    sandbox->memoryBytes = value.number;
  } else if (name == "--scratch") {
    sandbox->scratchBytes = value.number;
  } else {
    // Without a '=' find gives npos and substr keeps the whole text, so both "LANG" and "LANG=C"
    // yield the name "LANG".
    const std::string variable = value.text.substr(0, value.text.find('='));
    // A refused name is tried again with an X added. If that passes, the spelling was fine and the
    // name itself is reserved; if not, or if the name is empty, the form is wrong. The two cases
    // get different messages.
    if (!PassableVariable(variable)) {
      *error = "--env " + value.text + ": " +
               (variable.empty() || !PassableVariable(variable + "X")
                    ? "expected NAME or NAME=VALUE, NAME of letters, digits and _"
                    : "the host's own variable");
      return false;
    }
    // The whole text is kept, with or without a value, and in the order given.
    sandbox->environment.push_back(value.text);
  }
  return true;
}

// The main command's options into `options`.
bool SetPlayOption(const std::string& name, const OptionValue& value, HostOptions* options,
                   std::string* error) {
  TournamentOptions& tournament = options->tournament;
  MatchOptions& match = tournament.match;
  // Returns true so that a numeric option can be stored and finished in one return statement. It
  // checks no range itself.
  const auto whole = [&](int* into) {
    *into = static_cast<int>(value.whole);
    return true;
  };
  // From here on the names are tested one after another without else. They differ, so at most one
  // matches, and an option that does not return early falls through to the path choice at the end,
  // which leaves it alone.
  if (IsSandboxOption(name)) return SetSandboxOption(name, value, &options->sandbox, error);
  if (name == "--help") options->help = true;
  if (name == "--version") options->version = true;
  if (name == "--quiet") options->quiet = true;
  if (name == "--games-log") options->gamesLog = true;
  if (name == "--size") return whole(&match.size);
  if (name == "--rounds") return whole(&match.rounds);
  if (name == "--max-faults") return whole(&match.maxFaults);
  if (name == "--games") return whole(&tournament.games);
  if (name == "--jobs") return whole(&tournament.jobs);
  if (name == "--progress") options->progressSeconds = value.seconds;
  if (name == "--turn-time") match.turnSeconds = value.seconds;
  if (name == "--sprt") tournament.sprt = value.sprt;
  if (name == "--held") tournament.heldPath = value.text;
  if (name == "--label") {
    const std::size_t equals = value.text.find('=');
    std::size_t program = 0;
    // Reads the digits before '=' only; min keeps the end inside the text when there is no '='.
    // For "3=alpha" equals is 1, program becomes 3 and the label "alpha".
    const char* digits = value.text.data();
    const auto read =
        std::from_chars(digits, digits + std::min(equals, value.text.size()), program);
    // The number must fill everything before '=': "3x=a" stops at the x and is refused, as are
    // "=a" and "3=". The npos test comes first, so the pointer sum after it is made only with a
    // real position.
    if (equals == std::string::npos || equals == 0 || equals + 1 == value.text.size() ||
        read.ec != std::errc() || read.ptr != digits + equals) {
      *error = "--label: expected P=LABEL";
      return false;
    }
    // Only stored for now, as the programs may come later on the line; ParseCommandLine checks the
    // index and applies the label.
    options->workerLabels.emplace_back(program, value.text.substr(equals + 1));
  }
  if (name == "--shard") {
    tournament.shard = value.index;
    tournament.shards = value.count;
  }
  // The worker's share is kept apart from --shard's fields, so the order of the two options does
  // not matter; CheckPlayOptions copies it over at the end.
  if (name == "--worker") {
    tournament.worker = true;
    options->workerShard = value.index;
    options->workerShards = value.count;
  }
  if (name == "--seed") {
    // Remembered separately, because the seed's value alone cannot tell a given seed from a
    // default one.
    options->seedGiven = true;
    match.seed = value.number;
  }
  if (name == "--replay-when") {
    ReplayWhen& when = tournament.replayWhen;
    const std::string& text = value.text;
    if (text == "all" || text == "faults") {
      when.kind = text == "all" ? ReplayWhen::kAll : ReplayWhen::kFaults;
    } else if (text.rfind("lost:", 0) == 0 && text.size() > 5) {
      // "lost:" is 5 characters, so "lost:bot" gives the label "bot", while a bare "lost:" is
      // refused for want of one.
      when.kind = ReplayWhen::kLost;
      when.label = text.substr(5);
    } else {
      *error = "--replay-when " + text + ": expected all, faults or lost:LABEL";
      return false;
    }
  }
  if (name == "--pairing" && !ParsePairing(value.text, &tournament.pairing)) {
    *error = "--pairing " + value.text + ": expected all, round-robin or gauntlet";
    return false;
  }
  // Options that only store a path share one assignment. For all other names the pointer is null
  // and nothing is written.
  std::string* path = name == "--replay"    ? &tournament.replayPath
                      : name == "--html"    ? &tournament.htmlPath
                      : name == "--results" ? &tournament.resultsPath
                      : name == "--report"  ? &tournament.reportPath
                      : name == "--frames"  ? &tournament.framesDir
                      : name == "--stderr"  ? &tournament.stderrDir
                                            : nullptr;
  if (path != nullptr) *path = value.text;
  return true;
}

// What the options given together say against each other, or against the
// programs: false, with `error` set.
bool CheckPlayOptions(HostOptions* options, std::string* error) {
  const std::size_t count = options->commands.size();
  if (count < 2 || count > static_cast<std::size_t>(kMaxSeats)) {
    *error = "between 2 and " + std::to_string(kMaxSeats) + " programs are needed, " +
             std::to_string(count) + " given";
    return false;
  }
  const int size = options->tournament.match.size;
  // A board has size * size places, one at least for each seat: side 2 has room for 4, so a fifth
  // program is refused.
  if (count > static_cast<std::size_t>(size * size)) {
    *error = "a board of side " + std::to_string(size) + " has no room for " +
             std::to_string(count) + " seats";
    return false;
  }
  if (options->tournament.sprt.on && count != 2) {
    *error = "--sprt: needs exactly two programs, " + std::to_string(count) + " given";
    return false;
  }
  TournamentOptions& tournament = options->tournament;
  // A choice of which games to keep means nothing when neither kind of replay file is written.
  if (tournament.replayWhen.kind != ReplayWhen::kAll && tournament.replayPath.empty() &&
      tournament.htmlPath.empty()) {
    *error = "--replay-when: needs --replay or --html";
    return false;
  }
  // This looks at --shard's count, as the worker's share is copied in only further down.
  if (tournament.sprt.on && tournament.shards > 1) {
    *error = "--sprt: a shard cannot decide alone; give --sprt to merge instead";
    return false;
  }
  if (tournament.shards > 1 && !options->seedGiven && !tournament.worker) {
    // Each shard would draw its own seed from the clock, and the shards could not be merged.
    *error = "--shard: needs --seed, the same for every shard";
    return false;
  }
  if (tournament.worker) {
    // A worker plays its share of its host's shard, one game at a time, and
    // leaves the stream, the SPRT and the summary to its host.
    tournament.shard = options->workerShard;
    tournament.shards = options->workerShards;
    // These override what the line said, wherever --jobs, --results or --sprt stood. With the path
    // cleared, PrepareOutputs does not touch the results file for a worker.
    tournament.jobs = 1;
    tournament.resultsPath.clear();
    tournament.sprt.on = false;
  }
  return true;
}

// Refuses with `command`'s usage line.
bool Usage(Command command, std::string* error) {
  *error = UsageLine(command);
  // False every time, so a parser can return the refusal directly or put it after ||.
  return false;
}

// Makes the folder `path` unless it is there; its parent must exist.
bool MakeFolder(const std::string& option, const std::string& path, std::string* error) {
  // Trailing slashes go because lstat on "link/" would follow the link instead of looking at it.
  // The size test keeps "/" itself from becoming empty.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Creating first and accepting EEXIST leaves no gap between a test and the creation. EEXIST is
  // also what a plain file or a link gives, hence the look at the type next.
  if (mkdir(trimmed.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = option + " " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  // lstat does not follow links, so a symbolic link is refused even when it leads to a folder.
  if (lstat(trimmed.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = option + " " + path + ": not a folder";
    return false;
  }
  // A folder that was already there may not let this user in; creating files needs both write and
  // search permission.
  if (access(trimmed.c_str(), W_OK | X_OK) != 0) {
    *error = option + " " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// Expects a fresh `options`, since programs and labels are appended, and may leave it partly
// filled on failure. The number of jobs is set before parsing so that --jobs can replace it; max
// covers hardware_concurrency returning 0 when it does not know.
bool ParseCommandLine(const std::vector<std::string>& arguments, HostOptions* options,
                      std::string* error) {
  // The one default the table cannot write as a value: this machine's cores.
  options->tournament.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::string pendingLabel;
  bool labelPending = false;
  // --name is handled here and not in SetPlayOption because it belongs to the next program, which
  // only these two callbacks can pair up.
  const auto option = [&](const OptionSpec& spec, const OptionValue& value, std::string* why) {
    if (std::string(spec.name) != "--name") return SetPlayOption(spec.name, value, options, why);
    if (value.text.empty()) {
      *why = "--name: an empty label";
      return false;
    }
    pendingLabel = value.text;
    labelPending = true;
    return true;
  };
  // Commands and labels grow together, so one index serves both: "--name a x y" gives commands x,
  // y and labels "a", "". The pending label is used once.
  const auto word = [&](const std::string& program, std::string*) {
    options->commands.push_back(program);
    options->tournament.labels.push_back(labelPending ? pendingLabel : "");
    labelPending = false;
    return true;
  };
  if (!ParseArguments(Command::kPlay, arguments, option, word, error)) return false;
  // Returns before the checks, so --help works without programs. A caller must look at these two
  // flags before using the rest.
  if (options->help || options->version) return true;
  // A label still waiting at the end had no program after it.
  if (labelPending) {
    *error = "--name " + pendingLabel + ": no PROGRAM follows it";
    return false;
  }
  // Runs once all programs are known. Indexes count from 0, so two programs accept 0 and 1. A
  // label given here replaces the one from --name, and the last one for a program wins.
  for (const auto& [program, label] : options->workerLabels) {
    if (program >= options->tournament.labels.size()) {
      *error = "--label: no program " + std::to_string(program);
      return false;
    }
    options->tournament.labels[program] = label;
  }
  return CheckPlayOptions(options, error);
}

bool ParseMergeCommandLine(const std::vector<std::string>& arguments, MergeOptions* options,
                           std::string* error) {
  const auto option = [&](const OptionSpec& spec, const OptionValue& value, std::string*) {
    const std::string name = spec.name;
    if (name == "--help") options->help = true;
    if (name == "--partial") options->partial = true;
    if (name == "--report") options->reportPath = value.text;
    if (name == "--sprt") options->sprt = value.sprt;
    return true;
  };
  const auto word = [&](const std::string& path, std::string*) {
    options->paths.push_back(path);
    return true;
  };
  if (!ParseArguments(Command::kMerge, arguments, option, word, error)) return false;
  if (options->help) return true;
  // Usage runs only when there is no path, so `error` stays untouched on success.
  return !options->paths.empty() || Usage(Command::kMerge, error);
}

bool ParseCheckCommandLine(const std::vector<std::string>& arguments, CheckCommandLine* options,
                           std::string* error) {
  // Counted because `command` holds only the last word; without the count a second program would
  // silently replace the first.
  std::size_t programs = 0;
  const auto option = [&](const OptionSpec& spec, const OptionValue& value, std::string* why) {
    const std::string name = spec.name;
    if (IsSandboxOption(name)) return SetSandboxOption(name, value, &options->sandbox, why);
    if (name == "--help") options->help = true;
    if (name == "--turn-time") options->check.turnSeconds = value.seconds;
    if (name == "--save") options->check.saveDir = value.text;
    return true;
  };
  const auto word = [&](const std::string& program, std::string*) {
    options->command = program;
    ++programs;
    return true;
  };
  if (!ParseArguments(Command::kCheck, arguments, option, word, error)) return false;
  if (options->help) return true;
  return programs == 1 || Usage(Command::kCheck, error);
}

bool ParseReplayCommandLine(const std::vector<std::string>& arguments, ReplayCommandLine* options,
                            std::string* error) {
  std::vector<std::string> words;
  const auto option = [&](const OptionSpec& spec, const OptionValue& value, std::string* why) {
    const std::string name = spec.name;
    if (IsSandboxOption(name)) return SetSandboxOption(name, value, &options->sandbox, why);
    if (name == "--help") options->help = true;
    if (name == "--as-recorded") options->asRecorded = true;
    if (name == "--what-if") options->whatIf = true;
    // Swaps are collected as text in the order given, and nothing here checks their form.
    if (name == "--seat") options->seatSwaps.push_back(value.text);
    if (name == "--replay") options->replayPath = value.text;
    if (name == "--html") options->htmlPath = value.text;
    return true;
  };
  const auto word = [&](const std::string& text, std::string*) {
    words.push_back(text);
    return true;
  };
  if (!ParseArguments(Command::kReplay, arguments, option, word, error)) return false;
  if (options->help) return true;
  // The programs are the user's word or the stream's, never both.
  if (words.size() < 2 || (options->asRecorded && words.size() > 2)) {
    return Usage(Command::kReplay, error);
  }
  // "r 3 a b" gives results r, game 3 and programs a and b. With just two words the list of
  // programs is empty; the size test above makes begin() + 2 valid.
  options->resultsPath = words[0];
  options->game = words[1];
  options->commands.assign(words.begin() + 2, words.end());
  return true;
}

bool ParseTurnCommandLine(const std::vector<std::string>& arguments, TurnCommandLine* options,
                          std::string* error) {
  std::vector<std::string> words;
  const auto option = [&](const OptionSpec& spec, const OptionValue& value, std::string* why) {
    const std::string name = spec.name;
    if (name == "--help") options->help = true;
    if (name != "--seat") return true;
    const std::string& text = value.text;
    // At most two digits, so stol below can neither throw nor overflow. "07" is accepted as 7,
    // "007" is refused.
    const bool digits = !text.empty() && text.size() <= 2 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    // The digit test comes first and keeps stol away from any other text.
    if (!digits || std::stol(text) >= kMaxSeats) {
      *why = "--seat: '" + text + "' is not a seat, 0 to " + std::to_string(kMaxSeats - 1);
      return false;
    }
    options->seat = std::stol(text);
    return true;
  };
  const auto word = [&](const std::string& text, std::string*) {
    words.push_back(text);
    return true;
  };
  if (!ParseArguments(Command::kTurn, arguments, option, word, error)) return false;
  if (options->help) return true;
  if (words.size() != 2) return Usage(Command::kTurn, error);
  options->replayPath = words[0];
  options->turn = words[1];
  return true;
}

bool ParseViewCommandLine(const std::vector<std::string>& arguments, ViewCommandLine* options,
                          std::string* error) {
  std::vector<std::string> words;
  const auto option = [&](const OptionSpec&, const OptionValue&, std::string*) {
    options->help = true;  // its one option
    return true;
  };
  const auto word = [&](const std::string& text, std::string*) {
    words.push_back(text);
    return true;
  };
  if (!ParseArguments(Command::kView, arguments, option, word, error)) return false;
  if (options->help) return true;
  // Exactly two words are wanted, the replay and then the page; one more or one fewer gets the
  // usage line.
  if (words.size() != 2) return Usage(Command::kView, error);
  options->replayPath = words[0];
  options->htmlPath = words[1];
  return true;
}

// Call it after ParseCommandLine has succeeded, since it relies on the final paths and the number
// of programs. It stops at the first path that fails.
bool PrepareOutputs(const HostOptions& options, std::string* error) {
  const TournamentOptions& tournament = options.tournament;
  // The number of games goes to GameFile below along with the path and game 0, to get the first
  // game's file name.
  const int planned = static_cast<int>(
      GamesToPlay(tournament.games, static_cast<int>(options.commands.size()), tournament.pairing));
  const std::pair<const char*, const std::string*> files[] = {
      {"--replay", &tournament.replayPath},
      {"--html", &tournament.htmlPath},
      {"--results", &tournament.resultsPath},
      {"--report", &tournament.reportPath},
  };
  for (const auto& [option, path] : files) {
    // An empty path means there is no such output to prepare.
    if (path->empty()) continue;
    // Every game's file goes to the same folder as the first one's.
    const bool one = option == std::string("--results") || option == std::string("--report");
    // Results and report are one file each and are tried as given; replays and pages are one per
    // game, so game 0 stands for the others.
    std::string first = one ? *path : GameFile(*path, 0, planned);
    std::string why;
    if (!RecordPathUsable(first, &why)) {
      *error = std::string(option) + " " + *path + ": cannot write " + first + ": " + why;
      return false;
    }
    // The stream is read back and appended to in place: a regular file or none.
    struct stat info;
    // A file that does not exist yet makes lstat fail and passes. lstat also shows a link as a
    // link, so one to a regular file is refused too.
    if (option == std::string("--results") && lstat(path->c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
      // Only links and FIFOs are named; a folder or a device gets the plain "not a regular file".
      const char* kind = S_ISLNK(info.st_mode)    ? "a symbolic link, "
                         : S_ISFIFO(info.st_mode) ? "a FIFO, "
                                                  : "";
      *error = "--results " + *path + ": " + kind + "not a regular file";
      return false;
    }
  }
  // Folders come after the file checks, so a bad file path is refused before either is made. If
  // --stderr then fails, the --frames folder stays behind.
  if (!tournament.framesDir.empty() && !MakeFolder("--frames", tournament.framesDir, error)) {
    return false;
  }
  if (!tournament.stderrDir.empty() && !MakeFolder("--stderr", tournament.stderrDir, error)) {
    return false;
  }
  return true;
}

// Starting from a std::string makes + join the pieces, which bare literals would not allow. The
// newline is included for the caller.
std::string VersionText() { return std::string("morvak_host ") + MORVAK_VERSION + "\n"; }

}  // namespace morvak::host
