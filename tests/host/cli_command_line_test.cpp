// The command line read in-process: numbers parsed strictly, labels, the
// SPRT, both option forms, the defaults, and merge's and check's values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/options.h"

namespace morvak::host {
namespace {

// A refusal here is a non-fatal failure: EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a
// function that returns a value. The test then goes on with whatever the parse left in `options`.
// `error` must not be null, since its text is printed on a failure.
HostOptions Parse(std::vector<std::string> arguments, std::string* error) {
  HostOptions options;
  EXPECT_TRUE(ParseCommandLine(arguments, &options, error)) << *error;
  return options;
}

// The C library's strtod would read "nan", "inf" and "0x10" as numbers, so these rows hold the
// parser to plain finite decimals. The message also tells the two kinds of refusal apart: 21.5 is
// not whole, while 102 is whole but past 101. The twenty-digit --size counts as out of range too,
// though it does not fit in 64 bits.
TEST(HostCommandLine, NumbersAreParsedStrictly) {
  struct {
    std::vector<std::string> arguments;
    std::string message;
  } refused[] = {
      {{"--turn-time", "nan"}, "--turn-time nan: not a finite number"},
      {{"--turn-time", "inf"}, "not a finite number"},
      {{"--turn-time", "0x10"}, "not a finite number"},
      {{"--turn-time", "0"}, "out of range"},
      {{"--seed", "-1"}, "--seed -1: not a whole number from 0 to 18446744073709551615"},
      {{"--seed", "99999999999999999999999"}, "not a whole number from 0"},
      {{"--seed", ""}, "not a whole number"},
      {{"--size", "21.5"}, "--size 21.5: not a whole number (2 to 101)"},
      {{"--size", "102"}, "--size 102: out of range (2 to 101)"},
      {{"--size", "99999999999999999999"}, "out of range"},
      {{"--games", "0"}, "--games 0: out of range"},
      {{"--rounds", "x"}, "--rounds x: not a whole number"},
      {{"--sprt", "elo0=0"}, "elo0=E0 and elo1=E1 are both needed"},
      {{"--sprt", "elo0=5", "elo1=0"}, "elo1 must be above elo0"},
      {{"--sprt", "elo0=0", "elo1=5", "alpha=0.7"}, "alpha and beta"},
      {{"--sprt", "elo0=nan", "elo1=5"}, "not a finite number"},
      {{"--sprt", "depth=3"}, "expected elo0=E0"},
      {{"--bogus"}, "--bogus: unknown option"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"--replay", ""}, "an empty path"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> arguments = c.arguments;
    // Two programs follow the words under test, so that the refusal comes from the option and not
    // from a missing program. They also end the words of --sprt: "elo0=0" is followed by "./a",
    // which leaves elo1 unset.
    arguments.insert(arguments.end(), {"./a", "./b"});
    HostOptions options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(arguments, &options, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The refusal must stay on one line, whatever the value was.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  // These three depend on how many programs there are or on what comes last, so they cannot use
  // the loop's added "./a" and "./b".
  HostOptions options;
  std::string error;
  EXPECT_FALSE(
      ParseCommandLine({"--sprt", "elo0=0", "elo1=5", "./a", "./b", "./c"}, &options, &error));
  EXPECT_NE(error.find("needs exactly two programs"), std::string::npos) << error;
  EXPECT_FALSE(ParseCommandLine({"./a", "./b", "--name", "x"}, &options, &error));
  EXPECT_NE(error.find("no PROGRAM follows"), std::string::npos) << error;
  // One program is too few as well, so the message shows that the missing value is what gets
  // reported.
  EXPECT_FALSE(ParseCommandLine({"./a", "--size"}, &options, &error));
  EXPECT_NE(error.find("a value is needed"), std::string::npos) << error;
}

TEST(HostCommandLine, AcceptsLabelsSprtAndBothOptionForms) {
  std::string error;
  // The seed is 2^64 - 1, the largest accepted. It would not survive a pass through a signed
  // integer or a double. After "--" a word that starts with dashes is a program.
  HostOptions options = Parse({"--seed", "18446744073709551615", "--turn-time=0.25", "--name",
                               "mine", "./a", "--", "--odd-program"},
                              &error);
  EXPECT_TRUE(options.seedGiven);
  EXPECT_EQ(options.tournament.match.seed, 18446744073709551615ULL);
  EXPECT_DOUBLE_EQ(options.tournament.match.turnSeconds, 0.25);
  EXPECT_EQ(options.commands, (std::vector<std::string>{"./a", "--odd-program"}));
  // There is one label for each program, in order, and it is empty where no --name came before the
  // program.
  EXPECT_EQ(options.tournament.labels, (std::vector<std::string>{"mine", ""}));

  options = Parse({"--sprt", "elo0=0", "elo1=5", "beta=0.1", "./a", "./b"}, &error);
  EXPECT_TRUE(options.tournament.sprt.on);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.elo1, 5);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.alpha, 0.05);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.beta, 0.1);
  EXPECT_EQ(options.commands.size(), 2u);
  // The option's name ends at the first "=", so the value is "elo0=-2 elo1=3 alpha=0.1", which is
  // then split at its blanks.
  options = Parse({"--sprt=elo0=-2 elo1=3 alpha=0.1", "./a", "./b"}, &error);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.elo0, -2);
  EXPECT_DOUBLE_EQ(options.tournament.sprt.alpha, 0.1);
  // Parse fills a new HostOptions on each call, so the seed given in the first command line does
  // not linger here.
  EXPECT_FALSE(options.seedGiven);
}

TEST(HostCommandLine, DefaultsComeWithTheParse) {
  std::string error;
  const HostOptions options = Parse({"./a", "./b"}, &error);
  const MatchOptions& match = options.tournament.match;
  EXPECT_EQ(match.size, 21);
  EXPECT_EQ(match.rounds, 200);
  EXPECT_EQ(match.maxFaults, 3);
  EXPECT_DOUBLE_EQ(match.turnSeconds, 2);
  EXPECT_EQ(options.tournament.games, 1);
  EXPECT_EQ(options.sandbox.memoryBytes, 1ULL << 30);
  EXPECT_EQ(options.sandbox.scratchBytes, 64ULL << 20);
  // The help states the same defaults and ranges.
  const std::string help = HelpText();
  EXPECT_NE(help.find("board side, 2 to 101 (default 21)"), std::string::npos) << help;
  EXPECT_NE(help.find("16M to 1024G (default 1G; see docs/containment.md)"), std::string::npos)
      << help;
}

TEST(HostCommandLine, MergeAndCheckTakeValuesAsTheMainCommandDoes) {
  // --sprt's words in every spelling the main command takes, each giving elo0 -2, elo1 3.
  const std::vector<std::vector<std::string>> spellings = {
      {"--sprt", "elo0=-2", "elo1=3"},
      {"--sprt=elo0=-2", "elo1=3"},
      {"--sprt", "elo0=-2 elo1=3"},
      {"--sprt=elo0=-2 elo1=3"},
  };
  for (const std::vector<std::string>& words : spellings) {
    std::vector<std::string> merge = words;
    // The path has no SPRT name in front, so it must end the SPRT's words and be kept as the only
    // path, whichever spelling came before it.
    merge.push_back("r.jsonl");
    MergeOptions options;
    std::string error;
    ASSERT_TRUE(ParseMergeCommandLine(merge, &options, &error)) << words[0] << ": " << error;
    EXPECT_TRUE(options.sprt.on);
    EXPECT_DOUBLE_EQ(options.sprt.elo0, -2);
    EXPECT_DOUBLE_EQ(options.sprt.elo1, 3);
    EXPECT_EQ(options.paths, (std::vector<std::string>{"r.jsonl"}));
    std::vector<std::string> play = words;
    play.insert(play.end(), {"./a", "./b"});
    EXPECT_DOUBLE_EQ(Parse(play, &error).tournament.sprt.elo0, -2) << words[0];
  }
  // In the row with "--turn-time" and "./a" as two words, the option takes "./a" as its value and
  // refuses it as a number.
  struct {
    std::vector<std::string> arguments;
    double seconds;  // or -1: refused
  } checks[] = {
      {{"./a"}, 2},
      {{"--turn-time", "0.5", "./a"}, 0.5},
      {{"--turn-time=0.5", "--save=dir", "./a"}, 0.5},
      {{"--turn-time=0", "./a"}, -1},
      {{"--turn-time", "./a"}, -1},
      {{"--sandbox=yes", "./a"}, -1},
  };
  for (const auto& c : checks) {
    CheckCommandLine options;
    std::string error;
    const bool parsed = ParseCheckCommandLine(c.arguments, &options, &error);
    // No accepted turn time is negative, so the sign of `seconds` alone says whether the parse
    // should succeed.
    EXPECT_EQ(parsed, c.seconds >= 0) << c.arguments[0] << ": " << error;
    if (!parsed) continue;
    EXPECT_DOUBLE_EQ(options.check.turnSeconds, c.seconds);
    EXPECT_EQ(options.command, "./a");
    EXPECT_EQ(options.sandbox.memoryBytes, 1ULL << 30);
  }
}

}  // namespace
}  // namespace morvak::host
