// The one table of morvak_host's options: which commands take each, what its
// value is and its default. Parsing, defaults, usage lines and help are all
// made from it.
#pragma once

#include <string>
#include <vector>

namespace morvak::host {

// The commands whose options the table holds; kPlay is the main command, a
// game or a tournament, and kLadder... the subcommands of morvak_host ladder.
enum class Command {
  kPlay,
  kView,
  kMerge,
  kReplay,
  kCheck,
  kTurn,
  kLadderInit,
  kLadderAdd,
  kLadderRetire,
  kLadderPlay,
  kLadderStandings,
  kLadderExport,
  kLadderServe
};

// Every command of the table, in the order the help lists them.
inline constexpr Command kCommands[] = {Command::kPlay,   Command::kView,  Command::kMerge,
                                        Command::kReplay, Command::kCheck, Command::kTurn};

// Every subcommand of morvak_host ladder, in the order its help lists them.
inline constexpr Command kLadderCommands[] = {
    Command::kLadderInit,      Command::kLadderAdd,    Command::kLadderRetire, Command::kLadderPlay,
    Command::kLadderStandings, Command::kLadderExport, Command::kLadderServe};

// The command's words after morvak_host, "" for kPlay, "ladder play" for kLadderPlay.
const char* CommandWord(Command command);

// What an option's value is. kFlag takes none.
enum class ValueKind { kFlag, kWhole, kSeconds, kSize, kSeed, kText, kPath, kShard, kSprt };

// Where an option is shown: in its commands' usage lines and help, in the
// help only (the usage line names it otherwise), or nowhere.
enum class Shown { kUsage, kHelp, kHidden };

struct OptionSpec {
  const char* name;   // "--size"
  const char* value;  // the value's name in usage and help, "" for a flag
  const char* help;   // what it does
  unsigned commands;  // a bit for each Command that takes it (CommandBit)
  ValueKind kind = ValueKind::kText;
  double low = 0, high = 0;      // a number's range: bytes for a size
  bool rangeShown = false;       // whether the help gives the range
  const char* byDefault = "";    // the default, as a value of the option, or ""
  const char* defaultNote = "";  // what the help says of the default besides
  bool repeated = false;         // may be given again, each time adding one
  Shown shown = Shown::kUsage;
};

// The bit of `command` in OptionSpec::commands.
constexpr unsigned CommandBit(Command command) { return 1u << static_cast<unsigned>(command); }

// Every entry of the table, in the order help and usage lines list them.
const std::vector<OptionSpec>& OptionTable();

// The entry of `name` that `command` takes, or null.
const OptionSpec* FindOption(Command command, const std::string& name);

// Whether some command takes an option `name`.
bool AnyCommandTakes(const std::string& name);

// An option's range in words: "2 to 101", "0.001 to 3600", "16M to 1024G".
std::string RangeText(const OptionSpec& option);

// The usage line of `command`, one line: "usage: morvak_host replay RESULTS GAME [...]".
std::string UsageLine(Command command);

// The --help text of the main command: every command's usage and the main
// command's options.
std::string HelpText();

// The --help text of `command`: its usage and its options.
std::string CommandHelp(Command command);

// The --help text of morvak_host ladder: every subcommand's usage.
std::string LadderHelp();

// The one line that refuses morvak_host ladder without a subcommand it has.
std::string LadderUsageLine();

}  // namespace morvak::host
