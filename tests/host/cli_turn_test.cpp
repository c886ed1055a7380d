// morvak_host turn: every turn of a game as its frame says it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/host_test_support.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

// g++ 12 at -O3 sees an overlapping copy in a string concatenation that has
// none (its -Wrestrict false positive), in this file alone.
#pragma GCC diagnostic ignored "-Wrestrict"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `morvak_host turn` gives back, for every turn of a tournament's game, the
// input the host wrote then; the input tells the game and the bases.
TEST(HostTurn, EveryTurnOfAGameAsItsFrameSaysIt) {
  fs::path folder = Scratch("turn");
  const std::string none = std::string(MISBEHAVING_BOT) + " silent-handshake";
  // player_simple plays the same game every time: a test of fixed length.
  RunResult run = Host({"--seed", "4", "--size", "9", "--rounds", "30", "--games", "3", "--jobs",
                        "1", "--replay", (folder / "r.json").string(), "--frames",
                        (folder / "frames").string(), PLAYER_SIMPLE, PLAYER_SIMPLE, none});
  ASSERT_EQ(run.status, 0) << run.errors;
  // Game 2 seats the program that takes no part in seat 1.
  const fs::path replayFile = folder / "r-g0002.json";
  json replay = json::parse(ReadFile(replayFile));
  EXPECT_EQ(replay["game"], 2);
  ASSERT_EQ(replay["seats"][1]["name"], "");
  std::string bases;
  for (const json& seat : replay["seats"]) {
    bases += seat.contains("base") ? " " + std::to_string(seat["base"][0].get<int>()) + "," +
                                         std::to_string(seat["base"][1].get<int>())
                                   : std::string(" -");
  }
  const std::size_t total = replay["turns"].size();
  ASSERT_GT(total, 20u);
  for (std::size_t t = 1; t <= total; ++t) {
    const json& turn = replay["turns"][t - 1];
    char name[32];
    std::snprintf(name, sizeof name, "r%04d-s%d.txt", turn["round"].get<int>(),
                  turn["seat"].get<int>());
    const std::string frame = ReadFile(folder / "frames" / "g0002" / name);
    RunResult shown = Host({"turn", replayFile.string(), std::to_string(t)});
    ASSERT_EQ(shown.status, 0) << shown.errors;
    ASSERT_EQ(shown.output, frame) << "turn " << t;
    const std::string header = std::to_string(turn["seat"].get<int>()) + "\r\n9\r\nround " +
                               std::to_string(turn["round"].get<int>()) +
                               " of 30 game 2\r\nplayers 2 bases" + bases + "\r\n";
    ASSERT_EQ(frame.substr(0, header.size()), header) << "turn " << t;
  }
  // The same board for the other seat that plays: only the first line differs.
  const int mover = replay["turns"][4]["seat"].get<int>();
  const int other = mover == 0 ? 2 : 0;
  RunResult mine = Host({"turn", replayFile.string(), "5"});
  RunResult theirs = Host({"turn", replayFile.string(), "5", "--seat", std::to_string(other)});
  ASSERT_EQ(theirs.status, 0) << theirs.errors;
  EXPECT_EQ(theirs.output.substr(0, 3), std::to_string(other) + "\r\n");
  EXPECT_EQ(theirs.output.substr(3), mine.output.substr(3));

  // What it refuses, with one line and exit status 2.
  const fs::path fifo = folder / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(folder / "stream.jsonl") << "{\"settings\": 1}\n{\"game\": 1}\n";
  const std::string path = replayFile.string();
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } refusals[] = {
      {{"turn", path}, "usage: morvak_host turn"},
      {{"turn", path, "0"}, "is not a turn of"},
      {{"turn", path, std::to_string(total + 1)}, "is not a turn of"},
      {{"turn", path, "5x"}, "is not a turn of"},
      {{"turn", path, "5", "--seat", "1"}, "not a seat that took part"},
      {{"turn", path, "5", "--seat", "3"}, "not a seat that took part"},
      {{"turn", path, "5", "--seat", "-1"}, "is not a seat"},
      {{"turn", path, "5", "--depth"}, "unknown option"},
      {{"turn", (folder / "missing.json").string(), "1"}, "cannot read"},
      {{"turn", fifo.string(), "1"}, "not a regular file"},
      {{"view", fifo.string(), (folder / "fifo.html").string()}, "not a regular file"},
      {{"turn", (folder / "stream.jsonl").string(), "1"}, "not a replay"},
  };
  for (const auto& refusal : refusals) {
    RunResult refused = Host(refusal.arguments, 10);
    EXPECT_EQ(refused.status, 2) << refusal.says;
    EXPECT_NE(refused.errors.find(refusal.says), std::string::npos) << refused.errors;
    EXPECT_EQ(std::count(refused.errors.begin(), refused.errors.end(), '\n'), 1) << refused.errors;
    EXPECT_EQ(refused.output, "");
  }
}

}  // namespace
}  // namespace morvak::testing
