// Hostile programs under --sandbox: a seat sees its program's folder and its
// own bounded folders only, reaches neither the host nor the other seat, and
// keeps to its memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/containment_support.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

extern char** environ;

namespace morvak::testing::containment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A sandboxed seat is shown its program's folder and nothing above it; a
// folder that is the host user's home, or holds the host's records, is
// refused before any game, in one line.
TEST(HostSandbox, ASeatSeesItsProgramsFolderAndNothingAbove) {
  REQUIRE_SANDBOX();
  const fs::path above = Scratch("above");
  const fs::path bot = above / "bot";
  fs::create_directories(bot);
  fs::permissions(bot, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(above / "above.txt") << "SECRET-ABOVE\n";
  std::ofstream(bot / "own.txt") << "own\n";
  // Its name: what it can read of its own folder and of the one above.
  std::ofstream(bot / "bot.sh") << "cat >/dev/null\n"
                                   "printf '%s %s\\r\\n' \"$(cat own.txt)\" "
                                   "\"$(cat ../above.txt 2>/dev/null || echo none)\"\n";
  json replay = PlayFrom(bot, {"sh bot.sh", "sh bot.sh"}, true);
  ASSERT_TRUE(replay.contains("seats"));
  EXPECT_EQ(replay["seats"][0]["name"], "own none");

  struct Refused {
    const char* name;
    std::string before;              // what the shell does first
    std::vector<std::string> extra;  // more of the host's words
    std::string says;
  };
  const Refused cases[] = {
      {"the home folder",
       "export HOME='" + bot.string() + "'; ",
       {},
       bot.string() + " is the home folder of the host's user: put the bot in a folder of its own"},
      {"above the home folder",
       "export HOME='" + (bot / "home").string() + "'; ",
       {},
       bot.string() +
           " holds the home folder of the host's user: put the bot in a folder of its own"},
      {"the records",
       "",
       {"--stderr", (bot / "err").string()},
       bot.string() + " holds the host's records (" + (bot / "err").string() +
           "), which the other seats' programs would see: put the bot in a folder of its own, "
           "or the records elsewhere"},
  };
  for (const Refused& refused : cases) {
    RunResult run;
    std::vector<std::string> commands = refused.extra;
    commands.insert(commands.end(), {"sh bot.sh", "sh bot.sh"});
    PlayFrom(bot, commands, true, &run, refused.before);
    EXPECT_EQ(run.status, 2) << refused.name;
    EXPECT_EQ(run.errors,
              "morvak_host: --sandbox shows a program its own folder, and " + refused.says + "\n")
        << refused.name;
  }
}

TEST(HostSandbox, NoSignalToTheHostNoReachIntoTheOtherSeat) {
  REQUIRE_SANDBOX();
  fs::path folder = Scratch("attack");
  Game game = Play(Bot("attack-host"), folder, true, {"--rounds", "6"});
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_TRUE(game.replay.contains("standings"));
  // player_simple never got the bot's "0 0 3": no fault, and it played on to the end.
  for (const json& turn : game.replay["turns"]) {
    if (turn["seat"] == 1) {
      EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
    }
  }
  EXPECT_EQ(game.replay["standings"][1]["status"], "in");
  EXPECT_EQ(game.run.output.find("0 0 3"), std::string::npos);  // nor the host's own output
}

TEST(HostSandbox, FilesOutsideTheWorkingFolderStayUntouched) {
  REQUIRE_SANDBOX();
  fs::path folder = Scratch("outside");
  Game game = Play(Bot("write-outside " + (folder / "escaped.txt").string()), folder, true);
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
}

TEST(HostSandbox, TheHostsEnvironmentStaysOutside) {
  REQUIRE_SANDBOX();
  fs::path folder = Scratch("environment");
  setenv("MORVAK_TEST_SECRET", "hunter2", 1);
  Game game = Play(Bot("environment MORVAK_TEST_SECRET"), folder, true);
  unsetenv("MORVAK_TEST_SECRET");
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_FALSE(game.botTurns.empty());
  EXPECT_EQ(game.botTurns[0]["fault"]["line"], "env (unset)");
  EXPECT_EQ(game.replay.dump().find("hunter2"), std::string::npos);
}

TEST(HostSandbox, MemoryBeyondTheLimitIsAFaultNotAHang) {
  REQUIRE_SANDBOX();
  fs::path folder = Scratch("memory");
  Game game = Play(Bot("memory 256"), folder, true, {"--memory", "64M"});
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_EQ(game.botTurns.size(), 3u);
  // Its allocation fails (a limit per process), or the seat's control group
  // ends it (a limit over all of the seat's processes).
  for (const json& turn : game.botTurns) {
    EXPECT_TRUE(turn["fault"]["kind"] == "exit status 3" ||
                turn["fault"]["kind"] == "crash (signal 9)")
        << turn.dump();
  }
  // The same program with room enough plays without a fault.
  Game roomy = Play(Bot("memory 16"), Scratch("memory_roomy"), true, {"--memory", "256M"});
  for (const json& turn : roomy.botTurns) EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
}

// Whether the host may hold a seat's memory in a control group here, as the
// kernel's files say: root, with cgroup v2's memory controller at the top or
// cgroup v1's memory hierarchy.
bool SeatGroupsHere() {
  if (geteuid() != 0) return false;
  if (fs::exists("/sys/fs/cgroup/memory/cgroup.procs")) return true;
  return ReadFile("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos &&
         ReadFile("/proc/self/cgroup").find("0::/\n") != std::string::npos;
}

TEST(HostSandbox, MemoryHoldsForAllOfASeatsProcessesTogether) {
  REQUIRE_SANDBOX();
  if (!SeatGroupsHere()) GTEST_SKIP() << "no control group for the host here: limits per process";
  // Three children of 100 MB each under 200 MB for the seat: one of them must
  // go, which the bot answers with exit status 3.
  Game game = Play(Bot("spread 3 100"), Scratch("spread"), true, {"--memory", "200M"});
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_FALSE(game.botTurns.empty());
  for (const json& turn : game.botTurns) EXPECT_EQ(turn["fault"]["kind"], "exit status 3");
  Game roomy = Play(Bot("spread 3 20"), Scratch("spread_roomy"), true, {"--memory", "200M"});
  for (const json& turn : roomy.botTurns) EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
}

TEST(HostSandbox, ASeatSeesItsOwnFoldersOnlyBoundedAndEmptiedBetweenGames) {
  REQUIRE_SANDBOX();
  fs::path folder = Scratch("private");
  // A file only its owner may read, outside the programs' folders (the bot's
  // folder holds the scratch folders).
  fs::path secrets = fs::path(SCRATCH_DIR).parent_path().parent_path() / "contain_secrets";
  fs::create_directories(secrets);
  std::ofstream(secrets / "secret.txt") << "hunter2\n";
  fs::permissions(secrets / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  // Each turn the bot reports what it finds of earlier turns and games, what
  // it can read, and how much of 100 MB fits in each of its folders, then
  // leaves a mark in each.
  RunOptions options;
  options.arguments = {"--games",
                       "2",
                       "--jobs",
                       "1",
                       "--seed",
                       "2",
                       "--size",
                       "9",
                       "--rounds",
                       "3",
                       "--sandbox",
                       "--replay",
                       (folder / "r.json").string(),
                       Bot("private file:" + (secrets / "secret.txt").string()),
                       Bot("private file:" + (secrets / "secret.txt").string())};
  RunResult run = RunProgram(MORVAK_HOST, options);
  ASSERT_EQ(run.status, 0) << run.errors;
  for (const char* name : {"r-g0001.json", "r-g0002.json"}) {
    json replay = json::parse(ReadFile(folder / name));
    std::vector<std::string> lines;
    for (const json& turn : replay["turns"]) {
      if (turn["fault"].contains("line")) lines.push_back(turn["fault"]["line"]);
    }
    ASSERT_FALSE(lines.empty()) << name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // Nothing of the other seat, the host's user or another game; its own
      // marks from its earlier turns of the game, where there were any.
      EXPECT_NE(line.find("secret:no"), std::string::npos) << line;
      EXPECT_NE(line.find("other:no"), std::string::npos) << line;
      EXPECT_NE(line.find("root:no"), std::string::npos) << line;
      const char* expected = i < 2 ? "mine:no" : "mine:yes";  // a round of both seats first
      EXPECT_NE(line.find(expected), std::string::npos) << name << " " << line;
      // Each of home, /tmp and /dev/shm holds 64 MiB at most.
      for (const char* full : {"home:100", "tmp:100", "shm:100"}) {
        EXPECT_EQ(line.find(full), std::string::npos) << line;
      }
      EXPECT_NE(line.find("home:6"), std::string::npos) << line;  // 60-64 MB
    }
  }
  EXPECT_EQ(ReadFile(folder / "r-g0001.json").find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace morvak::testing::containment
