// What a hostile program in a real game can reach, in every mode: no
// descriptor, power, keyring, terminal or environment of the host's, nor its
// records; its own seed, folder and signals; and, as root, a user of its own.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/process/seat_users.h"
#include "host/process/user_sweep.h"
#include "tests/host/containment_support.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

extern char** environ;

namespace morvak::testing::containment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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
  ASSERT_FALSE(morvak::host::UserRunsProcesses(kStranger, kStranger));
  const pid_t stranger = fork();
  if (stranger == 0) {
    if (setgroups(0, nullptr) == 0 && setgid(kStranger) == 0 && setuid(kStranger) == 0) pause();
    _exit(1);
  }
  ASSERT_GT(stranger, 0);
  bool busy = false;
  for (int tries = 0; tries < 5000 && !busy; ++tries) {
    busy = morvak::host::UserRunsProcesses(kStranger, kStranger);
    if (!busy) usleep(1000);
  }
  kill(stranger, SIGKILL);
  waitpid(stranger, nullptr, 0);
  EXPECT_TRUE(busy);
  EXPECT_FALSE(morvak::host::UserRunsProcesses(kStranger, kStranger));
}

// The sweep of a seat's user ends its processes wherever they are, not only
// below a launcher: a process of the user's that nothing of the host started.
TEST(HostAsRoot, TheSweepEndsEveryProcessOfTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no seat users";
  constexpr uid_t kStranger = 0x7FF00041;         // beyond the seat users' range
  morvak::host::SweepUser(kStranger, kStranger);  // none: nothing to end
  const pid_t stranger = fork();
  if (stranger == 0) {
    if (setgroups(0, nullptr) == 0 && setgid(kStranger) == 0 && setuid(kStranger) == 0) pause();
    _exit(1);
  }
  ASSERT_GT(stranger, 0);
  while (!morvak::host::UserRunsProcesses(kStranger, kStranger)) usleep(1000);
  morvak::host::SweepUser(kStranger, kStranger);
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 5000 && ended == 0; ++tries) {
    ended = waitpid(stranger, &status, WNOHANG);
    if (ended == 0) usleep(1000);
  }
  if (ended == 0) {
    kill(stranger, SIGKILL);
    waitpid(stranger, &status, 0);
    FAIL() << "the sweep left the user's process running";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(morvak::host::UserRunsProcesses(kStranger, kStranger));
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

// A host run on a terminal (script(1) gives it one) keeps it to itself: in a
// game on its own thread, and in a tournament's worker processes, which let
// go of the terminal as they start so that their programs need not each.
TEST_P(EveryMode, NoProgramReachesTheHostsTerminal) {
  for (const std::string games : {"1", "4"}) {
    SCOPED_TRACE("--games " + games);
    fs::path folder = Folder("terminal-" + games);
    std::string command = std::string("'") + MORVAK_HOST + "' --seed 2 --size 9 --rounds 2 " +
                          "--games " + games + " --jobs 2 --quiet --replay '" +
                          (folder / "r.json").string() + "'" + (Sandboxed() ? " --sandbox" : "") +
                          " '" + Bot("terminal") + "' '" + PLAYER_SIMPLE + "' >/dev/null";
    RunOptions options;
    options.arguments = {"-qec", command, "/dev/null"};
    options.timeoutSeconds = 60;
    RunResult run = RunProgram("/usr/bin/script", options);
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    int turns = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".json") continue;
      json replay = json::parse(ReadFile(entry.path()));
      int bot = -1;  // the seats change places from game to game
      for (const json& seat : replay["seats"]) {
        if (seat["command"] != PLAYER_SIMPLE) bot = seat["seat"];
      }
      for (const json& turn : replay["turns"]) {
        if (turn["seat"] != bot) continue;
        ++turns;
        EXPECT_EQ(turn["fault"]["line"], "terminal:no") << turn.dump();
      }
    }
    EXPECT_EQ(turns, 2 * std::stoi(games));
  }
}

}  // namespace
}  // namespace morvak::testing::containment
