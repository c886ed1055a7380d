// The starter bots in starters/, each started through its `run` as a bot
// author starts it: morvak_host check, a short match against a program that
// passes every turn (which it must win, every game), and one against
// player_simple (which it must play without a fault).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Starter {
  std::string language;
  std::string missing;  // why it cannot run here, or ""
  bool compiled;        // its run takes the build folder
};

std::ostream& operator<<(std::ostream& out, const Starter& starter) {
  return out << starter.language;
}

const std::vector<Starter>& Starters() {
  static const std::vector<Starter> starters = {
      {"python", STARTER_MISSING_PYTHON, false}, {"javascript", STARTER_MISSING_JAVASCRIPT, false},
      {"java", STARTER_MISSING_JAVA, true},      {"rust", STARTER_MISSING_RUST, true},
      {"cpp", STARTER_MISSING_CPP, true},
  };
  return starters;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

RunResult Host(std::vector<std::string> arguments) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.timeoutSeconds = 120;
  return RunProgram(MORVAK_HOST, options);
}

// The finished games of a results stream: its lines after the settings.
std::vector<json> Games(const fs::path& results) {
  std::vector<json> games;
  const std::string text = ReadFile(results);
  for (std::size_t at = text.find('\n') + 1, end; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1) {
    games.push_back(json::parse(text.substr(at, end - at)));
  }
  return games;
}

int Faults(const json& seat) {
  int faults = 0;
  for (const auto& [kind, count] : seat["faults"].items()) faults += count.get<int>();
  return faults;
}

class StarterTest : public ::testing::TestWithParam<Starter> {
 protected:
  void SetUp() override {
    const Starter& starter = GetParam();
    if (starter.missing.empty()) return;
    // CI installs every toolchain: there a missing one is a failure.
    if (std::getenv("CI") != nullptr && *std::getenv("CI") != '\0') {
      FAIL() << starter.language << " starter: " << starter.missing;
    }
    GTEST_SKIP() << starter.language << " starter skipped: " << starter.missing;
  }

  // The PROGRAM that starts the starter, as given to the host.
  static std::string Program() {
    const Starter& starter = GetParam();
    std::string run = Quoted(std::string(STARTERS_DIR) + "/" + starter.language + "/run");
    return starter.compiled ? run + " " + Quoted(BUILD_DIR) : run;
  }

  static fs::path Scratch(const std::string& name) {
    fs::path folder = fs::path(SCRATCH_DIR) / (GetParam().language + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }
};

TEST_P(StarterTest, PassesTheHostsCheckWithoutAWarning) {
  RunResult run = Host({"check", Program()});
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("0 warn, 0 FAIL"), std::string::npos) << run.output;
  const std::string language = GetParam().language == "cpp" ? "c++" : GetParam().language;
  EXPECT_NE(run.output.find("name \"" + language + " starter\""), std::string::npos) << run.output;
}

TEST_P(StarterTest, WinsEveryGameAgainstAProgramThatPasses) {
  const fs::path results = Scratch("passer") / "results.jsonl";
  RunResult run =
      Host({"--games", "4", "--size", "15", "--rounds", "40", "--seed", "1", "--results",
            results.string(), Program(), std::string(MISBEHAVING_BOT) + " pass"});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::vector<json> games = Games(results);
  EXPECT_EQ(games.size(), 4u) << run.output;
  for (const json& game : games) {
    for (const json& seat : game["seats"]) {
      const bool starter = seat["program"] == 0;
      EXPECT_EQ(seat["rank"], starter ? 1 : 2) << game.dump();
      EXPECT_EQ(Faults(seat), 0) << game.dump();
    }
  }
}

TEST_P(StarterTest, PlaysPlayerSimpleWithoutAFault) {
  const fs::path results = Scratch("simple") / "results.jsonl";
  RunResult run = Host({"--games", "2", "--size", "11", "--rounds", "15", "--seed", "2",
                        "--results", results.string(), Program(), PLAYER_SIMPLE});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::vector<json> games = Games(results);
  EXPECT_EQ(games.size(), 2u) << run.output;
  for (const json& game : games) {
    for (const json& seat : game["seats"]) {
      EXPECT_EQ(Faults(seat), 0) << game.dump();
      EXPECT_NE(seat["end"], "absent") << game.dump();
    }
  }
}

// A broken turn is refused, not guessed at: no move, a non-zero status, and
// the reason on standard error.
TEST_P(StarterTest, RefusesABrokenTurnWithAReason) {
  const Starter& starter = GetParam();
  const std::string run = std::string(STARTERS_DIR) + "/" + starter.language + "/run";
  const struct {
    const char* what;
    const char* input;
  } broken[] = {
      {"a row short of a cell",
       "0\r\n3\r\nround 1 of 9\r\nplayers 2\r\n"
       ". . N0\r\n. .\r\n. . N1\r\n"},
      {"a cell without an owner", "0\n3\nround 1 of 9\nplayers 2\n. . N0\n. X .\n. . N1\n"},
      {"the input ending inside the board", "1\r\n3\r\nround 1 of 9\r\nplayers 2\r\n. . N0\r\n"},
      {"a side beyond 101", "0\r\n102\r\nround 1 of 9\r\nplayers 2\r\n"},
      {"a player that is not a number", "one\r\n3\r\n"},
  };
  for (const auto& turn : broken) {
    RunOptions options;
    if (starter.compiled) options.arguments = {BUILD_DIR};
    options.input = turn.input;
    RunResult result = RunProgram(run, options);
    EXPECT_NE(result.status, 0) << turn.what;
    EXPECT_EQ(result.output, "") << turn.what;
    EXPECT_NE(result.errors, "") << turn.what;
  }
}

std::string LanguageOf(const ::testing::TestParamInfo<Starter>& param) {
  return param.param.language;
}

INSTANTIATE_TEST_SUITE_P(Languages, StarterTest, ::testing::ValuesIn(Starters()), LanguageOf);

}  // namespace
}  // namespace morvak::testing
