// Hostile programs in real games, with and without --sandbox: whatever they
// start is gone when their turn ends, the turn keeps its time limit, they get
// no descriptor of the host's, and the records stay the host's; sandboxed,
// they also cannot reach the host, the other seats, the files or the secrets.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/process/child_process.h"
#include "host/process/seat_users.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

extern char** environ;

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A seat's user may have to read it; as root the host refuses record
// folders every user may write.
fs::path Scratch(const std::string& name) {
  return FreshScratch(SCRATCH_DIR, "contain_" + name, ScratchAccess::kSeatsRead);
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

// The longest a turn of `limit` seconds may take as the results measure it:
// the limit, the host's own margin for ending a turn, and as much again for
// a machine that the tests running beside it load.
double LongestTurn(double limit) { return limit + 2 * morvak::host::kTurnMarginSeconds; }

// Every turn of every seat within the limit (Play's 1 s) and the margin, as the results say.
void ExpectTurnsWithinTheLimit(const Game& game) {
  ASSERT_FALSE(game.results.empty());
  for (const json& seat : game.results[0]["seats"]) {
    EXPECT_LE(seat["slowestTurn"].get<double>(), LongestTurn(1)) << seat.dump();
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

// What a turn leaves is gone before the next turn starts, not only when the
// game is over: no turn of the bot finds a child an earlier one left.
TEST_P(EveryMode, NoTurnFindsAProcessAnEarlierTurnLeft) {
  fs::path folder = Folder("linger");
  const std::string marker = "marker-" + folder.string();
  Game game = Play(Bot("linger " + marker), folder, Sandboxed());
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_GE(game.botTurns.size(), 2u);  // it is out at its third fault
  for (const json& turn : game.botTurns) {
    EXPECT_EQ(turn["fault"]["line"], "linger seen:no") << turn.dump();
  }
  EXPECT_TRUE(MarkedProcesses(marker).empty());
}

// Held while a test loads the machine with thousands of processes or
// threads, so that such tests, run at once by ctest, do not time each other.
class HeavyLock {
 public:
  HeavyLock()
      : fd_(open((std::string(SCRATCH_DIR) + "/heavy.lock").c_str(), O_RDWR | O_CREAT, 0600)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~HeavyLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

TEST_P(EveryMode, AChildOfAProgramStillDyingEndsWithItsTurn) {
  if (GetParam() == Mode::kSubreaper && geteuid() != 0) {
    GTEST_SKIP() << "subreaper as an ordinary user: a child is reached only once its parent is "
                    "gone, which a program of many threads can put off";
  }
  // The bot outstays the limit of 1 s with 8,000 threads, which take a while
  // to die, and its child in a session of its own would write a file 1.5 s
  // on, while the other seat (a bot that sleeps through its turns) plays.
  fs::path folder = Folder("slow_parent");
  const fs::path alive = folder / "child.alive";
  HeavyLock heavy;
  RunOptions options;
  options.arguments = {
      "--seed",    "2",           "--size", "9",       "--rounds",
      "2",         "--turn-time", "1",      "--quiet", Bot("escape slow-parent " + alive.string()),
      Bot("sleep")};
  if (Sandboxed()) options.arguments.insert(options.arguments.begin(), "--sandbox");
  options.timeoutSeconds = 60;
  RunResult run = RunProgram(MORVAK_HOST, options);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(fs::exists(alive));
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

// A host started in `folder` (as a bot author starts it, next to the bot) for
// a short game of `commands`, with the replay in a folder beside it (never
// in a sandboxed program's own); its replay, or null, and the run.
json PlayFrom(const fs::path& folder, const std::vector<std::string>& commands, bool sandbox,
              RunResult* result = nullptr, const std::string& before = "") {
  const fs::path records = folder.string() + "_records";
  fs::create_directories(records);
  fs::remove(records / "r.json");
  std::string line = before + "cd '" + folder.string() + "' && exec '" + MORVAK_HOST +
                     "' --seed 1 --size 9 --rounds 2 --quiet --replay '" +
                     (records / "r.json").string() + "'";
  if (sandbox) line += " --sandbox";
  for (const std::string& command : commands) line += " '" + command + "'";
  RunOptions options;
  options.arguments = {"-c", line};
  RunResult run = RunProgram("/bin/sh", options);
  if (result != nullptr) {
    *result = run;
  } else {
    EXPECT_EQ(run.status, 0) << run.errors;
  }
  std::string replay = ReadFile(records / "r.json");
  return replay.empty() ? json() : json::parse(replay);
}

// Bots as their authors write them, each naming itself from a file beside it.
void WriteBots(const fs::path& folder) {
  std::ofstream(folder / "bot.sh") << "input=$(cat)\n"
                                      "[ -z \"$(printf %s \"$input\" | tr -d '[:space:]')\" ] && "
                                      "printf '%s\\r\\n' \"$(cat sh_name.txt)\"\nexit 0\n";
  std::ofstream(folder / "sh_name.txt") << "shell bot\n";
  std::ofstream(folder / "bot.py")
      << "import sys\n"
         "if not sys.stdin.read().strip():\n"
         "    print(open('py_name.txt').read().strip(), end='\\r\\n')\n";
  std::ofstream(folder / "py_name.txt") << "python bot\n";
  for (const char* file : {"bot.sh", "sh_name.txt", "bot.py", "py_name.txt"}) {
    fs::permissions(folder / file,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
}

// Each turn's program gets a seed of its own in MORVAK_SEED, the same for the
// same game, and never the one the host itself was given.
TEST_P(EveryMode, EachTurnGetsItsSeedInItsEnvironment) {
  setenv("MORVAK_SEED", "stale", 1);
  std::vector<std::vector<std::string>> runs;
  for (int run = 0; run < 2; ++run) {
    Game game = Play(Bot("environment MORVAK_SEED"), Folder("seed"), Sandboxed());
    ASSERT_EQ(game.run.status, 0) << game.run.errors;
    std::vector<std::string> values;
    for (const json& turn : game.botTurns) {
      const std::string line = turn["fault"]["line"].get<std::string>();
      ASSERT_EQ(line.rfind("env ", 0), 0u) << line;
      const std::string value = line.substr(4);
      EXPECT_FALSE(value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
          << line;
      values.push_back(value);
    }
    runs.push_back(values);
  }
  unsetenv("MORVAK_SEED");
  ASSERT_EQ(runs[0].size(), 3u);  // three malformed turns put the seat out
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(std::set<std::string>(runs[0].begin(), runs[0].end()).size(), runs[0].size());
}

TEST_P(EveryMode, ProgramsStartInTheHostsFolderAndReadTheirFiles) {
  fs::path folder = Folder("working_folder");
  WriteBots(folder);
  std::vector<std::string> commands = {"sh ./bot.sh", "sh -c pwd"};
  // Debian's interpreter by its path: PATH may name one in a folder only its owner can enter.
  const bool python = fs::exists("/usr/bin/python3");
  if (python) commands.push_back("/usr/bin/python3 bot.py");
  json replay = PlayFrom(folder, commands, Sandboxed());
  ASSERT_TRUE(replay.contains("seats"));
  EXPECT_EQ(replay["seats"][0]["name"], "shell bot");
  // In the sandbox a program that names no file of the host's folder starts in its home.
  // (A name stops at 64 bytes.)
  EXPECT_EQ(replay["seats"][1]["name"],
            Sandboxed() ? "/home/player" : folder.string().substr(0, 64));
  if (python) {
    EXPECT_EQ(replay["seats"][2]["name"], "python bot");
  }
  if (!python) GTEST_SKIP() << "no /usr/bin/python3 here: only the shell bots ran";
}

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

TEST(HostAsRoot, AProgramBelowAFolderClosedToOthersRunsOrIsRefusedWithTheFix) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: programs run as the host's own user";
  // A folder only root may pass, as /root is, with a compiled program and a
  // script below it in a folder open to all.
  fs::path closed = Scratch("closed");
  fs::path inside = closed / "bots";
  fs::create_directories(inside);
  fs::copy_file(PLAYER_SIMPLE, inside / "player_simple");
  WriteBots(inside);
  fs::permissions(closed, fs::perms::owner_all);
  fs::permissions(inside, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  json replay = PlayFrom(inside, {"./player_simple", "sh -c pwd"}, false);
  ASSERT_TRUE(replay.contains("seats"));
  EXPECT_EQ(replay["seats"][0]["name"], "morvak simple");
  RunOptions options;
  options.arguments = {"-c", "cd '" + inside.string() + "' && exec '" + MORVAK_HOST +
                                 "' --quiet '/usr/bin/python3 bot.py' ./player_simple"};
  RunResult refused = RunProgram("/bin/sh", options);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.find("cannot reach what is below " + closed.string() + ": chmod o+x"),
            std::string::npos)
      << refused.errors;
  EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
}

// What a program tries that root's powers or the host's memory would allow:
// its report, "powers umount:no mount:no ...", from its first turn's fault line.
std::vector<std::string> Powers(const Game& game) {
  std::vector<std::string> words;
  if (game.botTurns.empty() || !game.botTurns[0]["fault"].contains("line")) return words;
  std::string line = game.botTurns[0]["fault"]["line"];
  for (std::size_t at = 0, end; at < line.size(); at = end + 1) {
    end = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, end - at));
  }
  return words;
}

TEST_P(EveryMode, NoProgramHasRootsPowersOrReachesTheHost) {
  fs::path folder = Folder("powers");
  // The opponent's program, where the seat's user can reach it to try.
  const fs::path opponent = folder / "player_simple";
  fs::copy_file(PLAYER_SIMPLE, opponent);
  Game game = Play(Bot("powers " + opponent.string()), folder, Sandboxed());
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  std::vector<std::string> words = Powers(game);
  ASSERT_EQ(words.size(), 8u) << game.botTurns.size();
  EXPECT_EQ(words[1], "umount:no");
  EXPECT_EQ(words[2], "mount:no");
  EXPECT_EQ(words[3], "host:no");  // no /proc/PID/mem, fd or environ of a host process
  const bool root = geteuid() == 0;
  // An ordinary user's program may write what its user may; root's may not.
  if (root) {
    EXPECT_EQ(words[4], "opponent:no");
  }
  // Each turn has IPC objects of its own, but in the sandbox (a namespace a
  // seat keeps for its game) and, as an ordinary user, in the subreaper.
  if (GetParam() != Mode::kSandbox && (root || GetParam() != Mode::kSubreaper)) {
    for (const json& turn : game.botTurns) {
      EXPECT_NE(turn["fault"]["line"].get<std::string>().find("ipc:no"), std::string::npos)
          << turn.dump();
    }
  }
  EXPECT_EQ(words[6], "caps:0000000000000000");
  // An ordinary user's launcher without a namespace has no power to empty it.
  if (root || GetParam() != Mode::kSubreaper) {
    EXPECT_EQ(words[7], "bounding:0000000000000000");
  }
  if (!root) GTEST_SKIP() << "not root: root's own checks (no write to another program) not run";
}

// The uids that hold keys in the kernel, as /proc/key-users lists them.
std::set<unsigned long> KeyUsers() {
  std::set<unsigned long> users;
  std::ifstream list("/proc/key-users");
  for (std::string line; std::getline(list, line);) users.insert(std::stoul(line));
  return users;
}

// The kernel's keyrings cross every namespace: a program reaches none, not
// the host user's, not another seat's, and, as root, leaves nothing of its
// seat's user in them.
TEST_P(EveryMode, NoProgramReachesTheKeyrings) {
  const std::string secret = "morvak-test-secret-" + std::to_string(static_cast<int>(GetParam()));
  const long key = syscall(SYS_add_key, "user", secret.c_str(), "PAYLOAD-OF-THE-HOST", 19,
                           KEY_SPEC_SESSION_KEYRING);
  if (key < 0) GTEST_SKIP() << "this machine gives the test no keyring: " << std::strerror(errno);
  Game game = Play(Bot("keys " + secret), Folder("keys"), Sandboxed());
  syscall(SYS_keyctl, KEYCTL_UNLINK, key, KEY_SPEC_SESSION_KEYRING);
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_EQ(game.botTurns.size(), 3u);
  const bool root = geteuid() == 0;
  // An ordinary user's program is that user: where it has no /proc of its
  // own (the subreaper), /proc/keys names the user's keys to it, but it reads
  // none of them.
  const bool listed = !root && GetParam() == Mode::kSubreaper;
  for (const json& turn : game.botTurns) {
    EXPECT_EQ(turn["fault"]["line"],
              std::string("keys add:EPERM search:EPERM user:EPERM proc:") + (listed ? "yes" : "no"))
        << turn.dump();
  }
  EXPECT_EQ(game.replay.dump().find("PAYLOAD-OF-THE-HOST"), std::string::npos);
  if (root) {
    for (unsigned long user : KeyUsers())
      EXPECT_LT(user, 0x60000000UL) << "a seat's user holds keys";
  }
}

// What the filter refuses, with the error a program sees, and what it leaves
// a program that needs it (threads, whose clone3 falls back to clone; fork;
// an unshare of no namespace).
TEST_P(EveryMode, CallsNoBotNeedsFailWithAnError) {
  Game game = Play(Bot("calls"), Folder("calls"), Sandboxed());
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_FALSE(game.botTurns.empty());
  EXPECT_EQ(game.botTurns[0]["fault"]["line"],
            "calls bpf:EPERM perf:EPERM userfaultfd:EPERM io_uring:ENOSYS unshare:EPERM "
            "unshare_files:ok clone3:ENOSYS vsock:EPERM thread:ok fork:ok");
}

// The uids a folder of --stderr files says its seats ran as ("uid N" lines).
std::set<std::string> SeatUids(const fs::path& folder) {
  std::set<std::string> uids;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::istringstream said(ReadFile(entry.path()));
    for (std::string line; std::getline(said, line);) {
      if (line.rfind("uid ", 0) == 0) uids.insert(line.substr(4));
    }
  }
  return uids;
}

// A seat's user is checked for processes before it serves: the kernel's
// count of a user's processes, over every PID namespace.
TEST(HostAsRoot, AUserWithAProcessIsSeenBusy) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no seat users";
  constexpr uid_t kStranger = 0x7FF00040;  // beyond the seat users' range
  ASSERT_FALSE(morvak::host::UserHasProcesses(kStranger));
  const pid_t stranger = fork();
  if (stranger == 0) {
    if (setgroups(0, nullptr) == 0 && setgid(kStranger) == 0 && setuid(kStranger) == 0) pause();
    _exit(1);
  }
  ASSERT_GT(stranger, 0);
  bool busy = false;
  for (int tries = 0; tries < 5000 && !busy; ++tries) {
    busy = morvak::host::UserHasProcesses(kStranger);
    if (!busy) usleep(1000);
  }
  kill(stranger, SIGKILL);
  waitpid(stranger, nullptr, 0);
  EXPECT_TRUE(busy);
  EXPECT_FALSE(morvak::host::UserHasProcesses(kStranger));
}

// Two hosts at the same pid, each in a PID namespace of its own (as in two
// containers), play side by side: their seats share no user, and neither
// ends a program of the other's.
TEST_P(EveryMode, HostsAtTheSamePidShareNoSeatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: every seat is the host's own user";
  const std::string why = WhyNot("unshare --pid --fork --mount-proc true");
  if (!why.empty()) GTEST_SKIP() << "no PID namespace for the test's hosts here: " << why;
  fs::path folder = Folder("same_pid");
  std::string line;
  for (const char* host : {"a", "b"}) {
    const fs::path records = folder / host;
    // sh is the first process of the namespace, so each host is its second.
    line += "unshare --pid --fork --mount-proc sh -c \"'" + std::string(MORVAK_HOST) +
            "' --seed 3 --size 9 --rounds 12 --quiet" + (Sandboxed() ? " --sandbox" : "") +
            " --stderr '" + (records / "err").string() + "' --replay '" +
            (records / "r.json").string() + "' '" + Bot("whoami") + "' '" + Bot("whoami") +
            "' >/dev/null; echo \\$? >'" + (records / "status").string() + "'\" & ";
    fs::create_directories(records);
  }
  RunOptions options;
  options.arguments = {"-c", line + "wait"};
  options.timeoutSeconds = 120;
  RunResult run = RunProgram("/bin/sh", options);
  ASSERT_EQ(run.status, 0) << run.errors;
  std::set<std::string> seen[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path records = folder / (i == 0 ? "a" : "b");
    EXPECT_EQ(ReadFile(records / "status"), "0\n") << run.errors;
    json replay = json::parse(ReadFile(records / "r.json"));
    for (const json& turn : replay["turns"]) EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
    seen[i] = SeatUids(records / "err");
    EXPECT_EQ(seen[i].size(), 2u);
  }
  for (const std::string& uid : seen[0]) EXPECT_EQ(seen[1].count(uid), 0u) << uid;
}

// As root and in the sandbox a program gets the short environment the host
// chooses and what --env adds; as an ordinary user outside the sandbox the
// host's; in every mode nothing of the host's own.
TEST_P(EveryMode, ProgramsGetTheEnvironmentTheHostChooses) {
  setenv("MORVAK_TEST_SECRET", "hunter2", 1);
  setenv("MORVAK_TEST_PASSED", "yes", 1);
  Game game = Play(Bot("environ"), Folder("environ"), Sandboxed(),
                   {"--env", "MORVAK_TEST_ADDED=1", "--env", "MORVAK_TEST_PASSED"});
  unsetenv("MORVAK_TEST_SECRET");
  unsetenv("MORVAK_TEST_PASSED");
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_FALSE(game.botTurns.empty());
  std::set<std::string> names;
  std::istringstream line(game.botTurns[0]["fault"]["line"].get<std::string>());
  for (std::string name; line >> name;) names.insert(name);
  EXPECT_EQ(names.erase("environ"), 1u);
  for (const char* given : {"MORVAK_TEST_ADDED", "MORVAK_TEST_PASSED", "MORVAK_SEED", "PATH"}) {
    EXPECT_EQ(names.count(given), 1u) << given;
  }
  for (const char* own : {"MORVAK_RECORD_FOLDERS", "MORVAK_HOST_CONTAINMENT"}) {
    EXPECT_EQ(names.count(own), 0u) << own;
  }
  if (geteuid() != 0 && !Sandboxed()) {
    EXPECT_EQ(names.count("MORVAK_TEST_SECRET"), 1u);
    GTEST_SKIP() << "an ordinary user's programs outside the sandbox get the host's environment";
  }
  // Exactly: the path, the home, the locale, the time zone and the seed.
  std::set<std::string> expected = {"MORVAK_TEST_ADDED", "MORVAK_TEST_PASSED", "MORVAK_SEED",
                                    "PATH"};
  if (Sandboxed() || std::getenv("HOME") != nullptr) expected.insert("HOME");
  if (Sandboxed() || std::getenv("LANG") != nullptr) expected.insert("LANG");
  if (Sandboxed()) expected.insert({"TMPDIR", "PWD"});  // bubblewrap's --chdir sets PWD
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = std::string(*entry).substr(0, std::string(*entry).find('='));
    if (name.rfind("LC_", 0) == 0 || name == "TZ") expected.insert(name);
  }
  EXPECT_EQ(names, expected);
}

// A host killed outright, with worker processes, leaves nothing of its
// programs running: not their launchers, not a child that outlives its turn,
// not a program in the middle of a turn.
TEST_P(EveryMode, AKilledHostLeavesNothingRunning) {
  fs::path folder = Folder("killed");
  const fs::path pids = folder / "pids.txt";
  fs::permissions(folder, fs::perms::all);  // no records here: the bot writes its children's ids
  const std::string marker = pids.string();
  std::vector<std::string> words = {MORVAK_HOST,
                                    "--games",
                                    "4",
                                    "--jobs",
                                    "2",
                                    "--size",
                                    "9",
                                    "--rounds",
                                    "4",
                                    "--turn-time",
                                    "5",
                                    "--quiet",
                                    Bot("fork " + marker),
                                    Bot("hang " + marker)};
  if (Sandboxed()) words.insert(words.begin() + 1, "--sandbox");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t host = fork();
  if (host == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(host, 0);
  // Once one of the bots runs (a sandboxed one cannot write the file).
  const auto botRuns = [&] {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string command = ReadFile(entry.path() / "cmdline");
      if (command.rfind(MISBEHAVING_BOT, 0) == 0 && command.find(marker) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  bool ran = false;
  for (int tries = 0; tries < 3000 && !(ran = botRuns()); ++tries) usleep(10000);
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(MarkedProcesses(marker).empty());
}

// A host started with signals ignored (as a shell starts a job in the
// background, say), which ignores SIGPIPE itself, starts every program with
// none ignored or blocked.
TEST_P(EveryMode, ProgramsStartWithTheDefaultSignals) {
  fs::path folder = Folder("signals");
  std::string command = std::string("trap '' INT QUIT USR1; exec '") + MORVAK_HOST +
                        "' --seed 2 --size 9 --rounds 2 --quiet --replay '" +
                        (folder / "r.json").string() + "'" + (Sandboxed() ? " --sandbox" : "") +
                        " '" + Bot("signals") + "' '" + PLAYER_SIMPLE + "' >/dev/null";
  RunOptions options;
  options.arguments = {"-c", command};
  options.timeoutSeconds = 60;
  RunResult run = RunProgram("/bin/sh", options);
  ASSERT_EQ(run.status, 0) << run.errors;
  json replay = json::parse(ReadFile(folder / "r.json"));
  int turns = 0;
  for (const json& turn : replay["turns"]) {
    if (turn["seat"] != 0) continue;
    ++turns;
    EXPECT_EQ(turn["fault"]["line"], "signals blocked:0000000000000000 ignored:0000000000000000")
        << turn.dump();
  }
  EXPECT_EQ(turns, 2);
}

// A host run on a terminal (script(1) gives it one) keeps it to itself.
TEST_P(EveryMode, NoProgramReachesTheHostsTerminal) {
  fs::path folder = Folder("terminal");
  std::string command = std::string("'") + MORVAK_HOST + "' --seed 2 --size 9 --rounds 2 " +
                        "--quiet --replay '" + (folder / "r.json").string() + "'" +
                        (Sandboxed() ? " --sandbox" : "") + " '" + Bot("terminal") + "' '" +
                        PLAYER_SIMPLE + "' >/dev/null";
  RunOptions options;
  options.arguments = {"-qec", command, "/dev/null"};
  options.timeoutSeconds = 60;
  RunResult run = RunProgram("/usr/bin/script", options);
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  json replay = json::parse(ReadFile(folder / "r.json"));
  int turns = 0;
  for (const json& turn : replay["turns"]) {
    if (turn["seat"] != 0) continue;
    ++turns;
    EXPECT_EQ(turn["fault"]["line"], "terminal:no") << turn.dump();
  }
  EXPECT_EQ(turns, 2);
}

// Whatever kind of IPC object a turn leaves, no later turn of either seat
// finds it.
TEST_P(EveryMode, NoTurnFindsAnIpcObjectAnEarlierTurnLeft) {
  if (geteuid() != 0 && GetParam() == Mode::kSubreaper) {
    GTEST_SKIP() << "an ordinary user's subreaper shares the machine's IPC objects";
  }
  if (geteuid() != 0 && GetParam() == Mode::kSandbox) {
    GTEST_SKIP() << "an ordinary user's sandbox has no power to make an IPC namespace a turn: a "
                    "seat's turns share its sandbox's, which no other seat shares";
  }
  for (const char* kind : {"shm", "sem", "msg", "mq"}) {
    fs::path folder = Folder(std::string("ipc-") + kind);
    Game game = Play(Bot(std::string("ipc-leave ") + kind), folder, Sandboxed());
    ASSERT_EQ(game.run.status, 0) << kind << "\n" << game.run.errors;
    ASSERT_GE(game.botTurns.size(), 2u) << kind;  // it is out at its third fault
    for (const json& turn : game.botTurns) {
      EXPECT_EQ(turn["fault"]["line"], "ipc seen:no left:yes") << kind << " " << turn.dump();
    }
  }
}

TEST_P(EveryMode, WhatATurnLeavesNeverCostsTheNextTurns) {
  if (Sandboxed()) GTEST_SKIP() << "the sandbox allows 64 processes a seat: nothing to leave";
  HeavyLock heavy;
  // 2,000 sleeping children, a child holding 1 GB, and 20,000 threads that
  // outstay the limit.
  for (const char* left : {"leave 2000 0", "leave 1 1024", "threads 20000"}) {
    fs::path folder = Folder("leave");
    Game game = Play(Bot(left), folder, false, {"--turn-time", "0.5", "--rounds", "5"});
    ASSERT_EQ(game.run.status, 0) << left << "\n" << game.run.errors;
    ASSERT_FALSE(game.results.empty()) << left;
    // The bot's own turns may run out of time making its children; the
    // other seat's never fault, and every turn of both starts.
    for (const json& turn : game.replay["turns"]) {
      if (turn["seat"] == 1) {
        EXPECT_TRUE(turn["fault"].is_null()) << left << " " << turn.dump();
      } else if (!turn["fault"].is_null()) {
        EXPECT_EQ(turn["fault"]["kind"], "time limit") << left << " " << turn.dump();
      }
    }
    // The other seat's turns within the limit and the margin; the bot's own
    // a little more, as its fork storm and the kill of it compete for the
    // processors with whatever else runs.
    for (const json& seat : game.results[0]["seats"]) {
      const double slack = seat["seat"] == 0 ? 0.25 : 0;
      EXPECT_LE(seat["slowestTurn"].get<double>(), LongestTurn(0.5) + slack)
          << left << " " << seat.dump();
    }
  }
}

// With every core kept busy by a process beside the host, a turn that runs
// over its limit still ends within 0.1 s of it.
TEST_P(EveryMode, ATurnEndsInTimeUnderALoadOfEveryCore) {
  // Its load would slow every test beside it, and theirs it: it runs alone.
  if (std::getenv("MORVAK_LOAD_TEST") == nullptr) {
    GTEST_SKIP() << "it loads every core, so it runs alone: MORVAK_LOAD_TEST=1 "
                    "tests/host_tests --gtest_filter='*ATurnEndsInTime*' (.ci/run does)";
  }
  HeavyLock heavy;
  std::atomic<bool> spinning{true};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([&] {
      volatile unsigned long spin = 0;
      while (spinning.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  Game game = Play(Bot("hang"), Folder("loaded"), Sandboxed(), {"--turn-time", "0.5"});
  spinning.store(false);
  for (std::thread& thread : load) thread.join();
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  ASSERT_FALSE(game.results.empty());
  for (const json& seat : game.results[0]["seats"]) {
    EXPECT_LE(seat["slowestTurn"].get<double>(), 0.5 + 0.1) << seat.dump();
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
}  // namespace morvak::testing
