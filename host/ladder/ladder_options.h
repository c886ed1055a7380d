// The words of each morvak_host ladder subcommand, read by the host's one
// grammar from its option table (host/cli/option_table.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/option_table.h"
#include "host/ladder/serve.h"

namespace morvak::host {

// What ladder play reads besides DB.
struct LadderPlayOptions {
  long jobs = 1;
  long games = -1;      // -1: until a signal
  int untilSignal = 0;  // --until's signal
  std::string untilName;
  bool sandbox = true;
  long lease = 0;  // seconds a claim holds; 0: the longest a game can take, and a minute
  long seats = 2;  // of each new game
};

// A ladder subcommand's command line.
struct LadderCommandLine {
  std::optional<Command> command;  // none: morvak_host ladder --help
  std::string database;            // DB, the first word
  std::vector<std::string> words;  // DB, then NAME PROGRAM, NAME or RESULTS
  LadderPlayOptions play;
  ServeOptions serve;  // its database left to the caller
  bool help = false;
};

// Parses the words after "ladder", the subcommand first. False, with
// `error` one line (the option and what is wrong, or the usage line), for
// anything it refuses.
bool ParseLadderCommandLine(const std::vector<std::string>& arguments, LadderCommandLine* options,
                            std::string* error);

}  // namespace morvak::host
