// Programs that misbehave every way, each a fault and never a hang, and the
// standings that name it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

// A game of a misbehaving bot against player_simple; the bot's turns, as the
// replay records them.
struct BotGame {
  RunResult run;
  json replay;
  double seconds;
  std::vector<json> botTurns;
};

BotGame PlayBot(const std::string& mode, const std::string& name,
                std::vector<std::string> extra = {}) {
  fs::path folder = Scratch("bot_" + name);
  std::vector<std::string> arguments = {
      "--seed", "2",           "--size", "9",        "--rounds",
      "4",      "--turn-time", "1",      "--replay", (folder / "r.json").string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(mode);
  arguments.push_back(PLAYER_SIMPLE);
  BotGame game;
  auto start = std::chrono::steady_clock::now();
  game.run = Host(arguments, 60);
  game.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string text = ReadFile(folder / "r.json");
  if (!text.empty()) game.replay = json::parse(text);
  if (game.replay.contains("turns")) {
    for (const json& turn : game.replay["turns"]) {
      if (turn["seat"] == 0) game.botTurns.push_back(turn);
    }
  }
  return game;
}

TEST(HostRobustness, EveryMisbehaviourIsAFaultNeverAHang) {
  struct {
    const char* mode;
    std::string fault;  // the kind of each of the bot's faults, "" for none
  } cases[] = {
      {"hang", "time limit"},
      {"sleep", "time limit"},
      {"crash", "crash (signal 11)"},
      {"exit1", "exit status 1"},
      {"garbage", "malformed line"},
      {"illegal", "illegal move: not next to a connected cell"},
      {"flood", "output limit"},
      {"close-stdin", ""},
      {"no-read", ""},
      {"pass", ""},
  };
  for (const auto& c : cases) {
    BotGame game = PlayBot(Bot(c.mode), c.mode);
    ASSERT_FALSE(game.run.timedOut) << c.mode;
    ASSERT_EQ(game.run.status, 0) << c.mode << "\n" << game.run.errors;
    ASSERT_FALSE(game.botTurns.empty()) << c.mode;
    EXPECT_EQ(game.replay["seats"][0]["name"], std::string("bot ") + c.mode);
    for (const json& turn : game.botTurns) {
      EXPECT_TRUE(turn["moves"].empty()) << c.mode;
      if (c.fault.empty()) {
        EXPECT_TRUE(turn["fault"].is_null()) << c.mode << turn.dump();
      } else {
        EXPECT_EQ(turn["fault"]["kind"], c.fault) << c.mode;
      }
    }
    if (!c.fault.empty()) {
      // Three faults, then the seat is out and plays no more.
      EXPECT_EQ(game.botTurns.size(), 3u) << c.mode;
      EXPECT_NE(game.run.output.find("3 faults"), std::string::npos) << game.run.output;
    }
  }
}

// A fault's standings row names its turn and its line, made harmless for the
// terminal; that turn of the replay is the fault, and `turn` gives its input.
TEST(HostFaults, TheStandingsNameAFaultsLineAndTurn) {
  const struct {
    const char* mode;
    std::vector<std::string> extra;
    std::string status;  // the status column, from the seat's name on
  } cases[] = {
      {"illegal",
       {"--max-faults", "5"},
       "out in round 4: base taken; 4 faults, the last in turn 7: illegal move: not next to a "
       "connected cell: \"0 0 3\""},
      {"garbage",
       {},
       "out in round 3: 3 faults, the last in turn 5: malformed line: \"?? garbage ?\""},
  };
  for (const auto& c : cases) {
    BotGame game = PlayBot(Bot(c.mode), std::string("standings_") + c.mode, c.extra);
    ASSERT_EQ(game.run.status, 0) << game.run.errors;
    // Round R's turn of seat 0 is turn 2R - 1: two seats a round.
    EXPECT_NE(game.run.output.find("bot " + std::string(c.mode) + " "), std::string::npos);
    EXPECT_NE(game.run.output.find(c.status + "\n"), std::string::npos) << game.run.output;
    const std::size_t turn = std::stoul(c.status.substr(c.status.find("turn ") + 5));
    ASSERT_LE(turn, game.replay["turns"].size());
    const json& faulted = game.replay["turns"][turn - 1];
    EXPECT_EQ(faulted["seat"], 0);
    EXPECT_FALSE(faulted["fault"].is_null());
    const fs::path replay =
        fs::path(SeatReachable(SCRATCH_DIR)) / ("bot_standings_" + std::string(c.mode)) / "r.json";
    EXPECT_NE(game.run.output.find("a fault's turn: morvak_host turn " + replay.string() + " N"),
              std::string::npos)
        << game.run.output;
    RunResult input = Host({"turn", replay.string(), std::to_string(turn)});
    const std::string head = "0\r\n9\r\nround " + std::to_string((turn + 1) / 2) + " of 4 ";
    EXPECT_EQ(input.output.substr(0, head.size()), head) << input.output;
  }
  // Without a replay, how to keep one.
  RunResult run =
      Host({"--seed", "2", "--size", "9", "--rounds", "2", Bot("illegal"), PLAYER_SIMPLE});
  EXPECT_NE(run.output.find("a fault's turn: --replay FILE keeps the game (in a tournament, "
                            "--replay-when faults), and morvak_host turn FILE N prints turn N's "
                            "input\n"),
            std::string::npos)
      << run.output;
}

TEST(HostRanking, ASeatFaultedOutWhileAheadRanksBelowOneStillIn) {
  // The bot takes five cells a round for two rounds, then answers off the
  // board; the passer takes nothing and stays in.
  fs::path folder = Scratch("ahead");
  RunResult run = Host({"--seed", "2", "--size", "9", "--rounds", "8", "--replay",
                        (folder / "r.json").string(), Bot("ahead-then-illegal 2"), Bot("pass")});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("1     1     bot pass"), std::string::npos) << run.output;
  json replay = json::parse(ReadFile(folder / "r.json"));
  const json& standings = replay["standings"];
  ASSERT_EQ(standings.size(), 2u);
  EXPECT_EQ(standings[0]["status"],
            "out in round 5: 3 faults, the last: illegal move: off the board");
  EXPECT_GT(standings[0]["cells"].get<int>(), standings[1]["cells"].get<int>());
  EXPECT_EQ(standings[0]["rank"], 2);
  EXPECT_EQ(standings[1]["rank"], 1);
  EXPECT_EQ(standings[1]["status"], "in");
}

TEST(HostRobustness, TimeLimitIsKeptPerTurn) {
  BotGame game = PlayBot(Bot("sleep"), "sleep_timing");
  ASSERT_EQ(game.botTurns.size(), 3u);
  // Three turns of 1 s and a handshake: nowhere near the bot's 30 s sleeps.
  EXPECT_LT(game.seconds, 10);
}

TEST(HostRobustness, FailedHandshakeTakesNoPart) {
  for (const char* mode : {"silent-handshake", "hang-handshake"}) {
    BotGame game = PlayBot(Bot(mode), mode);
    ASSERT_EQ(game.run.status, 0) << mode;
    EXPECT_TRUE(game.botTurns.empty()) << mode;
    EXPECT_NE(game.run.output.find("no handshake"), std::string::npos) << game.run.output;
    EXPECT_TRUE(game.replay["seats"][0].contains("handshakeFault"));
  }
}

TEST(HostRobustness, NamesCannotDriveTheTerminal) {
  BotGame game = PlayBot(Bot("escape-name"), "escape_name");
  ASSERT_EQ(game.run.status, 0);
  std::string name = game.replay["seats"][0]["name"];
  EXPECT_EQ(name, "?[2J?]0;owned?bot?name" + std::string(64 - 22, 'x'));
  EXPECT_EQ(game.run.output.find('\x1b'), std::string::npos);
  EXPECT_NE(game.run.output.find(name), std::string::npos);
}

TEST(HostRobustness, StandardErrorIsDrainedAndKept) {
  fs::path folder = Scratch("stderr_dir");
  BotGame game = PlayBot(Bot("stderr"), "stderr", {"--stderr", folder.string()});
  ASSERT_EQ(game.run.status, 0);
  ASSERT_FALSE(game.botTurns.empty());
  for (const json& turn : game.botTurns) EXPECT_TRUE(turn["fault"].is_null());
  std::string kept = ReadFile(folder / "s0.txt");
  EXPECT_NE(kept.find("== round 1 ==\n"), std::string::npos);
  EXPECT_GT(kept.size(), 60000u);
  EXPECT_TRUE(ReadFile(folder / "s1.txt").empty());  // player_simple writes nothing there
}

TEST(HostRobustness, ChildrenLeftRunningAreKilled) {
  fs::path folder = Scratch("fork");
  // As root the bot runs as a user of its own, which may write only where others may.
  fs::permissions(folder, fs::perms::all);
  fs::path pids = folder / "pids.txt";
  BotGame game = PlayBot(Bot("fork " + pids.string()), "fork");
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  EXPECT_LT(game.seconds, 20);  // not the 60 s the grandchildren would keep the pipes
  // The children carry the path in their command line: none may be left.
  EXPECT_TRUE(MarkedProcesses(pids.string()).empty());
  EXPECT_FALSE(ReadFile(pids).empty());
}

}  // namespace
}  // namespace morvak::testing
