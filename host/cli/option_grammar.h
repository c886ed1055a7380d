// The grammar every morvak_host command reads its words by: --opt VALUE or
// --opt=VALUE, flags without a value, -- to end the options, each value
// checked against its entry in the option table, and the table's defaults
// set before the first word.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/cli/option_table.h"
#include "host/verdict/results.h"

namespace morvak::host {

// An option's value, parsed as its kind says; `text` is the value as given.
struct OptionValue {
  std::string text;
  long long whole = 0;       // kWhole
  double seconds = 0;        // kSeconds
  std::uint64_t number = 0;  // kSize: bytes; kSeed
  int index = 0, count = 1;  // kShard: I/K
  SprtSettings sprt;         // kSprt, `on` set
};

// Parses `text` as a value of `option`. False, with `error` one line naming
// the option, the value and what is wrong.
bool ParseValue(const OptionSpec& option, const std::string& text, OptionValue* value,
                std::string* error);

// Told of each option of the command: its default first, then as given.
// False, with `error` set, refuses the command line.
using OptionSink =
    std::function<bool(const OptionSpec& option, const OptionValue& value, std::string* error)>;

// Told of each word that is no option, in order among the options.
using WordSink = std::function<bool(const std::string& word, std::string* error)>;

// Reads `arguments` as `command`'s: sets every default of its options
// through `option`, then each option given, and each other word through
// `word`. --help (or -h) and, for kPlay, --version end the reading at once.
// False, with `error` one line, for a word the command does not take.
bool ParseArguments(Command command, const std::vector<std::string>& arguments,
                    const OptionSink& option, const WordSink& word, std::string* error);

}  // namespace morvak::host
