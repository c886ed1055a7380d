#include "host/cli/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/process/program_environment.h"
#include "host/records/record_file.h"

namespace morvak::host {

namespace {

// What an option's value is.
enum class ValueKind { kWhole, kSeconds, kSize, kSeed, kText, kShard, kSprt };

// An option that takes a value: its name, the value's name, what it does,
// and for a number its range and its default. The help is made from these,
// the parsing checks against them, and the defaults are set from them.
struct ValueOption {
  const char* name;
  const char* value;
  const char* help;
  ValueKind kind = ValueKind::kText;
  double low = 0, high = 0;      // a number's range: bytes for a size
  bool rangeShown = false;       // whether the help gives the range
  const char* byDefault = "";    // the default, as a value of the option, or ""
  const char* defaultNote = "";  // what the help says of the default besides
};

constexpr ValueOption kValueOptions[] = {
    {"--size", "N", "board side", ValueKind::kWhole, 2, kMaxSize, true, "21"},
    {"--rounds", "N", "rounds a game lasts at most", ValueKind::kWhole, 1, kMaxRounds, true, "200"},
    {"--turn-time", "S", "seconds a turn or handshake may take", ValueKind::kSeconds,
     kMinTurnSeconds, kMaxTurnSeconds, true, "2"},
    {"--max-faults", "N", "faults that put a seat out", ValueKind::kWhole, 1, kMaxFaultLimit, false,
     "3"},
    {"--seed", "N", "seed of the start positions", ValueKind::kSeed, 0, 0, true, "",
     ": from the clock"},
    {"--replay", "FILE", "write each game's replay as JSON"},
    {"--html", "FILE", "write each game as a replay viewer page"},
    {"--replay-when", "all|faults|lost:LABEL",
     "the games --replay and --html write: all, those a seat faulted in, those LABEL lost",
     ValueKind::kText, 0, 0, false, "all"},
    {"--results", "FILE", "write one JSON line per finished game"},
    {"--report", "FILE", "write the tournament's report page: tables, ratings and charts"},
    {"--frames", "DIR", "write every turn input to DIR/rRRRR-sS.txt"},
    {"--stderr", "DIR", "keep each seat's standard error in DIR/sS.txt"},
    {"--games", "N", "games to play, rounded up to whole sets (or rounds of a pairing)",
     ValueKind::kWhole, 1, kMaxGames, false, "1"},
    {"--pairing", "all|round-robin|gauntlet",
     "who plays each game: every program, or two: each pair, or the first and each other one",
     ValueKind::kText, 0, 0, false, "all"},
    {"--jobs", "J", "games played at a time, each by a process of its own", ValueKind::kWhole, 1,
     1024, false, "", ": the cores"},
    {"--shard", "I/K", "play shard I (0 to K-1) of K: every K-th set, from set I + 1; needs --seed",
     ValueKind::kShard},
    {"--name", "LABEL", "the label of the PROGRAM that follows, in every table"},
    {"--progress", "S", "not on a terminal: a progress line every S seconds, 0 for none",
     ValueKind::kSeconds, 0, 86400, true, "5"},
    {"--memory", "SIZE", "with --sandbox: memory of a seat's processes", ValueKind::kSize,
     16.0 * (1 << 20), 1024.0 * (1 << 30), true, "1G", "; see docs/containment.md"},
    {"--scratch", "SIZE", "with --sandbox: size of each of a seat's home, /tmp and /dev/shm",
     ValueKind::kSize, 1.0 * (1 << 20), 64.0 * (1 << 30), true, "64M"},
    {"--env", "NAME[=VALUE]",
     "give every program the host's NAME, or NAME=VALUE; again for more (docs/containment.md)"},
    {"--sprt", "elo0=E0 elo1=E1 alpha=A beta=B",
     "two programs: stop once the SPRT decides (alpha and beta default to 0.05)", ValueKind::kSprt},
};

// What a host gives the worker processes it starts for --jobs; not for users.
constexpr ValueOption kWorkerOptions[] = {
    {"--worker", "I/K", "play shard I of K, writing each game's line to standard output",
     ValueKind::kShard},
    {"--held", "FILE", "the results file of the games already played"},
};

// `bytes` as the help writes a size: a whole number of G, M or K, else of bytes.
std::string SizeText(double bytes) {
  const auto whole = static_cast<unsigned long long>(bytes);
  for (const auto& [unit, letter] : {std::pair{30, 'G'}, std::pair{20, 'M'}, std::pair{10, 'K'}}) {
    if (whole % (1ULL << unit) == 0) return std::to_string(whole >> unit) + letter;
  }
  return std::to_string(whole);
}

// An option's range in words: "2 to 101", "0.001 to 3600", "16M to 1024G".
std::string RangeText(const ValueOption& option) {
  switch (option.kind) {
    case ValueKind::kSize:
      return SizeText(option.low) + " to " + SizeText(option.high);
    case ValueKind::kSeconds: {
      char text[64];
      std::snprintf(text, sizeof text, "%g to %g", option.low, option.high);
      return text;
    }
    case ValueKind::kSeed:
      return "0 to 2^64-1";
    default:
      return std::to_string(static_cast<long long>(option.low)) + " to " +
             std::to_string(static_cast<long long>(option.high));
  }
}

// The help of an option: what it does, its range, its default.
std::string OptionHelp(const ValueOption& option) {
  std::string help = option.help;
  if (option.rangeShown) help += ", " + RangeText(option);
  if (*option.byDefault != '\0' || *option.defaultNote != '\0') {
    help += " (default";
    if (*option.byDefault != '\0') help += std::string(" ") + option.byDefault;
    help += option.defaultNote;
    help += ")";
  }
  return help;
}

const ValueOption* FindValueOption(const std::string& name) {
  for (const ValueOption& option : kValueOptions) {
    if (name == option.name) return &option;
  }
  for (const ValueOption& option : kWorkerOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// A whole number from `low` to `high`, digits only after an optional sign.
bool ParseWhole(const std::string& option, const std::string& text, long long low, long long high,
                long long* value, std::string* error) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  long long parsed = 0;
  auto [stop, problem] = std::from_chars(begin, end, parsed);
  if (begin == end || stop != end ||
      (problem != std::errc() && problem != std::errc::result_out_of_range)) {
    *error = option + " " + text + ": not a whole number (" + range + ")";
    return false;
  }
  if (problem == std::errc::result_out_of_range || parsed < low || parsed > high) {
    *error = option + " " + text + ": out of range (" + range + ")";
    return false;
  }
  *value = parsed;
  return true;
}

// A number of bytes, or of K, M or G, from `least` to `most` bytes.
bool ParseSize(const std::string& name, const std::string& value, std::uint64_t least,
               std::uint64_t most, const char* range, std::uint64_t* bytes, std::string* error) {
  std::string digits = value;
  std::uint64_t unit = 1;
  if (!digits.empty() && std::string("KMGkmg").find(digits.back()) != std::string::npos) {
    char suffix = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
    unit = suffix == 'K' ? 1ULL << 10 : suffix == 'M' ? 1ULL << 20 : 1ULL << 30;
    digits.pop_back();
  }
  long long amount = 0;
  std::string ignored;
  if (!ParseWhole(name, digits, 1, 1LL << 40, &amount, &ignored) ||
      static_cast<std::uint64_t>(amount) > most / unit ||
      static_cast<std::uint64_t>(amount) * unit < least) {
    *error =
        name + " " + value + ": not a size from " + range + " (bytes, or a number and K, M or G)";
    return false;
  }
  *bytes = static_cast<std::uint64_t>(amount) * unit;
  return true;
}

bool ParseSeed(const std::string& text, std::uint64_t* seed, std::string* error) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::uint64_t parsed = 0;
  auto [stop, problem] = std::from_chars(begin, end, parsed);
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || stop != end || problem != std::errc()) {
    *error = "--seed " + text + ": not a whole number from 0 to 18446744073709551615";
    return false;
  }
  *seed = parsed;
  return true;
}

// A finite decimal number, no hex, no nan, no inf.
bool ParseReal(const std::string& option, const std::string& text, double* value,
               std::string* error) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  double parsed = 0;
  auto [stop, problem] = std::from_chars(begin, end, parsed, std::chars_format::general);
  bool plain = text.find_first_not_of("+-.0123456789eE") == std::string::npos;
  if (begin == end || !plain || stop != end || problem != std::errc() || !std::isfinite(parsed)) {
    *error = option + " " + text + ": not a finite number";
    return false;
  }
  *value = parsed;
  return true;
}

// A number of seconds within `option`'s range.
bool ParseSeconds(const ValueOption& option, const std::string& value, double* seconds,
                  std::string* error) {
  if (!ParseReal(option.name, value, seconds, error)) return false;
  if (*seconds < option.low || *seconds > option.high) {
    *error = std::string(option.name) + " " + value + ": out of range (" + RangeText(option) +
             " seconds)";
    return false;
  }
  return true;
}

// "I/K" with 0 <= I < K <= 1000000.
bool ParseShard(const std::string& option, const std::string& value, int* index, int* count,
                std::string* error) {
  const std::size_t slash = value.find('/');
  long long i = 0, k = 0;
  std::string ignored;
  if (slash == std::string::npos ||
      !ParseWhole(option, value.substr(slash + 1), 1, 1000000, &k, &ignored) ||
      !ParseWhole(option, value.substr(0, slash), 0, k - 1, &i, &ignored)) {
    *error = option + " " + value + ": expected I/K, a shard I from 0 to K-1 of K shards";
    return false;
  }
  *index = static_cast<int>(i);
  *count = static_cast<int>(k);
  return true;
}

bool ParseSprt(const std::vector<std::string>& words, SprtSettings* sprt, std::string* error) {
  bool haveElo0 = false, haveElo1 = false;
  for (const std::string& word : words) {
    std::size_t equals = word.find('=');
    std::string key = word.substr(0, equals);
    double* target = key == "elo0"    ? &sprt->elo0
                     : key == "elo1"  ? &sprt->elo1
                     : key == "alpha" ? &sprt->alpha
                     : key == "beta"  ? &sprt->beta
                                      : nullptr;
    if (equals == std::string::npos || target == nullptr) {
      *error = "--sprt " + word + ": expected elo0=E0, elo1=E1, alpha=A or beta=B";
      return false;
    }
    if (!ParseReal("--sprt " + key, word.substr(equals + 1), target, error)) return false;
    haveElo0 |= key == "elo0";
    haveElo1 |= key == "elo1";
  }
  if (!haveElo0 || !haveElo1) {
    *error = "--sprt: elo0=E0 and elo1=E1 are both needed";
  } else if (std::string why = SprtSettingsProblem(*sprt); !why.empty()) {
    *error = "--sprt: " + why;
  } else {
    sprt->on = true;
    return true;
  }
  return false;
}

bool SetValue(const std::string& name, const std::string& value, HostOptions* options,
              std::string* error) {
  const ValueOption* option = FindValueOption(name);
  if (option == nullptr) {
    *error = name + ": unknown option";
    return false;
  }
  TournamentOptions& tournament = options->tournament;
  MatchOptions& match = tournament.match;
  long long number = 0;
  const auto whole = [&](int* into) {
    if (!ParseWhole(name, value, static_cast<long long>(option->low),
                    static_cast<long long>(option->high), &number, error)) {
      return false;
    }
    *into = static_cast<int>(number);
    return true;
  };
  const auto size = [&](std::uint64_t* into) {
    return ParseSize(name, value, static_cast<std::uint64_t>(option->low),
                     static_cast<std::uint64_t>(option->high), RangeText(*option).c_str(), into,
                     error);
  };
  if (name == "--size") return whole(&match.size);
  if (name == "--rounds") return whole(&match.rounds);
  if (name == "--max-faults") return whole(&match.maxFaults);
  if (name == "--games") return whole(&tournament.games);
  if (name == "--jobs") return whole(&tournament.jobs);
  if (name == "--progress") return ParseSeconds(*option, value, &options->progressSeconds, error);
  if (name == "--shard")
    return ParseShard(name, value, &tournament.shard, &tournament.shards, error);
  if (name == "--worker") {
    tournament.worker = true;
    return ParseShard(name, value, &options->workerShard, &options->workerShards, error);
  }
  if (name == "--replay-when") {
    ReplayWhen& when = tournament.replayWhen;
    if (value == "all" || value == "faults") {
      when.kind = value == "all" ? ReplayWhen::kAll : ReplayWhen::kFaults;
      return true;
    }
    if (value.rfind("lost:", 0) == 0 && value.size() > 5) {
      when.kind = ReplayWhen::kLost;
      when.label = value.substr(5);
      return true;
    }
    *error = "--replay-when " + value + ": expected all, faults or lost:LABEL";
    return false;
  }
  if (name == "--pairing") {
    if (ParsePairing(value, &tournament.pairing)) return true;
    *error = "--pairing " + value + ": expected all, round-robin or gauntlet";
    return false;
  }
  if (name == "--held") {
    tournament.heldPath = value;
    return true;
  }
  if (name == "--seed") {
    options->seedGiven = true;
    return ParseSeed(value, &match.seed, error);
  }
  if (name == "--turn-time") return ParseSeconds(*option, value, &match.turnSeconds, error);
  if (name == "--memory") return size(&options->sandbox.memoryBytes);
  if (name == "--scratch") return size(&options->sandbox.scratchBytes);
  if (name == "--env") {
    const std::string variable = value.substr(0, value.find('='));
    if (!PassableVariable(variable)) {
      *error = "--env " + value + ": " +
               (variable.empty() || !PassableVariable(variable + "X")
                    ? "expected NAME or NAME=VALUE, NAME of letters, digits and _"
                    : "the host's own variable");
      return false;
    }
    options->sandbox.environment.push_back(value);
    return true;
  }
  std::string* path = name == "--replay"    ? &tournament.replayPath
                      : name == "--html"    ? &tournament.htmlPath
                      : name == "--results" ? &tournament.resultsPath
                      : name == "--report"  ? &tournament.reportPath
                      : name == "--frames"  ? &tournament.framesDir
                      : name == "--stderr"  ? &tournament.stderrDir
                                            : nullptr;
  if (path != nullptr) {
    if (value.empty()) {
      *error = name + ": an empty path";
      return false;
    }
    *path = value;
    return true;
  }
  *error = name + ": unknown option";
  return false;
}

// Every option's default, from the table.
void SetDefaults(HostOptions* options) {
  std::string ignored;
  for (const ValueOption& option : kValueOptions) {
    if (*option.byDefault != '\0') SetValue(option.name, option.byDefault, options, &ignored);
  }
}

// The words of --sprt: its value, split at blanks, and the arguments of the
// form key=value that follow it (`at` moves past them), for the main command
// and merge alike.
std::vector<std::string> SprtWords(const std::string& value,
                                   const std::vector<std::string>& arguments, std::size_t& at) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t space = value.find(' ', start);
    if (space == std::string::npos) space = value.size();
    if (space > start) words.push_back(value.substr(start, space - start));
    start = space + 1;
  }
  const auto isSetting = [](const std::string& word) {
    for (const char* key : {"elo0=", "elo1=", "alpha=", "beta="}) {
      if (word.rfind(key, 0) == 0) return true;
    }
    return false;
  };
  while (at + 1 < arguments.size() && isSetting(arguments[at + 1])) {
    words.push_back(arguments[++at]);
  }
  return words;
}

// The value of option `name` at `arguments[at]`: after its '=' (`equals`),
// else the next argument, which `at` moves to. False when there is none.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& at, std::size_t equals,
               std::string* value) {
  const std::string& argument = arguments[at];
  if (equals != std::string::npos) {
    *value = argument.substr(equals + 1);
    return true;
  }
  if (at + 1 >= arguments.size()) return false;
  *value = arguments[++at];
  return true;
}

// Makes the folder `path` unless it is there; its parent must exist.
bool MakeFolder(const std::string& option, const std::string& path, std::string* error) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (mkdir(trimmed.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = option + " " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (lstat(trimmed.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = option + " " + path + ": not a folder";
    return false;
  }
  if (access(trimmed.c_str(), W_OK | X_OK) != 0) {
    *error = option + " " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

void SetSandboxDefaults(SandboxOptions* sandbox) {
  HostOptions options;
  SetDefaults(&options);
  const bool on = sandbox->on;
  *sandbox = options.sandbox;
  sandbox->on = on;
}

bool ParseCommandLine(const std::vector<std::string>& arguments, HostOptions* options,
                      std::string* error) {
  SetDefaults(options);
  std::string pendingLabel;
  bool labelPending = false;
  bool optionsEnded = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      options->commands.push_back(argument);
      options->tournament.labels.push_back(labelPending ? pendingLabel : "");
      labelPending = false;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    if (name == "--help" || name == "-h") {
      options->help = true;
      return true;
    }
    if (name == "--version") {
      options->version = true;
      return true;
    }
    if (name == "--quiet" || name == "--sandbox" || name == "--games-log") {
      if (equals != std::string::npos) {
        *error = name + " takes no value";
        return false;
      }
      (name == "--quiet"       ? options->quiet
       : name == "--games-log" ? options->gamesLog
                               : options->sandbox.on) = true;
      continue;
    }
    if (FindValueOption(name) == nullptr) {
      *error = name + ": unknown option (--help lists them)";
      return false;
    }
    std::string value;
    if (!TakeValue(arguments, at, equals, &value)) {
      *error = name + ": a value is needed";
      return false;
    }
    if (name == "--name") {
      if (value.empty()) {
        *error = "--name: an empty label";
        return false;
      }
      pendingLabel = value;
      labelPending = true;
    } else if (name == "--sprt") {
      // The settings as one word or as the words of the form key=value that follow.
      if (!ParseSprt(SprtWords(value, arguments, at), &options->tournament.sprt, error)) {
        return false;
      }
    } else if (!SetValue(name, value, options, error)) {
      return false;
    }
  }
  if (labelPending) {
    *error = "--name " + pendingLabel + ": no PROGRAM follows it";
    return false;
  }
  const std::size_t count = options->commands.size();
  if (count < 2 || count > static_cast<std::size_t>(kMaxSeats)) {
    *error = "between 2 and " + std::to_string(kMaxSeats) + " programs are needed, " +
             std::to_string(count) + " given";
    return false;
  }
  const int size = options->tournament.match.size;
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
  if (tournament.replayWhen.kind != ReplayWhen::kAll && tournament.replayPath.empty() &&
      tournament.htmlPath.empty()) {
    *error = "--replay-when: needs --replay or --html";
    return false;
  }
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
    tournament.jobs = 1;
    tournament.resultsPath.clear();
    tournament.sprt.on = false;
  }
  return true;
}

bool ParseMergeCommandLine(const std::vector<std::string>& arguments, MergeOptions* options,
                           std::string* error) {
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (argument == "--partial") {
      options->partial = true;
    } else if (name == "--report") {
      if (!TakeValue(arguments, at, equals, &options->reportPath) || options->reportPath.empty()) {
        *error = "--report: a file is needed";
        return false;
      }
    } else if (name == "--sprt") {
      std::string value;
      if (!TakeValue(arguments, at, equals, &value)) {
        *error = "--sprt: a value is needed";
        return false;
      }
      if (!ParseSprt(SprtWords(value, arguments, at), &options->sprt, error)) return false;
    } else if (argument.rfind("--", 0) == 0) {
      *error = "merge: " + argument +
               ": unknown option (--partial, --sprt and --report are the options)";
      return false;
    } else {
      options->paths.push_back(argument);
    }
  }
  if (options->paths.empty()) {
    *error =
        "usage: morvak_host merge [--partial] [--sprt elo0=E0 elo1=E1 ...] [--report FILE] "
        "RESULTS...";
    return false;
  }
  return true;
}

bool ParseCheckCommandLine(const std::vector<std::string>& arguments, CheckOptions* options,
                           SandboxOptions* sandbox, std::string* command, std::string* error) {
  const std::string usage =
      "usage: morvak_host check [--turn-time S] [--save DIR] [--sandbox] PROGRAM";
  const ValueOption& turnTime = *FindValueOption("--turn-time");
  ParseSeconds(turnTime, turnTime.byDefault, &options->turnSeconds, error);
  SetSandboxDefaults(sandbox);
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    std::string value;
    if (argument == "--sandbox") {
      sandbox->on = true;
    } else if ((name == "--turn-time" || name == "--save") &&
               TakeValue(arguments, at, equals, &value)) {
      if (name == "--save") {
        options->saveDir = value;
      } else if (!ParseSeconds(turnTime, value, &options->turnSeconds, error)) {
        return false;
      }
    } else if (argument.rfind("--", 0) == 0 || !command->empty()) {
      *error = usage;
      return false;
    } else {
      *command = argument;
    }
  }
  if (command->empty()) *error = usage;
  return !command->empty();
}

bool PrepareOutputs(const HostOptions& options, std::string* error) {
  const TournamentOptions& tournament = options.tournament;
  const int planned = static_cast<int>(
      GamesToPlay(tournament.games, static_cast<int>(options.commands.size()), tournament.pairing));
  const std::pair<const char*, const std::string*> files[] = {
      {"--replay", &tournament.replayPath},
      {"--html", &tournament.htmlPath},
      {"--results", &tournament.resultsPath},
      {"--report", &tournament.reportPath},
  };
  for (const auto& [option, path] : files) {
    if (path->empty()) continue;
    // Every game's file goes to the same folder as the first one's.
    const bool one = option == std::string("--results") || option == std::string("--report");
    std::string first = one ? *path : GameFile(*path, 0, planned);
    std::string why;
    if (!RecordPathUsable(first, &why)) {
      *error = std::string(option) + " " + *path + ": cannot write " + first + ": " + why;
      return false;
    }
    // The stream is read back and appended to in place: a regular file or none.
    struct stat info;
    if (option == std::string("--results") && lstat(path->c_str(), &info) == 0 &&
        !S_ISREG(info.st_mode)) {
      const char* kind = S_ISLNK(info.st_mode)    ? "a symbolic link, "
                         : S_ISFIFO(info.st_mode) ? "a FIFO, "
                                                  : "";
      *error = "--results " + *path + ": " + kind + "not a regular file";
      return false;
    }
  }
  if (!tournament.framesDir.empty() && !MakeFolder("--frames", tournament.framesDir, error)) {
    return false;
  }
  if (!tournament.stderrDir.empty() && !MakeFolder("--stderr", tournament.stderrDir, error)) {
    return false;
  }
  return true;
}

std::string HelpText() {
  std::string text =
      "Plays games and tournaments between morvak player programs.\n"
      "\n"
      "usage: morvak_host [OPTIONS] PROGRAM PROGRAM [PROGRAM...]\n"
      "       morvak_host view REPLAY.json FILE.html\n"
      "       morvak_host merge [--partial] [--sprt elo0=E0 elo1=E1 ...] [--report FILE]\n"
      "                         RESULTS...\n"
      "       morvak_host replay RESULTS GAME [--replay FILE] [--html FILE] [--sandbox]\n"
      "                          [--seat S=PROGRAM]... [--what-if] [--as-recorded | PROGRAM...]\n"
      "       morvak_host check [--turn-time S] [--save DIR] [--sandbox] PROGRAM\n"
      "       morvak_host turn REPLAY.json N [--seat S]\n"
      "       morvak_host ladder init|add|retire|play|standings|export|serve DB ...\n"
      "\n"
      "PROGRAM: 2 to 10 programs take seats 0, 1, ... in order; a program with its\n"
      "arguments goes in one quoted string, split like a shell splits it but never\n"
      "given to one. FILE and DIR: their folder must exist. An existing --results\n"
      "FILE of the same settings is resumed: its games are not played again.\n"
      "\n"
      "options:\n";
  for (const ValueOption& option : kValueOptions) {
    std::string left = std::string("  ") + option.name + " " + option.value;
    text += left + "\n      " + OptionHelp(option) + "\n";
  }
  text +=
      "  --sandbox\n      run every program sandboxed: a user of its own, no network,\n"
      "      read-only files but a private working folder, limits\n";
  text += "  --quiet\n      print the standings without the board, and no progress line\n";
  text +=
      "  --games-log\n      a line for each game as it ends: its number, seats, result,\n"
      "      how it ended and the files written of it\n";
  text += "  --help\n      this text\n";
  text += "  --version\n      the version\n";
  return text;
}

std::string VersionText() { return std::string("morvak_host ") + MORVAK_VERSION + "\n"; }

}  // namespace morvak::host
