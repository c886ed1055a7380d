/*
 * Turns the words after "ladder" into a LadderCommandLine. ParseLadderCommandLine finds the
 * subcommand first, since it decides which options and how many words are allowed, then lets the
 * shared grammar call back for each option and word. Options go through SetOption into the result,
 * while words are gathered and counted afterwards. Checks across several options come last, and
 * help skips them.
 */
#include "host/ladder/ladder_options.h"

#include <signal.h>

#include "host/cli/option_grammar.h"

namespace morvak::host {

namespace {

// The subcommand named `word`, or none.
std::optional<Command> SubcommandOf(const std::string& word) {
  for (Command command : kLadderCommands) {
    if ("ladder " + word == CommandWord(command)) return command;
  }
  return std::nullopt;
}

// How many words a subcommand takes, DB first.
std::size_t WordsOf(Command command) {
  switch (command) {
    case Command::kLadderAdd:
      return 3;
    case Command::kLadderRetire:
    case Command::kLadderExport:
      return 2;
    default:
      return 1;
  }
}

// --until's signal, with or without its SIG.
bool SetUntil(const std::string& text, LadderPlayOptions* play, std::string* error) {
  // SIGINT and INT both become INT, and the case of the letters counts. The short name is kept as
  // well, for handing on to child processes.
  const std::string name = text.rfind("SIG", 0) == 0 ? text.substr(3) : text;
  const std::pair<const char*, int> signals[] = {
      {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
  for (const auto& [known, number] : signals) {
    if (name != known) continue;
    play->untilSignal = number;
    play->untilName = known;
    return true;
  }
  *error = "--until " + text + ": INT, TERM or HUP";
  return false;
}

// Fields are simply overwritten, so of --sandbox and --no-sandbox, which share one, the last
// handled wins.
bool SetOption(const std::string& name, const OptionValue& value, LadderCommandLine* options,
               std::string* error) {
  LadderPlayOptions& play = options->play;
  if (name == "--help") options->help = true;
  if (name == "--jobs") play.jobs = value.whole;
  if (name == "--games") play.games = value.whole;
  if (name == "--seats") play.seats = value.whole;
  if (name == "--lease") play.lease = value.whole;
  if (name == "--sandbox") play.sandbox = true;
  if (name == "--no-sandbox") play.sandbox = false;
  if (name == "--until") return SetUntil(value.text, &play, error);
  if (name == "--port") options->serve.port = static_cast<int>(value.whole);
  if (name == "--address") {
    if (value.text.empty()) {
      *error = "--address: an empty address";
      return false;
    }
    options->serve.address = value.text;
  }
  return true;
}

}  // namespace

bool ParseLadderCommandLine(const std::vector<std::string>& arguments, LadderCommandLine* options,
                            std::string* error) {
  // Handled before the grammar, which needs a subcommand to know its options.
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
    options->help = true;
    return true;
  }
  options->command = arguments.empty() ? std::nullopt : SubcommandOf(arguments[0]);
  if (!options->command) {
    *error = LadderUsageLine();
    return false;
  }
  const Command command = *options->command;
  std::vector<std::string> words;
  const auto option = [&](const OptionSpec& spec, const OptionValue& value, std::string* why) {
    return SetOption(spec.name, value, options, why);
  };
  const auto word = [&](const std::string& text, std::string*) {
    words.push_back(text);
    return true;
  };
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (!ParseArguments(command, rest, option, word, error)) return false;
  // Ahead of the word count, so that help works without DB.
  if (options->help) return true;
  if (words.size() != WordsOf(command)) {
    *error = UsageLine(command);
    return false;
  }
  // `games` is -1 unless given, so a positive value means --games was used.
  if (options->play.games > 0 && options->play.untilSignal != 0) {
    *error = "--games and --until: one or the other";
    return false;
  }
  // There is a first word here, as WordsOf returns at least 1.
  options->database = words[0];
  options->words = words;
  return true;
}

}  // namespace morvak::host
