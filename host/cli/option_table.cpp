/*
 * Holds the options and commands of the program as data, and writes the usage lines and help texts
 * from them. OptionTable has a row for each option with the commands that take it; kCommandSpecs
 * has a row for each command with its words and summary. The grammar looks options up with
 * FindOption and parses the defaults kept here as text, so the help and the parser work from the
 * same rows. UsageWords, Wrapped and OptionLines do the layout for HelpText, CommandHelp and
 * LadderHelp.
 */
#include "host/cli/option_table.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "host/game/game.h"
#include "host/verdict/results.h"

namespace morvak::host {

namespace {

// Short names for the masks in the table's rows. Command's enumerators are scoped, so these don't
// clash with them.
constexpr unsigned kPlay = CommandBit(Command::kPlay);
constexpr unsigned kView = CommandBit(Command::kView);
constexpr unsigned kMerge = CommandBit(Command::kMerge);
constexpr unsigned kReplay = CommandBit(Command::kReplay);
constexpr unsigned kCheck = CommandBit(Command::kCheck);
constexpr unsigned kTurn = CommandBit(Command::kTurn);
constexpr unsigned kLadderPlay = CommandBit(Command::kLadderPlay);
constexpr unsigned kLadderServe = CommandBit(Command::kLadderServe);
// The subcommands of ladder together; those for play and serve also have names of their own
// because some rows belong to one of them alone.
constexpr unsigned kLadder = CommandBit(Command::kLadderInit) | CommandBit(Command::kLadderAdd) |
                             CommandBit(Command::kLadderRetire) | kLadderPlay |
                             CommandBit(Command::kLadderStandings) |
                             CommandBit(Command::kLadderExport) | kLadderServe;
// The commands that take --help. A new command has to be added here to get it, and to
// kCommandSpecs to get a usage line of its own.
constexpr unsigned kEvery = kPlay | kView | kMerge | kReplay | kCheck | kTurn | kLadder;

// What a command's usage line says besides its options.
struct CommandSpec {
  Command command;
  const char* word;     // after morvak_host
  const char* before;   // the words before its options
  const char* after;    // the words after them
  bool listsOptions;    // false: the usage line says [OPTIONS]
  const char* summary;  // the first line of its --help
};

// Empty strings stand for parts a usage line doesn't have: play has no word after morvak_host, and
// view has nothing after its options. Play comes first because SpecOf falls back to the first row.
constexpr CommandSpec kCommandSpecs[] = {
    {Command::kPlay, "", "", "PROGRAM PROGRAM [PROGRAM...]", false,
     "Plays games and tournaments between morvak player programs."},
    {Command::kView, "view", "REPLAY.json FILE.html", "", true,
     "Writes the viewer page of a saved replay."},
    {Command::kMerge, "merge", "", "RESULTS...", true,
     "Prints the summary of a tournament played in shards, from their results streams."},
    {Command::kReplay, "replay", "RESULTS GAME", "[--as-recorded | PROGRAM...]", true,
     "Plays one game of a tournament again, from its results stream."},
    {Command::kCheck, "check", "", "PROGRAM", true,
     "Runs one program through every check of the protocol."},
    {Command::kTurn, "turn", "REPLAY.json N", "", true,
     "Prints the input turn N of a saved game gave its seat, byte for byte."},
    {Command::kLadderInit, "ladder init", "DB", "", true,
     "Makes a ladder with the main command's game settings and a seed of its own."},
    {Command::kLadderAdd, "ladder add", "DB NAME PROGRAM", "", true,
     "Adds a bot to a ladder, or the next version of one, retiring the versions before it."},
    {Command::kLadderRetire, "ladder retire", "DB NAME", "", true,
     "Retires every version of a ladder's bot: no more games, its games kept."},
    {Command::kLadderPlay, "ladder play", "DB", "", true,
     "Plays a ladder's games, each claimed before it is played, until told to stop."},
    {Command::kLadderStandings, "ladder standings", "DB", "", true,
     "Prints a ladder's standings: each version's rating, games and results."},
    {Command::kLadderExport, "ladder export", "DB RESULTS", "", true,
     "Writes a ladder's games as a results stream that merge reads."},
    {Command::kLadderServe, "ladder serve", "DB", "", true,
     "Serves a ladder's standings, bots and games as a page over HTTP, read-only."},
};

// Shared by the ladder's overall help and the help of its subcommands, so that DB is explained in
// both.
constexpr const char* kDatabaseNote =
    "DB: an SQLite file, or a postgresql:// URL that several machines share.\n";

const CommandSpec& SpecOf(Command command) {
  for (const CommandSpec& spec : kCommandSpecs) {
    if (spec.command == command) return spec;
  }
  // A command without a row is described as play.
  return kCommandSpecs[0];
}

// `bytes` as the help writes a size: a whole number of G, M or K, else of bytes.
std::string SizeText(double bytes) {
  const auto whole = static_cast<unsigned long long>(bytes);
  // The largest unit that divides the size exactly wins, so nothing is rounded: 16777216 gives
  // "16M", 1572864 gives "1536K" because it is not a whole number of M, and 1536 stays "1536".
  // 2^40 gives "1024G", as there is no larger unit.
  for (const auto& [unit, letter] : {std::pair{30, 'G'}, std::pair{20, 'M'}, std::pair{10, 'K'}}) {
    if (whole % (1ULL << unit) == 0) return std::to_string(whole >> unit) + letter;
  }
  return std::to_string(whole);
}

// The help of an option: what it does, its range, its default.
std::string OptionHelp(const OptionSpec& option) {
  std::string help = option.help;
  // The range comes before the default: --memory reads "..., 16M to 1024G (default 1G; see
  // docs/containment.md)".
  if (option.rangeShown) help += ", " + RangeText(option);
  if (*option.byDefault != '\0' || *option.defaultNote != '\0') {
    help += " (default";
    if (*option.byDefault != '\0') help += std::string(" ") + option.byDefault;
    // The note brings its own punctuation, since it may follow a default or stand alone. --seed
    // has no fixed default and reads "(default: from the clock)".
    help += option.defaultNote;
    help += ")";
  }
  return help;
}

// The options of `command` as its usage line names them: "[--html FILE]".
std::vector<std::string> UsageWords(Command command) {
  const CommandSpec& spec = SpecOf(command);
  std::vector<std::string> words;
  // Drops the empty strings of kCommandSpecs, which would leave double blanks in the line.
  const auto add = [&](const std::string& text) {
    if (!text.empty()) words.push_back(text);
  };
  add(std::string("morvak_host") + (*spec.word != '\0' ? " " : "") + spec.word);
  add(spec.before);
  if (!spec.listsOptions) add("[OPTIONS]");
  for (const OptionSpec& option : OptionTable()) {
    // Options shown only in the help, or hidden, stay out of the usage line, though the grammar
    // takes them all the same.
    if (!spec.listsOptions || (option.commands & CommandBit(command)) == 0 ||
        option.shown != Shown::kUsage) {
      continue;
    }
    std::string word = std::string("[") + option.name;
    if (option.kind != ValueKind::kFlag) word += std::string(" ") + option.value;
    // An option that may be given again gets its dots outside the brackets: "[--env
    // NAME[=VALUE]]...".
    add(word + "]" + (option.repeated ? "..." : ""));
  }
  add(spec.after);
  return words;
}

// `words` joined by blanks, broken before a word that would pass column 78;
// a continued line starts below the second word.
std::string Wrapped(const std::string& lead, const std::vector<std::string>& words) {
  std::string text = lead + words[0];
  // For "usage: morvak_host check" the text is 24 long and the indent 25, the column where the
  // second word starts.
  const std::size_t indent = text.size() + 1;
  std::size_t column = text.size();
  for (std::size_t at = 1; at < words.size(); ++at) {
    // The 1 is the blank before the word, so a line of exactly 78 still fits. The second word
    // stays on the first line even when it is too long, because a break would put it at the same
    // column.
    if (column + 1 + words[at].size() > 78 && at > 1) {
      text.push_back('\n');
      text.append(indent, ' ');
      // The indent takes the place of the blank, so only the word itself is still to be counted.
      column = indent;
    } else {
      text.push_back(' ');
      column += 1;
    }
    text += words[at];
    column += words[at].size();
  }
  return text + "\n";
}

// The help lines of `command`'s options.
std::string OptionLines(Command command) {
  std::string text;
  for (const OptionSpec& option : OptionTable()) {
    // Unlike the usage line, this includes the options marked kHelp.
    if ((option.commands & CommandBit(command)) == 0 || option.shown == Shown::kHidden) continue;
    text += std::string("  ") + option.name;
    if (option.kind != ValueKind::kFlag) text += std::string(" ") + option.value;
    // Help text starts at column 6; rows whose help runs over two lines carry the same six blanks
    // after their own line break.
    text += "\n      " + OptionHelp(option) + "\n";
  }
  return text;
}

constexpr const char* kValueForms =
    "Every command takes an option's value as --opt VALUE or as --opt=VALUE.\n";

}  // namespace

// The one list that parsing, usage lines and help read, each in the order of its rows. A name may
// have several rows, such as --jobs for play and for ladder play, as long as no command is in two
// of them: FindOption would return the first and the defaults of both would be set.
const std::vector<OptionSpec>& OptionTable() {
  // A row gives name, value word, help, commands, kind, low, high, whether the range is shown,
  // default, note on the default, whether it repeats, and where it is shown; a row that ends early
  // leaves the rest to OptionSpec's own defaults. A default is text that must parse as the row's
  // kind and lie in its range, or the commands that take the option would refuse each command
  // line. Built at the first call and unchanged afterwards, so pointers to rows stay good.
  static const std::vector<OptionSpec> table = {
      {"--size", "N", "board side", kPlay, ValueKind::kWhole, 2, kMaxSize, true, "21"},
      {"--rounds", "N", "rounds a game lasts at most", kPlay, ValueKind::kWhole, 1, kMaxRounds,
       true, "200"},
      {"--turn-time", "S", "seconds a turn or handshake may take", kPlay | kCheck,
       ValueKind::kSeconds, kMinTurnSeconds, kMaxTurnSeconds, true, "2"},
      {"--max-faults", "N", "faults that put a seat out", kPlay, ValueKind::kWhole, 1,
       kMaxFaultLimit, false, "3"},
      {"--seed", "N", "seed of the start positions", kPlay, ValueKind::kSeed, 0, 0, true, "",
       ": from the clock"},
      {"--replay", "FILE", "write each game's replay as JSON", kPlay | kReplay, ValueKind::kPath},
      {"--html", "FILE", "write each game as a replay viewer page", kPlay | kReplay,
       ValueKind::kPath},
      {"--replay-when", "all|faults|lost:LABEL",
       "the games --replay and --html write: all, those a seat faulted in, those LABEL lost", kPlay,
       ValueKind::kText, 0, 0, false, "all"},
      {"--results", "FILE", "write one JSON line per finished game", kPlay, ValueKind::kPath},
      {"--report", "FILE", "write the tournament's report page: tables, ratings and charts",
       kPlay | kMerge, ValueKind::kPath},
      {"--frames", "DIR", "write every turn input to DIR/rRRRR-sS.txt", kPlay, ValueKind::kPath},
      {"--stderr", "DIR", "keep each seat's standard error in DIR/sS.txt", kPlay, ValueKind::kPath},
      {"--games", "N", "games to play, rounded up to whole sets (or rounds of a pairing)", kPlay,
       ValueKind::kWhole, 1, kMaxGames, false, "1"},
      {"--pairing", "all|round-robin|gauntlet",
       "who plays each game: every program, or two: each pair, or the first and each other one",
       kPlay, ValueKind::kText, 0, 0, false, "all"},
      {"--jobs", "J", "games played at a time, each by a process of its own", kPlay,
       ValueKind::kWhole, 1, 1024, false, "", ": the cores"},
      {"--shard", "I/K",
       "play shard I (0 to K-1) of K: every K-th set, from set I + 1; needs --seed", kPlay,
       ValueKind::kShard},
      {"--name", "LABEL", "the label of the PROGRAM that follows, in every table", kPlay},
      {"--progress", "S", "not on a terminal: a progress line every S seconds, 0 for none", kPlay,
       ValueKind::kSeconds, 0, 86400, true, "5"},
      {"--memory", "SIZE", "with --sandbox: memory of a seat's processes", kPlay | kReplay | kCheck,
       ValueKind::kSize, 16.0 * (1 << 20), 1024.0 * (1 << 30), true, "1G",
       "; see docs/containment.md"},
      {"--scratch", "SIZE", "with --sandbox: size of each of a seat's home, /tmp and /dev/shm",
       kPlay | kReplay | kCheck, ValueKind::kSize, 1.0 * (1 << 20), 64.0 * (1 << 30), true, "64M"},
      {"--env", "NAME[=VALUE]",
       "give every program the host's NAME, or NAME=VALUE; again for more (docs/containment.md)",
       kPlay | kReplay | kCheck, ValueKind::kText, 0, 0, false, "", "", true},
      {"--sprt", "elo0=E0 elo1=E1 alpha=A beta=B",
       "two programs: stop once the SPRT decides (alpha and beta default to 0.05)", kPlay | kMerge,
       ValueKind::kSprt},
      {"--partial", "", "games may be missing: the summary of those there", kMerge,
       ValueKind::kFlag},
      {"--save", "DIR", "write each check's input to DIR, to be played again by hand", kCheck,
       ValueKind::kPath},
      {"--sandbox", "",
       "run every program sandboxed: a user of its own, no network,\n"
       "      read-only files but a private working folder, limits",
       kPlay | kReplay | kCheck, ValueKind::kFlag},
      {"--seat", "S=PROGRAM", "play seat S with PROGRAM instead; again for another seat", kReplay,
       ValueKind::kText, 0, 0, false, "", "", true},
      {"--what-if", "", "a game that goes otherwise is no error: say from which turn it did",
       kReplay, ValueKind::kFlag},
      {"--as-recorded", "", "run the programs the results stream names, in place of PROGRAMs",
       kReplay, ValueKind::kFlag, 0, 0, false, "", "", false, Shown::kHelp},
      {"--seat", "S", "the same board as seat S would have read it", kTurn, ValueKind::kText},
      {"--quiet", "", "print the standings without the board, and no progress line", kPlay,
       ValueKind::kFlag},
      {"--games-log", "",
       "a line for each game as it ends: its number, seats, result,\n"
       "      how it ended and the files written of it",
       kPlay, ValueKind::kFlag},
      {"--jobs", "N", "ladder play processes at a time", kLadderPlay, ValueKind::kWhole, 1, 256,
       true, "1"},
      {"--games", "N", "games to play, then stop", kLadderPlay, ValueKind::kWhole, 1, kMaxGames,
       false, "", ": until a stop signal"},
      {"--until", "INT|TERM|HUP", "play until this signal comes, then end with status 0",
       kLadderPlay},
      {"--seats", "K", "seats of each new set's games, a group of K versions", kLadderPlay,
       ValueKind::kWhole, 2, kMaxSeats, true, "2"},
      {"--lease", "SECONDS", "seconds a claim holds", kLadderPlay, ValueKind::kWhole, 1, 86400,
       false, "", ": a game's longest and a minute"},
      {"--no-sandbox", "", "the best containment the machine has without the sandbox", kLadderPlay,
       ValueKind::kFlag},
      {"--sandbox", "", "every program in the sandbox, as when not told otherwise", kLadderPlay,
       ValueKind::kFlag, 0, 0, false, "", "", false, Shown::kHelp},
      {"--port", "N", "the port to listen on, 0 for any free one", kLadderServe, ValueKind::kWhole,
       0, 65535, true, "8080"},
      {"--address", "ADDRESS", "the address to listen on, 0.0.0.0 for every one", kLadderServe,
       ValueKind::kText, 0, 0, false, "127.0.0.1"},
      {"--help", "", "this text", kEvery, ValueKind::kFlag, 0, 0, false, "", "", false,
       Shown::kHelp},
      {"--version", "", "the version", kPlay, ValueKind::kFlag, 0, 0, false, "", "", false,
       Shown::kHelp},
      // What a host gives the worker processes it starts for --jobs; not for users.
      {"--worker", "I/K", "play shard I of K, writing each game's line to standard output", kPlay,
       ValueKind::kShard, 0, 0, false, "", "", false, Shown::kHidden},
      {"--held", "FILE", "the results file of the games already played", kPlay, ValueKind::kText, 0,
       0, false, "", "", false, Shown::kHidden},
      {"--label", "P=LABEL", "the label program P (from 0) has in its host's tables", kPlay,
       ValueKind::kText, 0, 0, false, "", "", false, Shown::kHidden},
  };
  return table;
}

const char* CommandWord(Command command) { return SpecOf(command).word; }

// Needs both the name and the command to match: --seat gives replay's row or turn's, depending on
// `command`. Null when the command doesn't take the option, even if another one does.
const OptionSpec* FindOption(Command command, const std::string& name) {
  for (const OptionSpec& option : OptionTable()) {
    if (name == option.name && (option.commands & CommandBit(command)) != 0) return &option;
  }
  return nullptr;
}

// Leaves the commands out of account, so it is also true for hidden options such as --worker.
bool AnyCommandTakes(const std::string& name) {
  for (const OptionSpec& option : OptionTable()) {
    if (name == option.name) return true;
  }
  return false;
}

// The limits are stored as doubles whatever the kind, so each kind needs its own way back to text.
// Both the help and the error messages use the result.
std::string RangeText(const OptionSpec& option) {
  switch (option.kind) {
    case ValueKind::kSize:
      return SizeText(option.low) + " to " + SizeText(option.high);
    case ValueKind::kSeconds: {
      char text[64];
      // %g leaves out trailing zeros, so 86400 is written as such and not as 86400.000000. From a
      // million on it would change to an exponent.
      std::snprintf(text, sizeof text, "%g to %g", option.low, option.high);
      return text;
    }
    case ValueKind::kSeed:
      // Seeds leave low and high at 0 in the table, because a double can't hold 2^64-1 exactly.
      return "0 to 2^64-1";
    default:
      // Without the cast, to_string would write a limit of 2 as "2.000000".
      return std::to_string(static_cast<long long>(option.low)) + " to " +
             std::to_string(static_cast<long long>(option.high));
  }
}

// The usage on one line however long, without Wrapped's breaks, because it is put into error
// messages that must stay on one line.
std::string UsageLine(Command command) {
  std::string line = "usage:";
  for (const std::string& word : UsageWords(command)) line += " " + word;
  return line;
}

std::string HelpText() {
  std::string text = std::string(SpecOf(Command::kPlay).summary) + "\n\n";
  for (Command command : kCommands) {
    // The blank lead is as long as "usage: ", so the commands stand below each other.
    text += Wrapped(command == Command::kPlay ? "usage: " : "       ", UsageWords(command));
  }
  // Skips the 7 characters of "usage: ", which the first line already has.
  text += "       " + LadderUsageLine().substr(7) + "\n";
  text +=
      "\n"
      "PROGRAM: 2 to 10 programs take seats 0, 1, ... in order; a program with its\n"
      "arguments goes in one quoted string, split like a shell splits it but never\n"
      "given to one. FILE and DIR: their folder must exist. An existing --results\n"
      "FILE of the same settings is resumed: its games are not played again.\n"
      "\n";
  text += kValueForms;
  text += "morvak_host COMMAND --help lists the options of a command.\n\noptions:\n";
  return text + OptionLines(Command::kPlay);
}

std::string LadderUsageLine() {
  std::string line = "usage: morvak_host ladder ";
  for (Command command : kLadderCommands) {
    // Here 7 is the length of "ladder ", so "ladder init" adds "init" and the line grows to
    // "init|add|..." in the order of kLadderCommands. A ladder command's word must therefore begin
    // with "ladder ".
    line += std::string(command == kLadderCommands[0] ? "" : "|") +
            std::string(SpecOf(command).word).substr(7);
  }
  return line + " DB ...";
}

// The help for ladder without a subcommand: a full usage line for each one, where HelpText has a
// single line for them all. Their options are left to each subcommand's own help.
std::string LadderHelp() {
  std::string text =
      "Keeps a league of bots in one database, played whenever ladder play runs.\n\n";
  for (Command command : kLadderCommands) {
    text += Wrapped(command == kLadderCommands[0] ? "usage: " : "       ", UsageWords(command));
  }
  return text + "\n" + kDatabaseNote +
         "morvak_host ladder SUBCOMMAND --help lists the options of a subcommand.\n";
}

// Play has its own text, since its help also introduces the other commands.
std::string CommandHelp(Command command) {
  if (command == Command::kPlay) return HelpText();
  // The command's word tells whether it belongs to the ladder, so a new subcommand gets the note
  // on DB without a change here.
  const bool ladder = std::string_view(CommandWord(command)).rfind("ladder ", 0) == 0;
  return std::string(SpecOf(command).summary) + "\n\n" + Wrapped("usage: ", UsageWords(command)) +
         "\n" + (ladder ? kDatabaseNote : "") + kValueForms + "\noptions:\n" + OptionLines(command);
}

}  // namespace morvak::host
