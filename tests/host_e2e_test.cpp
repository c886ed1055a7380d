// morvak_host run as its users run it: games between the players, replays and
// frames, tournaments, bad arguments, and programs that misbehave every way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fresh folder for one test's files, inside this build's tree so that two
// builds testing at once never share one.
fs::path Scratch(const std::string& name) {
  fs::path folder = fs::path(SCRATCH_DIR) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

RunResult Host(std::vector<std::string> arguments, double timeout = 60) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.timeoutSeconds = timeout;
  return RunProgram(MORVAK_HOST, options);
}

std::string Bot(const std::string& mode) { return std::string(MISBEHAVING_BOT) + " " + mode; }

TEST(HostGame, PlayersPlayAWholeGame) {
  fs::path folder = Scratch("game");
  RunResult run =
      Host({"--seed", "5", "--replay", (folder / "r.json").string(), PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("morvak simple"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("morvak random"), std::string::npos);
  json replay = json::parse(ReadFile(folder / "r.json"));
  EXPECT_EQ(replay["size"], 21);
  EXPECT_EQ(replay["seed"], 5);
  EXPECT_EQ(replay["seats"][1]["name"], "morvak random");
  ASSERT_FALSE(replay["turns"].empty());
  for (const json& turn : replay["turns"]) {
    EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
    EXPECT_EQ(turn["board"].size(), 21u);
  }
  // The last board of the replay is the one printed.
  std::string lastBoard;
  for (const json& row : replay["turns"].back()["board"])
    lastBoard += row.get<std::string>() + "\n";
  EXPECT_NE(run.output.find(lastBoard), std::string::npos);
}

TEST(HostGame, SameSeedSameReplayAndFramesReplayTheMoves) {
  fs::path folder = Scratch("replay");
  std::vector<std::string> replays;
  for (int run = 0; run < 2; ++run) {
    const std::string number = std::to_string(run);
    fs::path replay = folder / "r";
    replay += number + ".json";
    fs::path frames = folder / "frames";
    frames += number;
    RunResult result =
        Host({"--seed", "11", "--size", "15", "--rounds", "40", "--replay", replay.string(),
              "--frames", frames.string(), PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE});
    ASSERT_EQ(result.status, 0) << result.errors;
    replays.push_back(ReadFile(replay));
  }
  EXPECT_EQ(replays[0], replays[1]);

  // Every frame, fed to the player by hand, gives the moves the replay recorded.
  json replay = json::parse(replays[0]);
  int checked = 0;
  for (const json& turn : replay["turns"]) {
    char name[32];
    std::snprintf(name, sizeof name, "r%04d-s%d.txt", turn["round"].get<int>(),
                  turn["seat"].get<int>());
    RunOptions options;
    options.input = ReadFile(folder / "frames0" / name);
    ASSERT_FALSE(options.input.empty()) << name;
    RunResult player = RunProgram(PLAYER_SIMPLE, options);
    std::string expected;
    for (const json& move : turn["moves"]) {
      expected += std::to_string(move[0].get<int>()) + " " + std::to_string(move[1].get<int>()) +
                  " " + std::to_string(move[2].get<int>()) + "\r\n";
    }
    EXPECT_EQ(player.output, expected) << name;
    ++checked;
  }
  EXPECT_GT(checked, 30);
}

TEST(HostTournament, PlaysEveryStartFromEverySeat) {
  fs::path folder = Scratch("tournament");
  RunResult run = Host({"--games", "5", "--jobs", "3", "--size", "11", "--rounds", "30", "--seed",
                        "3", "--replay", (folder / "t.json").string(), "--results",
                        (folder / "results.jsonl").string(), PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("6 games in 3 sets of 2"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("(5 asked, rounded up to whole sets)"), std::string::npos);
  EXPECT_NE(run.output.find("\nmorvak simple      6"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("morvak simple against morvak random:"), std::string::npos);
  EXPECT_NE(run.output.find("Elo "), std::string::npos);
  for (int game = 1; game <= 6; ++game) {
    char name[32];
    std::snprintf(name, sizeof name, "t-g%04d.json", game);
    json replay = json::parse(ReadFile(folder / name));
    // The two games of a set share their seed, and so their start, with the seats swapped.
    EXPECT_EQ(replay["seed"], 3 + (game - 1) / 2);
    EXPECT_EQ(replay["seats"][0]["name"], game % 2 ? "morvak simple" : "morvak random");
  }
  // One line a finished game, in any order, each a whole JSON document.
  std::string lines = ReadFile(folder / "results.jsonl");
  std::set<int> games;
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    json line = json::parse(lines.substr(at, end - at));
    games.insert(line["game"].get<int>());
    EXPECT_EQ(line["set"], (line["game"].get<int>() + 1) / 2);
    ASSERT_EQ(line["seats"].size(), 2u);
    for (const json& seat : line["seats"]) {
      EXPECT_TRUE(seat["label"] == "morvak simple" || seat["label"] == "morvak random");
      EXPECT_TRUE(seat.contains("faults") && seat.contains("rank") && seat.contains("end"));
    }
  }
  EXPECT_EQ(games, (std::set<int>{1, 2, 3, 4, 5, 6}));
}

TEST(HostTournament, ThreeProgramsGetThePairTableAndRatings) {
  RunResult run = Host({"--games", "3", "--size", "11", "--rounds", "20", "--seed", "1", "--name",
                        "first", PLAYER_SIMPLE, PLAYER_RANDOM, PLAYER_SIMPLE});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("score against  first  morvak random  morvak simple"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\nfirst "), std::string::npos);
  EXPECT_NE(run.output.find("anchor"), std::string::npos);
}

TEST(HostArguments, RefusedBeforeAnyGame) {
  fs::path folder = Scratch("arguments");
  fs::create_directories(folder / "dir");
  std::ofstream(folder / "plain.txt") << "not a program\n";
  fs::permissions(folder / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
  struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{PLAYER_SIMPLE}, "between 2 and 10 programs"},
      {{"--size", "102", PLAYER_SIMPLE, PLAYER_RANDOM}, "--size"},
      {{"--size", "1", PLAYER_SIMPLE, PLAYER_RANDOM}, "--size"},
      {{"--rounds", "x", PLAYER_SIMPLE, PLAYER_RANDOM}, "--rounds"},
      {{"--bogus", PLAYER_SIMPLE, PLAYER_RANDOM}, "--bogus"},
      {{(folder / "missing").string(), PLAYER_RANDOM}, "no such file"},
      {{(folder / "dir").string(), PLAYER_RANDOM}, "not an executable file"},
      {{(folder / "plain.txt").string(), PLAYER_RANDOM}, "not an executable file"},
      {{"no-such-program-anywhere", PLAYER_RANDOM}, "not found on PATH"},
      {{std::string(PLAYER_SIMPLE) + " 'unfinished", PLAYER_RANDOM}, "unfinished"},
      {{"--replay", (folder / "nodir" / "r.json").string(), PLAYER_SIMPLE, PLAYER_RANDOM},
       "cannot write"},
      {{"--frames", (folder / "nodir" / "frames").string(), PLAYER_SIMPLE, PLAYER_RANDOM},
       "--frames"},
      {{"--size", "2", PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE},
       "no room for 5 seats"},
      {{"--turn-time", "nan", PLAYER_SIMPLE, PLAYER_RANDOM},
       "--turn-time nan: not a finite number"},
      {{"--seed", "-1", PLAYER_SIMPLE, PLAYER_RANDOM}, "--seed -1: not a whole number"},
      {{"--size", "21.5", PLAYER_SIMPLE, PLAYER_RANDOM}, "--size 21.5: not a whole number"},
      {{"--html", (folder / "nodir" / "g.html").string(), PLAYER_SIMPLE, PLAYER_RANDOM}, "--html"},
      {{"--html", (folder / "dir").string(), PLAYER_SIMPLE, PLAYER_RANDOM}, "a folder"},
      {{"--games", "4", "--replay", (folder / "nodir" / "r.json").string(), PLAYER_SIMPLE,
        PLAYER_RANDOM},
       "r-g0001.json"},
      {{"--results", (folder / "nodir" / "r.jsonl").string(), PLAYER_SIMPLE, PLAYER_RANDOM},
       "--results"},
      {{"--stderr", (folder / "nodir" / "err").string(), PLAYER_SIMPLE, PLAYER_RANDOM}, "--stderr"},
      {{"--frames", (folder / "plain.txt").string(), PLAYER_SIMPLE, PLAYER_RANDOM}, "not a folder"},
  };
  for (const auto& c : cases) {
    RunResult run = Host(c.arguments);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.output, "") << c.message;
    EXPECT_EQ(run.errors.rfind("morvak_host: ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  }
}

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

TEST(HostTournament, SprtStopsEarlyWithItsVerdict) {
  fs::path folder = Scratch("sprt");
  RunResult run = Host({"--games", "400", "--size", "9", "--rounds", "10", "--seed", "1",
                        "--results", (folder / "r.jsonl").string(), "--sprt", "elo0=0", "elo1=50",
                        PLAYER_RANDOM, Bot("pass")});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("H1 accepted"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("LLR "), std::string::npos);
  std::string lines = ReadFile(folder / "r.jsonl");
  long games = std::count(lines.begin(), lines.end(), '\n');
  EXPECT_LT(games, 100) << run.output;  // far from the 400 it may play
  EXPECT_NE(run.output.find(std::to_string(games) + " games in"), std::string::npos);
}

TEST(HostTournament, InterruptPrintsTheFinishedGamesAndExits130) {
  fs::path folder = Scratch("interrupt");
  RunOptions options;
  options.arguments = {"--games",     "200",        "--jobs",    "2",
                       "--size",      "7",          "--rounds",  "3",
                       "--turn-time", "0.2",        "--results", (folder / "r.jsonl").string(),
                       Bot("sleep"),  PLAYER_SIMPLE};
  options.interruptAfterSeconds = 2;
  options.timeoutSeconds = 30;
  auto start = std::chrono::steady_clock::now();
  RunResult run = RunProgram(MORVAK_HOST, options);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.status, 130) << run.errors;
  EXPECT_LT(seconds, 5);
  std::string lines = ReadFile(folder / "r.jsonl");
  long games = std::count(lines.begin(), lines.end(), '\n');
  EXPECT_GT(games, 0);
  EXPECT_NE(run.output.find("interrupted after " + std::to_string(games) + " games"),
            std::string::npos)
      << run.output;
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_NO_THROW(json::parse(lines.substr(at, end - at)));
  }
  EXPECT_NE(run.output.find("bot sleep"), std::string::npos);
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
