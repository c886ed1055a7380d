/*
 * Turns a command's words into calls of two callbacks, one for options and one for other words,
 * using the option table to decide what each option accepts. ParseArguments sends the defaults
 * first and then the words in order, so a given value reaches the callback after the default it
 * replaces. Defaults and given values go through the same ParseValue, which picks a parser by the
 * option's kind. Each parser returns false with a one-line error, and the first false ends the
 * reading.
 */
#include "host/cli/option_grammar.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace morvak::host {

namespace {

// A whole number from `low` to `high`, digits only after an optional sign.
bool ParseWhole(const std::string& option, const std::string& text, long long low, long long high,
                long long* value, std::string* error) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes a minus but no plus, so a plus is stepped over here.
  if (begin != end && *begin == '+') ++begin;
  long long parsed = 0;
  auto [stop, problem] = std::from_chars(begin, end, parsed);
  // Malformed text and a number too large for long long get different messages. "12x" stops at the
  // x and is no whole number; twenty nines are read to the end with result_out_of_range and go on
  // to the range test below.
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

// A number of bytes, or of K, M or G, within `option`'s range.
bool ParseSize(const OptionSpec& option, const std::string& value, std::uint64_t* bytes,
               std::string* error) {
  const auto least = static_cast<std::uint64_t>(option.low);
  const auto most = static_cast<std::uint64_t>(option.high);
  // "64M" becomes the digits "64" and the unit 1048576; without a suffix the unit stays 1.
  std::string digits = value;
  std::uint64_t unit = 1;
  if (!digits.empty() && std::string("KMGkmg").find(digits.back()) != std::string::npos) {
    char suffix = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
    unit = suffix == 'K' ? 1ULL << 10 : suffix == 'M' ? 1ULL << 20 : 1ULL << 30;
    digits.pop_back();
  }
  long long amount = 0;
  // ParseWhole's message would speak of a whole number and the wrong range, so it is dropped for
  // one that explains sizes.
  std::string ignored;
  // Dividing the upper limit by the unit avoids a product that could overflow. With limits of 16M
  // and 1024G, "1025G" fails as 1025 > 1024, and "15M" passes that test but fails the lower limit.
  if (!ParseWhole(option.name, digits, 1, 1LL << 40, &amount, &ignored) ||
      static_cast<std::uint64_t>(amount) > most / unit ||
      static_cast<std::uint64_t>(amount) * unit < least) {
    *error = std::string(option.name) + " " + value + ": not a size from " + RangeText(option) +
             " (bytes, or a number and K, M or G)";
    return false;
  }
  *bytes = static_cast<std::uint64_t>(amount) * unit;
  return true;
}

// Separate from ParseWhole because a seed uses all 64 bits, while long long ends at 2^63-1. No
// sign is taken here, not even a plus.
bool ParseSeed(const std::string& option, const std::string& text, std::uint64_t* seed,
               std::string* error) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::uint64_t parsed = 0;
  auto [stop, problem] = std::from_chars(begin, end, parsed);
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || stop != end || problem != std::errc()) {
    *error = option + " " + text + ": not a whole number from 0 to 18446744073709551615";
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
  // from_chars also reads "inf" and "nan"; the list of characters shuts those out, since e and E
  // are the only letters in it. "1e3" passes, and "1e999" fails as out of range.
  bool plain = text.find_first_not_of("+-.0123456789eE") == std::string::npos;
  if (begin == end || !plain || stop != end || problem != std::errc() || !std::isfinite(parsed)) {
    *error = option + " " + text + ": not a finite number";
    return false;
  }
  *value = parsed;
  return true;
}

// A number of seconds within `option`'s range.
bool ParseSeconds(const OptionSpec& option, const std::string& value, double* seconds,
                  std::string* error) {
  if (!ParseReal(option.name, value, seconds, error)) return false;
  // Both limits are allowed values. `seconds` is already written when this fails, so callers must
  // not use it after a false.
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

// --sprt's settings, the words of `text` split at blanks.
bool ParseSprt(const std::string& option, const std::string& text, SprtSettings* sprt,
               std::string* error) {
  bool haveElo0 = false, haveElo1 = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t space = text.find(' ', start);
    if (space == std::string::npos) space = text.size();
    const std::string word = text.substr(start, space - start);
    // After the last word this is one past the end, which ends the loop.
    start = space + 1;
    // Several blanks in a row give empty words.
    if (word.empty()) continue;
    std::size_t equals = word.find('=');
    std::string key = word.substr(0, equals);
    // A word without an equals sign is its own key, so "elo0" alone finds a target and is refused
    // by the test on `equals`. A key given twice keeps the later value.
    double* target = key == "elo0"    ? &sprt->elo0
                     : key == "elo1"  ? &sprt->elo1
                     : key == "alpha" ? &sprt->alpha
                     : key == "beta"  ? &sprt->beta
                                      : nullptr;
    if (equals == std::string::npos || target == nullptr) {
      *error = option + " " + word + ": expected elo0=E0, elo1=E1, alpha=A or beta=B";
      return false;
    }
    if (!ParseReal(option + " " + key, word.substr(equals + 1), target, error)) return false;
    haveElo0 |= key == "elo0";
    haveElo1 |= key == "elo1";
  }
  // Only the two Elo bounds must be given; alpha and beta keep what SprtSettings starts with.
  if (!haveElo0 || !haveElo1) {
    *error = option + ": elo0=E0 and elo1=E1 are both needed";
  } else if (std::string why = SprtSettingsProblem(*sprt); !why.empty()) {
    *error = option + ": " + why;
  } else {
    // Set last, so that settings that were refused are not switched on.
    sprt->on = true;
    return true;
  }
  return false;
}

// Whether `word` is one of --sprt's settings, which may follow its value as
// words of their own.
bool IsSprtSetting(const std::string& word) {
  for (const char* key : {"elo0=", "elo1=", "alpha=", "beta="}) {
    // rfind from position 0 tests for a prefix. "elo0=" with nothing after it counts too, which
    // leaves the complaint about the missing number to ParseSprt.
    if (word.rfind(key, 0) == 0) return true;
  }
  return false;
}

// The line that refuses `name`, which `command` does not take.
std::string UnknownOption(Command command, const std::string& name) {
  // The usage line of kPlay says just [OPTIONS], so the message points to --help; other commands'
  // usage lines name their options.
  if (command == Command::kPlay) return name + ": unknown option (--help lists them)";
  return name + ": unknown option of " + CommandWord(command) + " (" + UsageLine(command) + ")";
}

}  // namespace

// Picks the parser by the option's kind, which also decides the field of `value` that is filled.
// `text` is set in each case, even when the value is then refused.
bool ParseValue(const OptionSpec& option, const std::string& text, OptionValue* value,
                std::string* error) {
  const std::string name = option.name;
  value->text = text;
  switch (option.kind) {
    case ValueKind::kFlag:
    case ValueKind::kText:
      return true;
    case ValueKind::kPath:
      if (!text.empty()) return true;
      *error = name + ": an empty path";
      return false;
    case ValueKind::kWhole:
      return ParseWhole(name, text, static_cast<long long>(option.low),
                        static_cast<long long>(option.high), &value->whole, error);
    case ValueKind::kSeconds:
      return ParseSeconds(option, text, &value->seconds, error);
    case ValueKind::kSize:
      return ParseSize(option, text, &value->number, error);
    case ValueKind::kSeed:
      return ParseSeed(name, text, &value->number, error);
    case ValueKind::kShard:
      return ParseShard(name, text, &value->index, &value->count, error);
    case ValueKind::kSprt:
      // Starts from fresh settings, so that nothing of an earlier --sprt is left in them.
      value->sprt = SprtSettings{};
      return ParseSprt(name, text, &value->sprt, error);
  }
  return false;
}

bool ParseArguments(Command command, const std::vector<std::string>& arguments,
                    const OptionSink& option, const WordSink& word, std::string* error) {
  for (const OptionSpec& entry : OptionTable()) {
    // An empty default means there is none, and the callback then hears of the option only if it
    // is given.
    if ((entry.commands & CommandBit(command)) == 0 || *entry.byDefault == '\0') continue;
    OptionValue value;
    if (!ParseValue(entry, entry.byDefault, &value, error) || !option(entry, value, error)) {
      return false;
    }
  }
  bool optionsEnded = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    const bool shortHelp = !optionsEnded && argument == "-h";
    // A lone "-" and words such as "-x" count as plain words, since options begin with two dashes.
    // After "--" even "-h" and "--size" are plain words.
    if (!shortHelp && (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0)) {
      if (!word(argument, error)) return false;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // The first equals sign divides name and value, so "--sprt=elo0=0" has the value "elo0=0".
    // Without one, substr takes the whole word as the name.
    const std::size_t equals = argument.find('=');
    const std::string name = shortHelp ? "--help" : argument.substr(0, equals);
    const OptionSpec* entry = FindOption(command, name);
    if (entry == nullptr) {
      *error = UnknownOption(command, name);
      return false;
    }
    OptionValue value;
    if (entry->kind == ValueKind::kFlag) {
      if (equals != std::string::npos) {
        *error = name + " takes no value";
        return false;
      }
      if (!option(*entry, value, error)) return false;
      // Whatever follows, the help or the version is all that is asked for.
      if (name == "--help" || name == "--version") return true;
      continue;
    }
    std::string text;
    if (equals != std::string::npos) {
      text = argument.substr(equals + 1);
    } else if (at + 1 < arguments.size()) {
      // The next word is the value whatever it begins with; advancing `at` keeps the loop from
      // reading it again.
      text = arguments[++at];
    } else {
      *error = name + ": a value is needed";
      return false;
    }
    // The settings of --sprt as one word or as the words of the form key=value that follow.
    if (entry->kind == ValueKind::kSprt) {
      // For "--sprt elo0=0 elo1=5 A B" the text grows to "elo0=0 elo1=5" and the loop stops at A,
      // which is left as a plain word.
      while (at + 1 < arguments.size() && IsSprtSetting(arguments[at + 1])) {
        text += " " + arguments[++at];
      }
    }
    if (!ParseValue(*entry, text, &value, error) || !option(*entry, value, error)) return false;
  }
  return true;
}

}  // namespace morvak::host
