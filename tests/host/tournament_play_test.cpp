// morvak_host's tournaments end to end: every start from every seat, the
// pairings, the tables, SPRT and an interrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_test_support.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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
  // The settings, then one line a finished game, in any order, each a whole JSON document.
  std::string lines = ReadFile(folder / "results.jsonl");
  std::set<int> games;
  const std::size_t first = lines.find('\n');
  ASSERT_NE(first, std::string::npos);
  json settings = json::parse(lines.substr(0, first));
  EXPECT_EQ(settings["settings"]["seed"], 3);
  EXPECT_EQ(settings["settings"]["games"], 6);
  for (std::size_t at = first + 1, end; (end = lines.find('\n', at)) != std::string::npos;
       at = end + 1) {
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

// Workers play under the labels their host found: a program that names
// itself only once, as one whose handshake a loaded machine makes miss the
// limit, keeps its name in every worker's records.
TEST(HostTournament, WorkersKeepTheLabelsTheirHostFound) {
  fs::path folder = Scratch("labels");
  // Where a seat of its own user may make its marker.
  const fs::path markers = folder / "markers";
  fs::create_directories(markers);
  fs::permissions(markers, fs::perms::all | fs::perms::sticky_bit);
  const std::string once = std::string(MISBEHAVING_BOT) + " named-once " + (markers / "m").string();
  RunResult run =
      Host({"--games", "6", "--jobs", "3", "--size", "9", "--rounds", "10", "--turn-time", "1",
            "--seed", "5", "--results", (folder / "results.jsonl").string(), once, PLAYER_SIMPLE});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string lines = ReadFile(folder / "results.jsonl");
  int games = 0;
  for (std::size_t at = lines.find('\n') + 1, end;
       (end = lines.find('\n', at)) != std::string::npos; at = end + 1, ++games) {
    const json game = json::parse(lines.substr(at, end - at));
    for (const json& seat : game["seats"]) {
      EXPECT_TRUE(seat["label"] == "bot named-once" || seat["label"] == "morvak simple") << seat;
    }
  }
  EXPECT_EQ(games, 6) << lines;
}

// A program that names itself after a short turn's limit is still named by
// its name, not its command: each shard of a tournament must label it alike.
// Its game's own handshake keeps the turn's limit and misses it.
TEST(HostTournament, ALateNameStillLabelsTheProgram) {
  fs::path folder = Scratch("late_name");
  const std::string late = std::string(MISBEHAVING_BOT) + " slow-name";
  RunResult run = Host({"--games", "1", "--size", "7", "--rounds", "2", "--turn-time", "0.2",
                        "--results", (folder / "results.jsonl").string(), late, PLAYER_SIMPLE});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string lines = ReadFile(folder / "results.jsonl");
  const json settings = json::parse(lines.substr(0, lines.find('\n')))["settings"];
  EXPECT_EQ(settings["labels"], json::array({"bot slow-name", "morvak simple"})) << settings;
  EXPECT_NE(run.output.find("no handshake: time limit"), std::string::npos) << run.output;
}

// The words of the line of `text` that starts with `head`, after it, up to
// the interval; none when no line does.
std::vector<std::string> RowAfter(const std::string& text, const std::string& head) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head + " ", 0) != 0) continue;
    std::istringstream words(line.substr(head.size()));
    std::vector<std::string> row;
    for (std::string word; words >> word && row.size() < 6;) row.push_back(word);
    return row;
  }
  return {};
}

// Two-seat games only, every pair from both seats of each start; the program
// that passes loses every game it plays.
TEST(HostTournament, RoundRobinPlaysEveryPairFromBothSeats) {
  fs::path folder = Scratch("round_robin");
  const std::string results = (folder / "results.jsonl").string();
  RunResult run = Host({"--seed", "8", "--size", "9", "--rounds", "20", "--games", "10",
                        "--pairing", "round-robin", "--results", results, "--name", "passer",
                        Bot("pass"), PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(run.status, 0) << run.errors;
  // Rounded up to whole rounds of the three pairs.
  EXPECT_EQ(run.output.rfind("12 games in 6 sets of 2", 0), 0u) << run.output;
  std::map<std::pair<int, int>, int> games;             // (seat 0, seat 1) -> games
  std::map<std::pair<int, int>, std::set<long>> seeds;  // the pair either way -> its starts
  std::string text = ReadFile(results);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(json::parse(line)["settings"]["pairing"], "round-robin");
  while (std::getline(lines, line)) {
    const json game = json::parse(line);
    ASSERT_EQ(game["seats"].size(), 2u) << line;
    const int a = game["seats"][0]["program"], b = game["seats"][1]["program"];
    ++games[{a, b}];
    seeds[{std::min(a, b), std::max(a, b)}].insert(game["seed"].get<long>());
    for (const json& seat : game["seats"]) {
      if (seat["program"] == 0) {
        EXPECT_EQ(seat["rank"], 2) << line;
      }
    }
  }
  // Each ordered seating twice: every pair played starts 8 and 9 from both seats.
  for (auto [a, b] : {std::pair{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}) {
    EXPECT_EQ((games[{a, b}]), 2) << a << " " << b;
  }
  for (const auto& [pair, starts] : seeds) EXPECT_EQ(starts, (std::set<long>{8, 9}));
  // The pair table: the passer lost all four games of each of its pairs.
  const std::vector<std::string> lost = {"4", "0", "0", "4", "0.000", "-inf"};
  EXPECT_EQ(RowAfter(run.output, "passer - morvak simple"), lost) << run.output;
  EXPECT_EQ(RowAfter(run.output, "passer - morvak random"), lost) << run.output;
  EXPECT_EQ(RowAfter(run.output, "morvak simple - morvak random").at(0), "4");

  // The same tournament seats a gauntlet's games with the first program only.
  RunResult gauntlet =
      Host({"--seed", "8", "--size", "9", "--rounds", "20", "--games", "4", "--pairing", "gauntlet",
            "--name", "passer", Bot("pass"), PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(gauntlet.status, 0) << gauntlet.errors;
  EXPECT_EQ(gauntlet.output.find("morvak simple - morvak random"), std::string::npos)
      << gauntlet.output;
  EXPECT_EQ(RowAfter(gauntlet.output, "passer - morvak random").at(0), "2") << gauntlet.output;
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

TEST(HostTournament, SprtStopsEarlyWithItsVerdict) {
  fs::path folder = Scratch("sprt");
  RunResult run = Host({"--games", "400", "--size", "9", "--rounds", "10", "--seed", "1",
                        "--results", (folder / "r.jsonl").string(), "--sprt", "elo0=0", "elo1=50",
                        PLAYER_RANDOM, Bot("pass")});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("H1 accepted"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("LLR "), std::string::npos);
  std::string lines = ReadFile(folder / "r.jsonl");
  long games = std::count(lines.begin(), lines.end(), '\n') - 1;  // after the settings line
  EXPECT_LT(games, 100) << run.output;                            // far from the 400 it may play
  EXPECT_NE(run.output.find(std::to_string(games) + " games in"), std::string::npos);
}

TEST(HostTournament, InterruptPrintsTheFinishedGamesAndExits130) {
  fs::path folder = Scratch("interrupt");
  RunOptions options;
  options.arguments = {"--games",     "200",        "--jobs",    "2",
                       "--size",      "7",          "--rounds",  "3",
                       "--turn-time", "0.2",        "--results", (folder / "r.jsonl").string(),
                       Bot("sleep"),  PLAYER_SIMPLE};
  // Interrupted once the first game is in the stream, however long that takes.
  options.stopWhen = [&] {
    const std::string stream = ReadFile(folder / "r.jsonl");
    return std::count(stream.begin(), stream.end(), '\n') >= 2;
  };
  options.timeoutSeconds = 120;
  RunResult run = RunProgram(MORVAK_HOST, options);
  EXPECT_EQ(run.status, 130) << run.errors;
  std::string lines = ReadFile(folder / "r.jsonl");
  long games = std::count(lines.begin(), lines.end(), '\n') - 1;  // after the settings line
  EXPECT_GT(games, 0);
  EXPECT_LT(games, 200);  // stopped, not played to its end
  EXPECT_NE(run.output.find("interrupted after " + std::to_string(games) + " games"),
            std::string::npos)
      << run.output;
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_NO_THROW(json::parse(lines.substr(at, end - at)));
  }
  EXPECT_NE(run.output.find("bot sleep"), std::string::npos);
}

}  // namespace
}  // namespace morvak::testing
