// morvak_host check: the players pass, each misbehaviour fails its checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/host_test_support.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The verdict of each check in `morvak_host check`'s report, by name.
std::map<std::string, std::string> Verdicts(const std::string& report) {
  std::map<std::string, std::string> verdicts;
  for (std::size_t at = report.find('\n') + 1, end;
       (end = report.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
    const std::string line = report.substr(at, end - at);
    const std::size_t gap = line.find("  ");
    const std::size_t verdict = line.find_first_not_of(' ', gap);
    verdicts[line.substr(0, gap)] = line.substr(verdict, line.find(' ', verdict) - verdict);
  }
  return verdicts;
}

TEST(HostCheck, PassesThePlayersAndFailsEachMisbehaviourOnItsChecks) {
  const std::vector<std::string> handshakes = {"handshake: empty input",
                                               "handshake: blanks and empty lines",
                                               "handshake: blanks, then Ctrl-Z"};
  const std::vector<std::string> turns = {"turn: CR LF rows",
                                          "turn: bare-LF rows",
                                          "turn: standard input kept open",
                                          "turn: mid-game, side 21",
                                          "turn: side 1",
                                          "turn: side 2, player 1",
                                          "turn: ten players, player 0",
                                          "turn: ten players, player 9",
                                          "turn: side 101, ten players",
                                          "turn: nothing allowed"};
  const std::vector<std::string> withMoves = {"turn: CR LF rows",
                                              "turn: bare-LF rows",
                                              "turn: standard input kept open",
                                              "turn: mid-game, side 21",
                                              "turn: side 2, player 1",
                                              "turn: ten players, player 0",
                                              "turn: ten players, player 9",
                                              "turn: side 101, ten players"};
  // The boards with six or more empty cells to take.
  const std::vector<std::string> roomy = {"turn: mid-game, side 21", "turn: ten players, player 0",
                                          "turn: ten players, player 9",
                                          "turn: side 101, ten players"};
  const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct {
    std::string program;
    std::vector<std::string> failing;
    std::vector<std::string> warning;
  } cases[] = {
      {PLAYER_SIMPLE, {}, {}},
      {PLAYER_RANDOM, {}, {}},
      // What a game takes from it, check warns about and never fails.
      {Bot("lf-only"), {}, joined(handshakes, withMoves)},
      {Bot("overspend"), roomy, {}},
      {Bot("own-cell"), turns, {}},
      // It answers blank input as a turn, and never at all.
      {Bot("hang"), joined({handshakes[1], handshakes[2], "slowest turn"}, turns), {}},
      // It reads to the end of its input, and passes.
      {Bot("pass"), {handshakes[1], handshakes[2]}, {"turn: standard input kept open"}},
  };
  fs::path folder = Scratch("check");
  for (const auto& c : cases) {
    RunResult run =
        Host({"check", "--turn-time", "0.5", "--save", (folder / "saved").string(), c.program});
    std::map<std::string, std::string> verdicts = Verdicts(run.output);
    ASSERT_EQ(verdicts.size(), handshakes.size() + turns.size() + 1) << run.output;
    for (const auto& [name, verdict] : verdicts) {
      const bool fails = std::count(c.failing.begin(), c.failing.end(), name) > 0;
      const bool warns = std::count(c.warning.begin(), c.warning.end(), name) > 0;
      EXPECT_EQ(verdict, fails   ? "FAIL"
                         : warns ? "warn"
                                 : "ok")
          << c.program << ": " << name << "\n"
          << run.output;
    }
    EXPECT_EQ(run.status, c.failing.empty() ? 0 : 1) << c.program << "\n" << run.output;
  }
  // Each check's input, to play again by hand.
  EXPECT_EQ(ReadFile(folder / "saved" / "01-handshake-empty-input.txt"), "");
  EXPECT_NE(
      ReadFile(folder / "saved" / "12-turn-side-101-ten-players.txt").find("\r\nplayers 10 bases "),
      std::string::npos);
}

// A program that exits at once, without reading its input, fails the check;
// the host's writes to it never end the host, started as a shell starts it,
// with SIGPIPE's default (these tests ignore it). A race: tried a few times.
TEST(HostCheck, AProgramThatExitsWithoutReadingFailsWithoutEndingTheHost) {
  for (int i = 0; i < 10; ++i) {
    RunOptions options;
    options.arguments = {"--default-signal=PIPE", MORVAK_HOST, "check",
                         "--turn-time",           "0.5",       "/bin/true"};
    options.timeoutSeconds = 60;
    RunResult run = RunProgram("/usr/bin/env", options);
    ASSERT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("FAIL    "), std::string::npos) << run.output;
  }
}

// Each row is printed as soon as its check is decided: what the first turn's
// run finds printed is the head and the three handshakes' rows.
TEST(HostCheck, PrintsEachRowAsItIsDecided) {
  const fs::path folder = Scratch("check_rows");
  fs::permissions(folder, fs::perms::all);  // a seat's user of its own counts its runs here
  const fs::path bot = folder / "bot.sh";
  std::ofstream(bot) << "#!/bin/sh\n"
                        "echo run >> '"
                     << (folder / "runs").string()
                     << "'\n"
                        "[ \"$(wc -l < '"
                     << (folder / "runs").string()
                     << "')\" -eq 4 ] && "
                        "cp '"
                     << (folder / "out").string() << "' '" << (folder / "seen").string()
                     << "'\n"
                        "printf 'counting bot\\r\\n'\n";
  fs::permissions(bot, fs::perms::all);
  RunOptions options;
  options.arguments = {"-c", "exec '" + std::string(MORVAK_HOST) + "' check '" + bot.string() +
                                 "' > '" + (folder / "out").string() + "'"};
  options.timeoutSeconds = 60;
  RunResult run = RunProgram("/bin/sh", options);
  EXPECT_EQ(run.status, 1) << run.errors;
  const std::string seen = ReadFile(folder / "seen"), out = ReadFile(folder / "out");
  std::size_t rows = 0;
  for (char c : seen) rows += c == '\n';
  EXPECT_EQ(rows, 4u) << seen;
  EXPECT_EQ(seen.substr(0, 5), "check") << seen;
  EXPECT_NE(seen.find("handshake: blanks, then Ctrl-Z"), std::string::npos) << seen;
  // What came before, byte for byte, is where the whole report starts.
  EXPECT_EQ(out.substr(0, seen.size()), seen);
  EXPECT_NE(out.find("14 checks: "), std::string::npos) << out;
}

// check judges a program as a game does: a program that check passes, or only
// warns about, plays a game without a fault, and one that check fails faults
// in a game; and the report says what a bot author has to change.
TEST(HostCheck, JudgesAsAGameDoes) {
  struct {
    std::string mode;
    bool faultsInAGame;
    std::vector<std::string> said;  // in check's report
  } cases[] = {
      {"lf-only", false, {"lines ending in a bare LF (the host takes them"}},
      {"loose-lines", false, {"blank lines, a last line without CR LF"}},
      {"chatty", false, {"standard error: \"chatty: player 0"}},
      {"debug-stdout",
       true,
       {"not a move line: \"debug: read 21 rows\"", "standard error is the place for messages",
        "1 more line after the name"}},
      // The line that says what went wrong is the last of standard error.
      {"traceback",
       true,
       {"exit status 1; standard error: \"IndexError: list index out of range\"",
        "\n  Traceback (most recent call last):\n    File \"bot.py\", line 40",
        "      side = int(lines[1])\n  IndexError: list index out of range\n"}},
      {"sleep", true, {"12 of 13 runs out of time, the 500.0 ms limit; the rest within"}},
  };
  fs::path folder = Scratch("check_as_game");
  for (const auto& c : cases) {
    RunResult check = Host({"check", "--turn-time", "0.5", Bot(c.mode)});
    EXPECT_EQ(check.status, c.faultsInAGame ? 1 : 0) << c.mode << "\n" << check.output;
    EXPECT_EQ(check.output.find("FAIL    ") != std::string::npos, c.faultsInAGame) << c.mode << "\n"
                                                                                   << check.output;
    for (const std::string& said : c.said) {
      EXPECT_NE(check.output.find(said), std::string::npos) << c.mode << ": " << said << "\n"
                                                            << check.output;
    }
    RunResult game = Host({"--seed", "1", "--size", "9", "--rounds", "4", "--turn-time", "0.5",
                           "--replay", (folder / "r.json").string(), Bot(c.mode), PLAYER_SIMPLE});
    ASSERT_EQ(game.status, 0) << c.mode << "\n" << game.errors;
    const json replay = json::parse(ReadFile(folder / "r.json"));
    EXPECT_EQ(replay["standings"][0]["faults"].get<int>() > 0, c.faultsInAGame) << c.mode << "\n"
                                                                                << game.output;
    // A crash's standings point to where its reason would be.
    EXPECT_EQ(
        game.output.find("--stderr DIR keeps each seat's standard error") != std::string::npos,
        c.mode == "traceback")
        << c.mode << "\n"
        << game.output;
  }
}

}  // namespace
}  // namespace morvak::testing
