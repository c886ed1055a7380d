// The starter bots in starters/, each started through its `run` as a bot
// author starts it: morvak_host check, a short match against a program that
// passes every turn (which it must win, every game), one against
// player_simple (where it must score 0.6 or more, without a fault),
// and a copy in a folder of its own, renamed, built by its own `run`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  std::string source;   // the one source file, beside `run`
  std::string name;     // what it answers the handshake
  std::string broken;   // what its compiler says of a syntax error
};

std::ostream& operator<<(std::ostream& out, const Starter& starter) {
  return out << starter.language;
}

const std::vector<Starter>& Starters() {
  static const std::vector<Starter> starters = {
      {"python", STARTER_MISSING_PYTHON, "bot.py", "python starter", "SyntaxError"},
      {"javascript", STARTER_MISSING_JAVASCRIPT, "bot.js", "javascript starter", "SyntaxError"},
      {"java", STARTER_MISSING_JAVA, "Bot.java", "java starter", "error:"},
      {"rust", STARTER_MISSING_RUST, "bot.rs", "rust starter", "error"},
      {"cpp", STARTER_MISSING_CPP, "bot.cpp", "c++ starter", "error:"},
  };
  return starters;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The turn time every game and check here gives: what these tests look at is
// what a starter plays, not how fast a loaded machine starts its runtime (a
// check warns of a turn that takes half of it).
constexpr const char* kTurnSeconds = "60";

RunResult Host(std::vector<std::string> arguments) {
  const bool check = !arguments.empty() && arguments[0] == "check";
  arguments.insert(arguments.begin() + (check ? 1 : 0), {"--turn-time", kTurnSeconds});
  RunOptions options;
  options.arguments = std::move(arguments);
  options.timeoutSeconds = 600;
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

  void TearDown() override {
    if (!copy_.empty()) fs::remove_all(copy_);
    if (!Staged().empty()) fs::remove_all(Staged());
  }

  // The starter's folder as the test build made it, with its bot built by its
  // own `run`; a copy of it where a seat's user could not reach it.
  static fs::path Built() {
    const fs::path built = fs::path(BUILT_STARTERS_DIR) / GetParam().language;
    const fs::path reachable = SeatReachable(built.parent_path()) / GetParam().language;
    if (reachable == built) return built;
    if (Staged().empty()) {
      Staged() = reachable.string() + "-" + std::to_string(getpid());
      CopyFolder(built, Staged());
    }
    return Staged();
  }

  // The copy Built() made for this test, if it made one.
  static fs::path& Staged() {
    static fs::path staged;
    return staged;
  }

  // The PROGRAM that starts the starter, as given to the host.
  static std::string Program() {
    static const std::string program = Quoted((Built() / "run").string());
    return program;
  }

  static fs::path Scratch(const std::string& name) {
    return FreshScratch(SCRATCH_DIR, GetParam().language + "-" + name);
  }

  // A copy of the starter's source folder as an author makes one: in a
  // folder of its own outside the checkout, nothing built yet.
  fs::path CopyOutside() {
    char name[] = "/tmp/morvak-copy-XXXXXX";
    if (mkdtemp(name) == nullptr) return {};
    copy_ = name;
    fs::permissions(copy_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::others_read);
    const fs::path bot = copy_ / "mybot";
    fs::copy(fs::path(STARTERS_DIR) / GetParam().language, bot, fs::copy_options::recursive);
    return bot;
  }

  // The source of the bot in `folder` with `from` replaced by `to`, once.
  static void Edit(const fs::path& folder, const std::string& from, const std::string& to) {
    const fs::path source = folder / GetParam().source;
    std::string text = ReadFile(source);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(source, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  fs::path copy_;
};

TEST_P(StarterTest, PassesTheHostsCheckWithoutAWarning) {
  RunResult run = Host({"check", Program()});
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("0 warn, 0 FAIL"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("name \"" + GetParam().name + "\""), std::string::npos) << run.output;
}

// Copied, renamed and built where the checkout is out of sight, it is a bot of
// its own: its new name, from its own folder's build, in a check and a game.
TEST_P(StarterTest, ACopyElsewhereRenamedIsABotOfItsOwn) {
  const fs::path bot = CopyOutside();
  ASSERT_FALSE(bot.empty());
  Edit(bot, GetParam().name, "renamed bot");
  RunOptions options;
  options.arguments = {"--build"};
  options.timeoutSeconds = 120;
  RunResult built = RunProgram((bot / "run").string(), options);
  ASSERT_EQ(built.status, 0) << built.errors;
  EXPECT_EQ(built.output, "");
  RunResult check = Host({"check", Quoted((bot / "run").string())});
  EXPECT_EQ(check.status, 0) << check.output << check.errors;
  EXPECT_NE(check.output.find(" 0 FAIL"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("name \"renamed bot\""), std::string::npos) << check.output;
  RunResult game = Host({"--size", "11", "--rounds", "10", "--replay", (bot / "game.json").string(),
                         Quoted((bot / "run").string()), PLAYER_SIMPLE});
  EXPECT_EQ(game.status, 0) << game.output << game.errors;
  const json replay = json::parse(ReadFile(bot / "game.json"));
  EXPECT_EQ(replay["seats"][0]["name"], "renamed bot");
}

// A syntax error stops the build with the compiler's own words and a status
// that is not 0, whether the build is asked for or needed by a turn.
TEST_P(StarterTest, ASyntaxErrorShowsTheCompilersMessage) {
  const fs::path bot = CopyOutside();
  ASSERT_FALSE(bot.empty());
  Edit(bot, GetParam().name, "renamed bot");
  std::ofstream(bot / GetParam().source, std::ios::app) << "\n)(}{ this is not code\n";
  for (const char* argument : {"--build", ""}) {
    RunOptions options;
    if (*argument != '\0') options.arguments = {argument};
    options.timeoutSeconds = 120;
    RunResult built = RunProgram((bot / "run").string(), options);
    EXPECT_NE(built.status, 0) << argument;
    EXPECT_EQ(built.output, "") << argument;
    EXPECT_NE(built.errors.find(GetParam().broken), std::string::npos) << built.errors;
    EXPECT_NE(built.errors.find(GetParam().source), std::string::npos) << built.errors;
  }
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

// Against player_simple, from both seats of ten starts on the default board,
// it scores at least 0.6 (a win 1, a shared first rank 1/2), without a fault.
TEST_P(StarterTest, BeatsPlayerSimpleWithoutAFault) {
  const fs::path results = Scratch("simple") / "results.jsonl";
  RunResult run = Host(
      {"--games", "20", "--seed", "1", "--results", results.string(), Program(), PLAYER_SIMPLE});
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::vector<json> games = Games(results);
  ASSERT_EQ(games.size(), 20u) << run.output;
  double points = 0;
  for (const json& game : games) {
    int starter = 0, simple = 0;
    for (const json& seat : game["seats"]) {
      EXPECT_EQ(Faults(seat), 0) << game.dump();
      EXPECT_NE(seat["end"], "absent") << game.dump();
      (seat["program"] == 0 ? starter : simple) = seat["rank"].get<int>();
    }
    points += starter < simple ? 1 : starter == simple ? 0.5 : 0;
  }
  EXPECT_GE(points / 20, 0.6) << run.output;
}

// A broken turn is refused, not guessed at: no move, a non-zero status, and
// the reason on standard error.
TEST_P(StarterTest, RefusesABrokenTurnWithAReason) {
  const std::string run = (Built() / "run").string();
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
