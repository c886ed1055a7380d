// morvak_host run as its users run it: games between the players, their
// replays and frames.
#include <gtest/gtest.h>

#include <algorithm>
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

// The board after each turn of a replay, as rows, from its start board and
// each turn's changed cells (format 2) or each turn's board (format 1).
std::vector<std::vector<std::string>> ReplayBoards(const json& replay) {
  // One board carried through the whole loop below: a format 2 turn lists only what changed, so
  // its board comes out right only if every earlier turn was applied first, in order.
  std::vector<std::vector<std::string>> cells;
  for (const json& row : replay["start"]) {
    std::vector<std::string> tokens;
    std::string text = row.get<std::string>();
    // The cells must be one space apart, as a second space would add an empty token and shift the
    // columns. "N0 . N1" has 7 characters: tokens start at 0, 3 and 5, the last find is capped to
    // 7, and at = 8 ends the loop.
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = std::min(text.find(' ', at), text.size());
      tokens.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    cells.push_back(tokens);
  }
  std::vector<std::vector<std::string>> boards;
  for (const json& turn : replay["turns"]) {
    // A missing key, not a value of 1, marks the older format; its boards are whole, so cells
    // stays untouched.
    if (!replay.contains("format")) {
      boards.push_back(turn["board"].get<std::vector<std::string>>());
      continue;
    }
    for (const json& change : turn["changes"]) {
      // A change is [x, y, cell], so the row index comes second: [2, 0, "V0"] sets the third cell
      // of the top row. An index off the board throws from at() and fails the test.
      cells.at(change[1].get<std::size_t>()).at(change[0].get<std::size_t>()) =
          change[2].get<std::string>();
    }
    std::vector<std::string> rows;
    for (const auto& tokens : cells) {
      std::string row;
      for (const std::string& token : tokens) row += (row.empty() ? "" : " ") + token;
      rows.push_back(row);
    }
    boards.push_back(rows);
  }
  return boards;
}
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
  // This has to stop the test, since boards.back() below needs at least one turn.
  ASSERT_FALSE(replay["turns"].empty());
  EXPECT_EQ(replay["format"], 2);
  for (const json& turn : replay["turns"]) {
    EXPECT_TRUE(turn["fault"].is_null()) << turn.dump();
  }
  // The last board of the replay is the one printed.
  std::string lastBoard;
  const std::vector<std::vector<std::string>> boards = ReplayBoards(replay);
  for (const std::string& row : boards.back()) lastBoard += row + "\n";
  EXPECT_NE(run.output.find(lastBoard), std::string::npos);
}

TEST(HostGame, SameSeedSameReplayAndFramesReplayTheMoves) {
  fs::path folder = Scratch("replay");
  std::vector<std::string> replays;
  for (int run = 0; run < 2; ++run) {
    const std::string number = std::to_string(run);
    fs::path replay = folder / "r";
    // += appends to the name where / would open a folder, giving r0.json and r1.json beside
    // frames0 and frames1.
    replay += number + ".json";
    fs::path frames = folder / "frames";
    frames += number;
    RunResult result =
        Host({"--seed", "11", "--size", "15", "--rounds", "40", "--replay", replay.string(),
              "--frames", frames.string(), PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE});
    ASSERT_EQ(result.status, 0) << result.errors;
    replays.push_back(ReadFile(replay));
  }
  // The files are compared byte for byte, so nothing that varies between runs, such as a measured
  // time, may enter a replay.
  EXPECT_EQ(replays[0], replays[1]);

  // Every frame, fed to the player by hand, gives the moves the replay recorded.
  json replay = json::parse(replays[0]);
  int checked = 0;
  for (const json& turn : replay["turns"]) {
    char name[32];
    // The round is padded to four digits, so round 7 of seat 1 is r0007-s1.txt; the host must name
    // its frames the same way.
    std::snprintf(name, sizeof name, "r%04d-s%d.txt", turn["round"].get<int>(),
                  turn["seat"].get<int>());
    RunOptions options;
    options.input = ReadFile(folder / "frames0" / name);
    ASSERT_FALSE(options.input.empty()) << name;
    // A new process for each frame: the player must find its moves from the frame alone, with no
    // memory of earlier turns.
    RunResult player = RunProgram(PLAYER_SIMPLE, options);
    std::string expected;
    for (const json& move : turn["moves"]) {
      expected += std::to_string(move[0].get<int>()) + " " + std::to_string(move[1].get<int>()) +
                  " " + std::to_string(move[2].get<int>()) + "\r\n";
    }
    // A turn without moves expects no output at all.
    EXPECT_EQ(player.output, expected) << name;
    ++checked;
  }
  // Keeps a game that ended early from passing with hardly a frame compared.
  EXPECT_GT(checked, 30);
}

// player_random draws from the seed each turn is given: a game seeded alike is
// played alike, move for move.
TEST(HostGame, PlayerRandomPlaysTheSameGameForTheSameSeed) {
  fs::path folder = Scratch("random_again");
  std::vector<std::string> replays;
  for (const char* seed : {"5", "5", "6"}) {
    // Named by position, not by seed, so the second game with seed 5 does not overwrite the first.
    fs::path replay = folder / (std::to_string(replays.size()) + ".json");
    RunResult result = Host({"--seed", seed, "--size", "13", "--rounds", "30", "--quiet",
                             "--replay", replay.string(), PLAYER_RANDOM, PLAYER_RANDOM});
    ASSERT_EQ(result.status, 0) << result.errors;
    replays.push_back(ReadFile(replay));
  }
  EXPECT_EQ(replays[0], replays[1]);
  // The same start played with other draws: the seed reached the players.
  EXPECT_NE(json::parse(replays[0])["turns"], json::parse(replays[2])["turns"]);
}

TEST(HostGame, TheReplayOfABigGameIsSmallAndHoldsEveryBoard) {
  fs::path folder = Scratch("big_replay");
  std::vector<std::string> arguments = {"--seed",   "1",
                                        "--size",   "101",
                                        "--replay", (folder / "r.json").string(),
                                        "--frames", (folder / "frames").string()};
  for (int seat = 0; seat < 10; ++seat)
    arguments.push_back(seat % 2 ? PLAYER_RANDOM : PLAYER_SIMPLE);
  RunResult run = Host(arguments, 120);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string text = ReadFile(folder / "r.json");
  // 1 MiB. A board of 101 by 101 takes at least 20,301 bytes as text, so 500 whole boards would
  // need about 10 MB; only recorded changes fit.
  EXPECT_LE(text.size(), 1u << 20);
  json replay = json::parse(text);
  std::vector<std::vector<std::string>> boards = ReplayBoards(replay);
  // The loop below pairs turn t with boards[t - 1], which holds only with exactly one board a
  // turn.
  ASSERT_EQ(boards.size(), replay["turns"].size());
  ASSERT_GT(boards.size(), 500u);
  // Each turn's frame is the host's own board before that turn: the board the
  // replay gives after the turn before.
  for (std::size_t t = 1; t < boards.size(); ++t) {
    const json& turn = replay["turns"][t];
    char name[32];
    std::snprintf(name, sizeof name, "r%04d-s%d.txt", turn["round"].get<int>(),
                  turn["seat"].get<int>());
    std::string frame = ReadFile(folder / "frames" / name);
    std::string rows;
    for (const std::string& row : boards[t - 1]) rows += row + "\r\n";
    // Without this, a frame shorter than the board would wrap the unsigned subtraction below and
    // substr would throw.
    ASSERT_GE(frame.size(), rows.size()) << name;
    // Only the tail is compared, as the turn's header lines come before the board.
    ASSERT_EQ(frame.substr(frame.size() - rows.size()), rows) << name;
  }
  std::string last;
  for (const std::string& row : boards.back()) last += row + "\n";
  EXPECT_NE(run.output.find(last), std::string::npos);
  // The viewer reads it.
  RunResult view = Host({"view", (folder / "r.json").string(), (folder / "r.html").string()});
  EXPECT_EQ(view.status, 0) << view.errors;
}

}  // namespace
}  // namespace morvak::testing
