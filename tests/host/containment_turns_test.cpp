// Hostile programs in real games, in every mode: whatever a turn starts is
// gone when it ends, a killed host leaves nothing running, and a turn keeps
// its time limit whatever the turns before it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/process/child_process.h"
#include "tests/host/containment_support.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing::containment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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

// A program that said something and then takes its time to end, or writes a
// little every so often through its turn, is waited for asleep: the host
// looks for its end only a little while before it sleeps, and only so much
// in a turn.
TEST_P(EveryMode, AProgramThatTakesItsTimeIsWaitedForAsleep) {
  const auto processorSeconds = [] {
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    double seconds = 0;
    for (const struct timeval& time : {usage.ru_utime, usage.ru_stime}) {
      seconds += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    }
    return seconds;
  };
  // The host, its launchers and both players, against the 0.3 s the bot
  // takes each turn: a host that kept looking would use about all of it
  // where the bot sleeps, and more where it drips (whose own writes and the
  // host's reads of them take some 40% of it).
  const struct {
    const char* how;
    double share;  // of the bot's time
  } cases[] = {{"take-time", 0.5}, {"drip", 1.0}};
  for (const auto& [how, share] : cases) {
    fs::path folder = Folder(std::string("take_time_") + how);
    const double before = processorSeconds();
    Game game = Play(Bot(how), folder, Sandboxed());
    const double used = processorSeconds() - before;
    ASSERT_EQ(game.run.status, 0) << how << "\n" << game.run.errors;
    ASSERT_GE(game.botTurns.size(), 3u) << how;
    EXPECT_LT(used, 0.3 * static_cast<double>(game.botTurns.size()) * share)
        << how << ": " << used << " s";
  }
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

}  // namespace
}  // namespace morvak::testing::containment
