// The tournament layer's own parts: its worker processes read line by line
// and stopped, and the settings line made of a tournament's options and read
// back into a game's.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "host/tournament/match_settings.h"
#include "host/tournament/worker_pool.h"

namespace morvak::host {
namespace {

// Reads the pool until no output is open: every line, in the order given.
std::vector<std::string> ReadToEnd(WorkerPool& pool) {
  std::vector<std::string> lines;
  while (pool.ReadLines(1000, [&](const std::string& line) { lines.push_back(line); })) {
  }
  return lines;
}

TEST(TournamentWorkers, EachWholeLineOnceInItsWorkersOrderAndEachExitAsItEnded) {
  WorkerPool pool;
  std::string error;
  // A line written in pieces, then one cut short by the worker's end: not a line.
  ASSERT_TRUE(pool.Start({"/bin/sh", "-c",
                          "printf 'a1\\na'; sleep 0.05; printf '2\\n'; "
                          "printf 'a3\\nhalf'"},
                         &error))
      << error;
  ASSERT_TRUE(pool.Start({"/bin/sh", "-c", "printf 'b1\\n\\nb2\\n'; exit 3"}, &error)) << error;
  std::vector<std::string> lines = ReadToEnd(pool);
  EXPECT_FALSE(pool.Reading());
  std::vector<std::string> a, b;
  for (const std::string& line : lines)
    (line.rfind('b', 0) == 0 || line.empty() ? b : a).push_back(line);
  EXPECT_EQ(a, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(b, (std::vector<std::string>{"b1", "", "b2"}));
  const std::vector<ExitStatus> ends = pool.WaitAll();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].code, 0);
  EXPECT_EQ(ends[1].code, 3);
  EXPECT_FALSE(pool.Stopping());
}

TEST(TournamentWorkers, AStopEndsAWorkerThatWouldNotEndItself) {
  WorkerPool pool;
  std::string error;
  ASSERT_TRUE(pool.Start({"/bin/sh", "-c", "echo ready; exec sleep 1000"}, &error)) << error;
  bool ready = false;
  while (!ready &&
         pool.ReadLines(1000, [&](const std::string& line) { ready = line == "ready"; })) {
  }
  ASSERT_TRUE(ready);
  pool.StopAll();
  pool.StopAll();  // once is enough; again is harmless
  EXPECT_TRUE(pool.Stopping());
  EXPECT_TRUE(ReadToEnd(pool).empty());
  const std::vector<ExitStatus> ends = pool.WaitAll();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].signal, SIGTERM);
}

TEST(TournamentWorkers, AWorkerThatCannotStartIsSaidAndNotWaitedFor) {
  WorkerPool pool;
  std::string error;
  EXPECT_FALSE(pool.Start({"/nonexistent/morvak_host"}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(pool.Reading());
  EXPECT_TRUE(pool.WaitAll().empty());
}

TEST(TournamentWorkers, OnlyACutShortLineCountsGamesCutShort) {
  EXPECT_EQ(CutShortLine(7), "{\"cutShort\":7}\n");
  const struct {
    const char* line;
    long count;
  } cases[] = {
      {"{\"cutShort\":0}", 0},
      {"{\"cutShort\":12}", 12},
      {"{\"cutShort\":999999999}", 999999999},
      {"{\"cutShort\":1000000000}", -1},  // more than any run plays
      {"{\"cutShort\":}", -1},
      {"{\"cutShort\":-1}", -1},
      {"{\"cutShort\":1 }", -1},
      {"{\"cutShort\":1}x", -1},
      {"{\"cutshort\":1}", -1},
      {"{\"game\":1}", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CutShortOfLine(c.line), c.count) << c.line;
}

TEST(TournamentSettings, TheSettingsLineHoldsTheTournamentAndGivesBackItsGames) {
  TournamentOptions options;
  options.match = {13, 150, 4, 0.5, 900, 1};
  options.games = 5;
  options.pairing = Pairing::kRoundRobin;
  options.sprt.on = true;
  options.sprt.elo1 = 7;
  const std::vector<Program> programs = {{"./a --fast", {"/bin/a", "--fast"}}, {"b", {"/bin/b"}}};
  const ResultsSettings settings = SettingsOf(options, programs, {"A", "B"}, 6);
  EXPECT_EQ(settings.commands, (std::vector<std::string>{"./a --fast", "b"}));
  EXPECT_EQ(settings.labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(settings.size, 13);
  EXPECT_EQ(settings.rounds, 150);
  EXPECT_EQ(settings.maxFaults, 4);
  EXPECT_DOUBLE_EQ(settings.turnSeconds, 0.5);
  EXPECT_EQ(settings.seed, 900u);
  EXPECT_EQ(settings.games, 6);
  EXPECT_EQ(settings.asked, 5);
  EXPECT_EQ(settings.pairing, Pairing::kRoundRobin);
  EXPECT_TRUE(settings.sprt.on);
  EXPECT_DOUBLE_EQ(settings.sprt.elo1, 7);

  // Game 4 of it, from start 902: the game the tournament played.
  const MatchOptions match = MatchOf(settings, 902, 4);
  EXPECT_EQ(match.size, 13);
  EXPECT_EQ(match.rounds, 150);
  EXPECT_EQ(match.maxFaults, 4);
  EXPECT_DOUBLE_EQ(match.turnSeconds, 0.5);
  EXPECT_EQ(match.seed, 902u);
  EXPECT_EQ(match.gameNumber, 4);
}

}  // namespace
}  // namespace morvak::host
