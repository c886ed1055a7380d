// Hostile programs in real games, with and without --sandbox: whatever they
// start is gone when their turn ends, the turn keeps its time limit, they get
// no descriptor of the host's, and the records stay the host's; sandboxed,
// they also cannot reach the host, the other seats, the files or the secrets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

fs::path Scratch(const std::string& name) {
  fs::path folder = fs::path(SCRATCH_DIR) / ("contain_" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);  // a sandboxed seat's user may have to read it
  return folder;
}

std::string Bot(const std::string& mode) { return std::string(MISBEHAVING_BOT) + " " + mode; }

struct Game {
  RunResult run;
  double seconds = 0;
  json replay;
  std::vector<json> results;
  std::vector<json> botTurns;  // seat 0's turns
};

// One game of `bot` (seat 0) against player_simple, 4 rounds of at most 1 s a
// turn, with a replay and a results stream in `folder`.
Game Play(const std::string& bot, const fs::path& folder, bool sandbox,
          std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments = {"--seed",
                                        "2",
                                        "--size",
                                        "9",
                                        "--rounds",
                                        "4",
                                        "--turn-time",
                                        "1",
                                        "--quiet",
                                        "--replay",
                                        (folder / "r.json").string(),
                                        "--results",
                                        (folder / "results.jsonl").string()};
  if (sandbox) arguments.push_back("--sandbox");
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(bot);
  arguments.push_back(PLAYER_SIMPLE);
  RunOptions options;
  options.arguments = arguments;
  options.timeoutSeconds = 60;
  Game game;
  auto start = std::chrono::steady_clock::now();
  game.run = RunProgram(MORVAK_HOST, options);
  game.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string replay = ReadFile(folder / "r.json");
  if (!replay.empty()) game.replay = json::parse(replay);
  std::string lines = ReadFile(folder / "results.jsonl");
  // After the settings line, a line a game.
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    json line = json::parse(lines.substr(at, end - at));
    if (!line.contains("settings")) game.results.push_back(std::move(line));
  }
  if (game.replay.contains("turns")) {
    for (const json& turn : game.replay["turns"]) {
      if (turn["seat"] == 0) game.botTurns.push_back(turn);
    }
  }
  return game;
}

// What this machine can give is found by trying the mechanism itself, never
// by asking the host: a host that fails where the machine can is a failure,
// not a skip. Returns why `command` could not run, or nothing.
std::string WhyNot(const std::string& command) {
  RunOptions options;
  options.arguments = {"-c", command + " 2>&1"};
  RunResult run = RunProgram("/bin/sh", options);
  if (run.status == 0) return "";
  std::string line = run.output.substr(0, run.output.find('\n'));
  return line.empty() ? "exit status " + std::to_string(run.status) : line;
}

// Why this machine gives no user namespace with a PID and a mount namespace
// in it (a chroot or a container often does not), or nothing.
const std::string& NoUserNamespace() {
  static const std::string why = [] {
    std::string error = WhyNot("unshare --user --pid --fork --mount true");
    return error.empty() ? error : "this machine makes no user namespace: " + error;
  }();
  return why;
}

// Why bubblewrap cannot make a sandbox here, or nothing.
[[maybe_unused]] const std::string& NoSandbox() {
  static const std::string why = [] {
    std::string bwrap;
    for (const char* candidate : {"/usr/bin/bwrap", "/usr/local/bin/bwrap"}) {
      if (bwrap.empty() && access(candidate, X_OK) == 0) bwrap = candidate;
    }
    if (bwrap.empty())
      return std::string("bubblewrap is not installed (apt-get install bubblewrap)");
    // Root needs no user namespace (and in a chroot may make none); a user does.
    std::string error = WhyNot(bwrap + (geteuid() == 0 ? "" : " --unshare-user") +
                               " --unshare-pid --unshare-ipc --unshare-net --unshare-uts"
                               " --unshare-cgroup-try --ro-bind / / --proc /proc --dev /dev true");
    return error.empty() ? error : "bubblewrap cannot make a sandbox here: " + error;
  }();
  return why;
}

// A mode the machine cannot give is skipped, saying which and why in the
// words tests/test_report.py looks for.
#define REQUIRE(mode, why)                                                 \
  do {                                                                     \
    const std::string& reason = (why);                                     \
    if (!reason.empty()) GTEST_SKIP() << mode " mode skipped: " << reason; \
  } while (false)

#ifdef MORVAK_SANITIZED
// A sanitizer's shadow memory is terabytes of address space, far beyond what
// --memory may allow, so sanitized programs cannot start in a sandbox at all.
#define REQUIRE_SANDBOX() \
  REQUIRE("sandbox", std::string("sanitized programs cannot run under --memory"))
#else
#define REQUIRE_SANDBOX() REQUIRE("sandbox", NoSandbox())
#endif

// The ways a turn can be held: the default (a PID namespace, as root), its
// fallbacks where the host may not make one, and --sandbox.
enum class Mode { kDefault, kUserNamespace, kSubreaper, kSandbox };

class EveryMode : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() == Mode::kSandbox) REQUIRE_SANDBOX();
    if (GetParam() == Mode::kUserNamespace) REQUIRE("user-namespace", NoUserNamespace());
    if (GetParam() == Mode::kUserNamespace) setenv("MORVAK_HOST_CONTAINMENT", "user-namespace", 1);
    if (GetParam() == Mode::kSubreaper) setenv("MORVAK_HOST_CONTAINMENT", "subreaper", 1);
  }
  void TearDown() override { unsetenv("MORVAK_HOST_CONTAINMENT"); }
  bool Sandboxed() const { return GetParam() == Mode::kSandbox; }
  // A folder of this mode's own: the modes run at once.
  fs::path Folder(const std::string& name) {
    static const char* kNames[] = {"_default", "_userns", "_subreaper", "_sandbox"};
    return Scratch(name + kNames[static_cast<int>(GetParam())]);
  }
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  static const char* kNames[] = {"Default", "UserNamespace", "Subreaper", "Sandbox"};
  return kNames[static_cast<int>(info.param)];
}

// Every turn of every seat within the limit and the margin, as the results say.
void ExpectTurnsWithinTheLimit(const Game& game) {
  ASSERT_FALSE(game.results.empty());
  for (const json& seat : game.results[0]["seats"]) {
    EXPECT_LE(seat["slowestTurn"].get<double>(), 1.1) << seat.dump();
  }
}

TEST_P(EveryMode, WhateverATurnStartsEndsWithIt) {
  for (const char* how : {"setsid", "setpgid", "double-fork", "hold-pipes"}) {
    fs::path folder = Folder(std::string("escape_") + how);
    const std::string marker = "marker-" + folder.string();
    Game game = Play(Bot(std::string("escape ") + how + " " + marker), folder, Sandboxed());
    ASSERT_EQ(game.run.status, 0) << how << "\n" << game.run.errors;
    // Each escapee sleeps 30 s, the ones holding the pipes with them open.
    EXPECT_LT(game.seconds, 10) << how;
    ASSERT_FALSE(game.botTurns.empty());
    for (const json& turn : game.botTurns) EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
    EXPECT_TRUE(MarkedProcesses(marker).empty()) << how;
    ExpectTurnsWithinTheLimit(game);
  }
}

TEST_P(EveryMode, LeavingTheGroupDoesNotStretchTheLimit) {
  fs::path folder = Folder("group_sleep");
  Game game = Play(Bot("group-sleep"), folder, Sandboxed());
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_EQ(game.botTurns.size(), 3u);
  for (const json& turn : game.botTurns) EXPECT_EQ(turn["fault"]["kind"], "time limit");
  ExpectTurnsWithinTheLimit(game);
  EXPECT_LT(game.seconds, 6);  // three turns of 1 s, a handshake, the opponent's turns
}

TEST_P(EveryMode, WritingAfterTheProgramExitedCountsForNothing) {
  fs::path folder = Folder("late_write");
  Game game = Play(Bot("late-write"), folder, Sandboxed());
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_FALSE(game.botTurns.empty());
  for (const json& turn : game.botTurns) {
    EXPECT_TRUE(turn["moves"].empty()) << turn.dump();
    EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
  }
}

TEST_P(EveryMode, ProgramsGetNoDescriptorOfTheHost) {
  fs::path folder = Folder("descriptors");
  fs::create_directories(folder / "frames");
  RunOptions options;
  options.arguments = {"--games",          "8",
                       "--jobs",           "4",
                       "--size",           "9",
                       "--rounds",         "6",
                       "--seed",           "1",
                       "--frames",         (folder / "frames").string(),
                       "--stderr",         (folder / "err").string(),
                       "--replay",         (folder / "g.json").string(),
                       "--html",           (folder / "g.html").string(),
                       "--results",        (folder / "r.jsonl").string(),
                       Bot("descriptors"), PLAYER_SIMPLE};
  if (Sandboxed()) options.arguments.insert(options.arguments.begin(), "--sandbox");
  options.timeoutSeconds = 120;
  RunResult run = RunProgram(MORVAK_HOST, options);
  ASSERT_EQ(run.status, 0) << run.errors;
  int checked = 0;
  for (int game = 1; game <= 8; ++game) {
    char name[32];
    std::snprintf(name, sizeof name, "g-g%04d.json", game);
    EXPECT_NO_THROW(json::parse(ReadFile(folder / name))) << name;
    // The bot sits at seat 0 in the odd games, seat 1 in the even ones.
    std::snprintf(name, sizeof name, "g%04d-s%d.txt", game, game % 2 ? 0 : 1);
    std::string said = ReadFile(folder / "err" / name);
    for (std::size_t at = 0; (at = said.find("descriptors:", at)) != std::string::npos; ++at) {
      EXPECT_EQ(said.compare(at, 18, "descriptors: none\n"), 0) << said.substr(at, 80);
      ++checked;
    }
  }
  EXPECT_GT(checked, 8);
  std::string lines = ReadFile(folder / "r.jsonl");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1 + 8);  // the settings, the games
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_NO_THROW(json::parse(lines.substr(at, end - at)));
  }
}

TEST_P(EveryMode, APlantedLinkOrFifoCannotRedirectOrBlockTheRecords) {
  for (const char* kind : {"link", "fifo"}) {
    fs::path folder = Folder(std::string("plant_") + kind);
    fs::path replay = folder / "r.json";
    Game game = Play(Bot("plant " + replay.string() + " " + kind), folder, Sandboxed());
    ASSERT_EQ(game.run.status, 0) << kind << "\n" << game.run.errors;
    EXPECT_LT(game.seconds, 10) << kind;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(replay))) << kind;
    EXPECT_TRUE(game.replay.contains("standings")) << kind;
    EXPECT_FALSE(fs::exists(folder / "r.json.victim")) << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode,
                         ::testing::Values(Mode::kDefault, Mode::kUserNamespace, Mode::kSubreaper,
                                           Mode::kSandbox),
                         ModeName);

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
  for (const json& turn : game.botTurns) EXPECT_EQ(turn["fault"]["kind"], "exit status 3");
  // The same program with room enough plays without a fault.
  Game roomy = Play(Bot("memory 16"), Scratch("memory_roomy"), true, {"--memory", "256M"});
  for (const json& turn : roomy.botTurns) EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
}

}  // namespace
}  // namespace morvak::testing
