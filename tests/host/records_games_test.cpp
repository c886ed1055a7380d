// The games the host writes as they end, and stops that leave only whole games.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/host_test_support.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// --games-log: a line as each game ends, from the workers' games too, each
// game once, naming the replay it wrote.
TEST(HostGamesLog, ALineForEachGameAsItEnds) {
  const fs::path folder = Scratch("games_log");
  RunResult run =
      Host({"--games", "4", "--jobs", "2", "--seed", "3", "--size", "9", "--rounds", "20",
            "--games-log", "--replay", (folder / "r.json").string(), PLAYER_RANDOM, PLAYER_SIMPLE});
  ASSERT_EQ(run.status, 0) << run.errors;
  std::set<int> games;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Finished game ", 0) != 0) continue;
    const int game = std::stoi(line.substr(14));
    EXPECT_TRUE(games.insert(game).second) << line;
    char file[32];
    std::snprintf(file, sizeof file, "r-g%04d.json", game);
    EXPECT_NE(line.find("; replay " + (folder / file).string()), std::string::npos) << line;
    EXPECT_TRUE(fs::exists(folder / file)) << line;
    EXPECT_TRUE(line.find("): 1-0 {") != std::string::npos ||
                line.find("): 0-1 {") != std::string::npos ||
                line.find("): 1/2-1/2 {") != std::string::npos)
        << line;
  }
  EXPECT_EQ(games, (std::set<int>{1, 2, 3, 4})) << run.output;
  // Before the summary, which follows the games.
  EXPECT_LT(run.output.rfind("Finished game "), run.output.find(" against ")) << run.output;
}

// The host started with its output in `folder`, sent `signal` after `delay`
// seconds (to its whole process group when `group`, as a terminal's Ctrl-C
// is) and waited for.
struct Stopped {
  int status = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string output;
};
Stopped StopHost(const std::vector<std::string>& arguments, const fs::path& folder, int signal,
                 double delay, bool group) {
  const std::string out = (folder / "out.txt").string(), err = (folder / "err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<std::string> words = Joined({MORVAK_HOST}, arguments);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, MORVAK_HOST, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  Stopped stopped;
  if (spawned != 0) return stopped;
  std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  kill(group ? -pid : pid, signal);
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 2000) kill(pid, SIGKILL);  // 20 s: a host that does not stop fails the test
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stopped.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  stopped.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  stopped.output = ReadFile(out) + ReadFile(err);
  return stopped;
}

// The game lines of a results stream; each must be a game played to its end:
// with these programs a stop's work shows as a seat without a handshake, a
// crash or a game of no turns.
std::vector<json> WholeGames(const std::string& stream, const std::string& context) {
  std::vector<json> games;
  std::set<int> numbers;
  for (std::size_t at = stream.find('\n') + 1, end;
       (end = stream.find('\n', at)) != std::string::npos; at = end + 1) {
    json game = json::parse(stream.substr(at, end - at));
    EXPECT_GT(game["turns"].get<int>(), 0) << context << ": " << game.dump();
    for (const json& seat : game["seats"]) {
      EXPECT_NE(seat["end"], "absent") << context << ": " << game.dump();
      EXPECT_EQ(seat["faults"]["crash"], 0) << context << ": " << game.dump();
    }
    EXPECT_TRUE(numbers.insert(game["game"].get<int>()).second) << context << ": twice";
    games.push_back(std::move(game));
  }
  return games;
}

TEST(HostStops, AStopWritesOnlyWholeGamesAndAResumeEndsAsAnUninterruptedRun) {
  fs::path folder = Scratch("stops");
  // Programs that play a start the same way every time; short games, so that
  // a stop lands in handshakes, in turns and between games.
  const std::vector<std::string> common = {
      "--seed", "4", "--size", "7", "--rounds", "4", "--games", "36", PLAYER_SIMPLE, PLAYER_SIMPLE};
  const RunResult whole = Host(Joined({"--jobs", "4"}, common));
  ASSERT_EQ(whole.status, 0) << whole.errors;
  struct {
    int signal;
    int jobs;
    bool group;
  } ways[] = {{SIGINT, 1, true}, {SIGINT, 4, true}, {SIGTERM, 1, false}, {SIGTERM, 4, false}};
  int stoppedRuns = 0;
  for (const auto& way : ways) {
    // From the labels' handshakes before the first game to the last games.
    for (double delay : {0.005, 0.04, 0.1, 0.2}) {
      const std::string context = "signal " + std::to_string(way.signal) + ", --jobs " +
                                  std::to_string(way.jobs) + ", after " + std::to_string(delay);
      const fs::path results = folder / "r.jsonl";
      fs::remove(results);
      const std::vector<std::string> arguments =
          Joined({"--jobs", std::to_string(way.jobs), "--results", results.string()}, common);
      Stopped stopped = StopHost(arguments, folder, way.signal, delay, way.group);
      // A signal that comes before the host has set its handlers ends it before
      // it has written anything.
      const bool early = stopped.signal == way.signal && !fs::exists(results);
      ASSERT_TRUE(stopped.status == 130 || stopped.status == 0 || early)
          << context << ": status " << stopped.status << ", signal " << stopped.signal << "\n"
          << stopped.output;
      if (early) ++stoppedRuns;  // before the end too, before the handlers even
      if (stopped.status == 130) {
        ++stoppedRuns;
        const std::string stream = fs::exists(results) ? ReadFile(results) : "";
        const std::size_t games = stream.empty() ? 0 : WholeGames(stream, context).size();
        EXPECT_NE(stopped.output.find("interrupted after " + std::to_string(games) + " games"),
                  std::string::npos)
            << context << stopped.output;
      }
      RunResult resumed = Host(arguments);
      ASSERT_EQ(resumed.status, 0) << context << ": " << resumed.errors << "\nafter\n"
                                   << stopped.output;
      EXPECT_EQ(WholeGames(ReadFile(results), context).size(), 36u) << context;
      EXPECT_EQ(WithoutTurnTimes(resumed.output), WithoutTurnTimes(whole.output))
          << context << "\n"
          << resumed.output << "\nagainst\n"
          << whole.output;
    }
  }
  EXPECT_GT(stoppedRuns, 8);  // the stops came before the end, most of them

  // An SPRT's verdict stops the workers: the games they were playing are left out.
  const fs::path sprt = folder / "sprt.jsonl";
  const std::vector<std::string> test = {
      "--games", "400",    "--size",  "9",           "--rounds",  "10",
      "--seed",  "1",      "--jobs",  "4",           "--results", sprt.string(),
      "--sprt",  "elo0=0", "elo1=50", PLAYER_SIMPLE, Bot("pass")};
  RunResult decided = Host(test);
  ASSERT_EQ(decided.status, 0) << decided.errors;
  const std::size_t games = WholeGames(ReadFile(sprt), "sprt").size();
  EXPECT_LT(games, 400u);
  EXPECT_NE(decided.output.find(std::to_string(games) + " games in"), std::string::npos)
      << decided.output;
  const std::size_t verdict = decided.output.find("SPRT elo0");
  ASSERT_NE(verdict, std::string::npos) << decided.output;
  RunResult again = Host(test);
  ASSERT_EQ(again.status, 0) << again.errors;
  EXPECT_NE(again.output.find(decided.output.substr(verdict)), std::string::npos) << again.output;

  // Its stream merges without --partial, to the run's count and verdict; not
  // with a game missing before the verdict, nor as a stream of no SPRT.
  RunResult merged = Host({"merge", sprt.string()});
  ASSERT_EQ(merged.status, 0) << merged.errors;
  EXPECT_EQ(merged.output.substr(0, merged.output.find('\n')),
            decided.output.substr(0, decided.output.find('\n')));
  EXPECT_NE(merged.output.find(decided.output.substr(verdict)), std::string::npos) << merged.output;
  const std::string stream = ReadFile(sprt);
  const std::string settings = stream.substr(0, stream.find('\n') + 1);
  std::string withoutFirst = settings;
  for (std::size_t at = settings.size(), end; (end = stream.find('\n', at)) != std::string::npos;
       at = end + 1) {
    if (stream.compare(at, 10, "{\"game\":1,") != 0)
      withoutFirst += stream.substr(at, end + 1 - at);
  }
  json plain = json::parse(settings);
  plain["settings"].erase("sprt");
  const fs::path missing = folder / "sprt-missing.jsonl", unstopped = folder / "sprt-plain.jsonl";
  std::ofstream(missing) << withoutFirst;
  std::ofstream(unstopped) << plain.dump() << "\n" << stream.substr(settings.size());
  for (const fs::path& path : {missing, unstopped}) {
    RunResult refused = Host({"merge", path.string()});
    EXPECT_EQ(refused.status, 2) << path;
    EXPECT_NE(refused.errors.find("of 400 is in none of the results"), std::string::npos)
        << refused.errors;
  }
}

}  // namespace
}  // namespace morvak::testing
