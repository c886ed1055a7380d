// A results stream of a ladder's groups: each set one start of one group of
// programs, played from each rotation of its seats. What reads, and each
// record a reader refuses with its reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/records/results_stream.h"
#include "host/verdict/statistics.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using host::GameResult;
using host::ResultsSettings;

// The settings' seed is the lowest a game may carry: set 1 plays from 700 and set 2 from 701, and
// the forged seeds below are offsets from it.
constexpr std::uint64_t kSeed = 700;

// A valid settings line for four programs and five games. The programs' positions here are the
// numbers that the games' seats refer to, so 1 is command b with label B.
json Settings() {
  json line;
  line["settings"] = {{"programs", {"a", "b", "c", "d"}},
                      {"labels", {"A", "B", "C", "D"}},
                      {"size", 9},
                      {"rounds", 5},
                      {"maxFaults", 3},
                      {"turnTime", 2.0},
                      {"seed", kSeed},
                      {"games", 5},
                      {"asked", 5},
                      {"pairing", "groups"}};
  return line;
}

// Game `number` of set `set`, its seats the programs `seating`, each seat in
// with fewer cells than the one before it.
json Game(int number, int set, std::uint64_t seed, const std::vector<int>& seating) {
  const char* commands[] = {"a", "b", "c", "d"};
  const char* labels[] = {"A", "B", "C", "D"};
  // Five turns for each seat, matching the per-seat count below: 15 for a game of three, 10 for a
  // game of two.
  json game = {{"game", number}, {"set", set}, {"seed", seed}, {"turns", 5 * seating.size()}};
  game["seats"] = json::array();
  for (std::size_t seat = 0; seat < seating.size(); ++seat) {
    // Label and command are looked up by program, not by seat, so they stay with the program as
    // the seating rotates. The seating's numbers must be 0 to 3.
    const auto program = static_cast<std::size_t>(seating[seat]);
    game["seats"].push_back(
        {{"seat", seat},
         {"program", seating[seat]},
         {"label", labels[program]},
         {"command", commands[program]},
         {"name", "bot"},
         {"cells", 30 - 10 * static_cast<int>(seat)},
         {"rank", seat + 1},
         {"end", "in"},
         {"outRound", 0},
         {"status", "in"},
         {"faults", {{"crash", 0}, {"timeLimit", 0}, {"outputLimit", 0}, {"illegalLine", 0}}},
         {"turns", 5},
         {"turnSeconds", 0.01},
         {"slowestTurn", 0.005}});
  }
  return game;
}

// A set of three from each rotation, and one of two from both seats.
std::vector<json> Games() {
  // Set 1 is the group 0, 1, 3 and set 2 the group 1, 2. Each later seating moves the first
  // program to the end, and all games of a set share one seed.
  return {Game(1, 1, kSeed, {0, 1, 3}), Game(2, 1, kSeed, {1, 3, 0}), Game(3, 1, kSeed, {3, 0, 1}),
          Game(4, 2, kSeed + 1, {1, 2}), Game(5, 2, kSeed + 1, {2, 1})};
}

std::string Write(const std::string& name, const json& settings, const std::vector<json>& games) {
  const fs::path folder = fs::path(SCRATCH_DIR) / "groups_stream";
  fs::create_directories(folder);
  const std::string path = (folder / name).string();
  std::ofstream out(path, std::ios::binary);
  out << settings.dump() << "\n";
  for (const json& game : games) out << game.dump() << "\n";
  return path;
}

// What one reading gave: whether it succeeded, its error, and the settings and games handed over.
struct Read {
  bool ok = false;
  std::string error;
  ResultsSettings settings;
  std::vector<GameResult> games;
};

Read ReadStream(const std::string& path) {
  Read read;
  long long good = 0;
  // The callback accepts each game and keeps its own copy, leaving any refusal to ReadResults
  // itself.
  read.ok = host::ReadResults(
      path, &read.settings,
      [&](const GameResult& game, std::string*) {
        read.games.push_back(game);
        return true;
      },
      &good, &read.error);
  return read;
}

TEST(HostGroupsStream, SetsOfEachSizeReadWholeFromEveryRotation) {
  const Read read = ReadStream(Write("whole.jsonl", Settings(), Games()));
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.settings.pairing, host::Pairing::kGroups);
  // The loop below indexes the five entries of whole by game, so any other count has to stop the
  // test here.
  ASSERT_EQ(read.games.size(), 5u);
  // Written back, the settings line names the pairing as it was read.
  EXPECT_NE(host::SettingsLine(read.settings).find("\"pairing\":\"groups\""), std::string::npos);
  // A set is whole once every rotation of its group is in: three games, then two.
  host::Totals totals = host::NewTotals(read.settings.labels, 0, host::Pairing::kGroups);
  // The third game completes set 1, the fourth only opens set 2, and the fifth completes it.
  const long whole[] = {0, 0, 1, 1, 2};
  for (std::size_t at = 0; at < read.games.size(); ++at) {
    host::AddGame(totals, read.games[at]);
    EXPECT_EQ(totals.wholeSets, whole[at]) << "after game " << at + 1;
  }
  EXPECT_EQ(totals.wholeSetGames, 5);
  // A seat wins against each seat after it: B against D, two of the three games.
  EXPECT_EQ(totals.pairs[1][3].games, 3);
  // B sits before D in 0, 1, 3 and in 1, 3, 0, but after it in 3, 0, 1. Set 2 has no D and adds
  // nothing to this pair.
  EXPECT_EQ(totals.pairs[1][3].wins, 2);
  const std::string summary = host::TournamentText(totals, 5, 5, "", "");
  EXPECT_EQ(summary.substr(0, summary.find('\n')),
            "5 games in 2 sets, each set one start played by one group of programs from each of "
            "its seats (groups)");
}

// Each case spoils one thing in a stream that otherwise reads whole, so the expected message can
// be tied to that change.
TEST(HostGroupsStream, ARecordOutOfItsGroupOrSetIsRefused) {
  struct Case {
    const char* name;
    std::function<void(json& settings, std::vector<json>& games)> forge;
    std::string said;
  } cases[] = {
      {"descending",
       [](json&, std::vector<json>& g) {
         // The rotations of 0, 1, 3 are 013, 130 and 301; 310 runs the other way round.
         g[1] = Game(2, 1, kSeed, {3, 1, 0});
       },
       "line 3: game 2: its seats' programs are not a rotation of distinct programs in "
       "ascending order"},
      {"twice",
       [](json&, std::vector<json>& g) {
         // Ascending order alone is not enough: program 3 would hold two seats.
         g[0] = Game(1, 1, kSeed, {0, 3, 3});
       },
       "line 2: game 1: its seats' programs are not a rotation"},
      {"other-group",
       [](json&, std::vector<json>& g) {
         // A proper rotation of 0, 1, 2, so only the comparison with game 1's group can refuse it.
         g[1] = Game(2, 1, kSeed, {1, 2, 0});
       },
       "line 3: game 2: another group or seed than set 1's games before it"},
      {"other-seed",
       [](json&, std::vector<json>& g) {
         // 701 is within the allowed range, but set 1 began with 700.
         g[2] = Game(3, 1, kSeed + 1, {3, 0, 1});
       },
       "line 4: game 3: another group or seed than set 1's games before it"},
      {"same-seats",
       [](json&, std::vector<json>& g) {
         // Game 2 already played this seating, so the group and seed match and only the repeat is
         // wrong.
         g[2] = Game(3, 1, kSeed, {1, 3, 0});
       },
       "line 4: game 3: set 1 from the same seats twice"},
      {"seed-below",
       [](json&, std::vector<json>& g) {
         g[0] = Game(1, 1, kSeed - 1, {0, 1, 3});
       },
       "line 2: game 1: seed 699, not from the settings' 700 to it and 100000000"},
      {"seed-beyond",
       [](json&, std::vector<json>& g) {
         // 700 + 100000001 is 100000701, one past the highest seed allowed.
         g[3] = Game(4, 2, kSeed + 100000001, {1, 2});
       },
       "line 5: game 4: seed 100000701"},
      {"set-beyond",
       [](json&, std::vector<json>& g) {
         // A set holds at least one game, so five games cannot reach a set 6.
         g[3] = Game(4, 6, kSeed + 1, {1, 2});
       },
       "line 5: game 4: set 6 of 5 games"},
      {"game-beyond", [](json&, std::vector<json>& g) { g[4]["game"] = 6; },
       "line 6: game 6: not one of the tournament's 5"},
      {"label", [](json&, std::vector<json>& g) { g[3]["seats"][0]["label"] = "C"; },
       "line 5: game 4: seat 0: another label or command than the settings give program 1"},
      {"sprt",
       [](json& s, std::vector<json>&) {
         s["settings"]["sprt"] = {{"elo0", 0}, {"elo1", 5}, {"alpha", 0.05}, {"beta", 0.05}};
       },
       "line 1 is not the settings line"},
      {"pairing", [](json& s, std::vector<json>&) { s["settings"]["pairing"] = "group"; },
       "line 1 is not the settings line"},
  };
  // Settings and games are built anew for each case, so one forgery never carries into the next.
  for (const Case& c : cases) {
    json settings = Settings();
    std::vector<json> games = Games();
    c.forge(settings, games);
    const Read read = ReadStream(Write(std::string(c.name) + ".jsonl", settings, games));
    EXPECT_FALSE(read.ok) << c.name;
    EXPECT_NE(read.error.find(c.said), std::string::npos) << c.name << ": " << read.error;
    // The reason must fit on one line, without even a newline at its end.
    EXPECT_EQ(read.error.find('\n'), std::string::npos) << c.name << ": " << read.error;
  }
}

}  // namespace
}  // namespace morvak::testing
