// A tournament in shards: merged, killed and run again, and merges refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Runs the host as a separate process and checks that a tournament split with --shard, each part
// writing its own results file, merges into the summary of the unsplit run. One test does this for
// several programs and pairings and also resumes from a shortened stream; another kills a shard
// and starts it again on the same file; the last feeds merge streams that do not belong together
// or that record impossible games. All rely on one layout: a settings line, then one line per
// game. Summaries of separate runs are compared through WithoutTurnTimes, because measured times
// differ between runs.
struct ShardCase {
  const char* name;
  std::vector<std::string> programs;  // programs that play the same game the same way every time
  int games;
  // Passed to --pairing; a case that leaves it out of its braces gets "all".
  const char* pairing = "all";
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter by its name
// instead of as raw bytes.
void PrintTo(const ShardCase& c, std::ostream* out) { *out << c.name; }

class HostShards : public ::testing::TestWithParam<ShardCase> {};

TEST_P(HostShards, MergedShardsSayWhatTheWholeTournamentSays) {
  const ShardCase& c = GetParam();
  fs::path folder = Scratch(std::string("shards_") + c.name);
  // Shared by the whole, sharded and resumed runs, since files can only be merged or resumed under
  // the same settings. Only --jobs, --shard and --results vary, and none of them may change the
  // outcome.
  const std::vector<std::string> common = {
      "--seed",    "11",     "--size", "9", "--rounds", "16", "--games", std::to_string(c.games),
      "--pairing", c.pairing};
  const std::string all = (folder / "all.jsonl").string();
  RunResult whole = Host(Joined(Joined(common, {"--jobs", "3", "--results", all}), c.programs));
  ASSERT_EQ(whole.status, 0) << whole.errors;
  // The same records give the same summary, byte for byte.
  RunResult again = Host({"merge", all});
  ASSERT_EQ(again.status, 0) << again.errors;
  // An exact comparison works here, because the turn times also come from the same records.
  EXPECT_EQ(again.output, whole.output);

  // One shard is the limiting case. Seven shards of 12 to 15 games leave about two games each, so
  // very small shards are covered too.
  for (int shards : {1, 2, 3, 7}) {
    std::vector<std::string> files;
    for (int shard = 0; shard < shards; ++shard) {
      // The name holds both the shard count and the index, as in "3-0.jsonl". With the index
      // alone, the next count would find the previous count's file and try to resume it.
      files.push_back(
          (folder / (std::to_string(shards) + "-" + std::to_string(shard) + ".jsonl")).string());
      RunResult run =
          Host(Joined(Joined(common, {"--jobs", "2", "--shard",
                                      std::to_string(shard) + "/" + std::to_string(shards),
                                      "--results", files.back()}),
                      c.programs));
      ASSERT_EQ(run.status, 0) << run.errors;
    }
    // In any order.
    std::reverse(files.begin(), files.end());
    // Inserted after the reversal, so that the subcommand stays the first argument.
    files.insert(files.begin(), "merge");
    RunResult merged = Host(files);
    ASSERT_EQ(merged.status, 0) << merged.errors;
    EXPECT_EQ(WithoutTurnTimes(merged.output), WithoutTurnTimes(whole.output))
        << shards << " shards\n"
        << merged.output << "\nagainst\n"
        << whole.output;
  }

  // Resumed from its first three games, it plays the rest and ends as the whole run did.
  const std::string lines = ReadFile(all);
  std::size_t cut = 0;
  // Moves past four newlines: the settings line and three games. The stream must have that many
  // lines, as a failed find plus one would wrap to 0; each case plays at least 12 games.
  for (int line = 0; line < 4; ++line) cut = lines.find('\n', cut) + 1;
  const std::string resumedPath = (folder / "resumed.jsonl").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the host opens it.
  std::ofstream(resumedPath) << lines.substr(0, cut);
  RunResult resumed =
      Host(Joined(Joined(common, {"--jobs", "2", "--results", resumedPath}), c.programs));
  ASSERT_EQ(resumed.status, 0) << resumed.errors;
  // Equal standings alone would not show a resume, since replaying all the games gives the same;
  // this message shows that the three were read from the file.
  EXPECT_NE(resumed.errors.find("3 games were in"), std::string::npos) << resumed.errors;
  EXPECT_EQ(WithoutTurnTimes(resumed.output), WithoutTurnTimes(whole.output));
}

// The last argument names each test after its case. Names must therefore be unique and
// alphanumeric, and they also keep the scratch folders apart.
INSTANTIATE_TEST_SUITE_P(
    Programs, HostShards,
    ::testing::Values(
        ShardCase{"Two", {PLAYER_SIMPLE, PLAYER_SIMPLE}, 14},
        ShardCase{"Three", {PLAYER_SIMPLE, Bot("pass"), PLAYER_SIMPLE}, 15},
        ShardCase{"Random", {PLAYER_SIMPLE, PLAYER_RANDOM}, 12},
        ShardCase{"RoundRobin", {PLAYER_SIMPLE, Bot("pass"), PLAYER_RANDOM}, 12, "round-robin"},
        ShardCase{"Gauntlet",
                  {PLAYER_RANDOM, PLAYER_SIMPLE, Bot("pass"), PLAYER_SIMPLE},
                  12,
                  "gauntlet"}),
    [](const auto& test) { return std::string(test.param.name); });

// Shares its suite name with the parameterised tests without a clash, as those are registered
// under Programs/HostShards.
TEST(HostShards, AKilledShardRunAgainEndsWhereTheWholeRunDoes) {
  fs::path folder = Scratch("shards_killed");
  // The slow bot passes every turn after a fifth of a second, so that a run
  // can be killed between games, and no turn comes near the limit: a turn of
  // either program that missed it on a loaded machine would end its game
  // otherwise in one run than in another.
  const std::vector<std::string> common = {
      "--seed",  "5", "--size", "7",    "--rounds",       "3",      "--turn-time", "5",
      "--games", "8", "--name", "slow", Bot("slow-pass"), "--name", "simple",      PLAYER_SIMPLE};
  // The varying options go in front here, because common already ends with a program.
  RunResult whole = Host(Joined({"--jobs", "4"}, common));
  ASSERT_EQ(whole.status, 0) << whole.errors;
  const std::string first = (folder / "0.jsonl").string(), second = (folder / "1.jsonl").string();
  ASSERT_EQ(Host(Joined({"--shard", "0/2", "--results", first}, common)).status, 0);

  // Killed outright in its second game, once its first is in the stream.
  RunOptions options;
  // With one job the games are played one after another, so the kill can land between the first
  // record and the end of the shard.
  options.arguments = Joined({"--jobs", "1", "--shard", "1/2", "--results", second}, common);
  options.stopWhen = [&] {
    const std::string stream = ReadFile(second);
    // Two newlines mean that the settings line and one game are complete in the file.
    return std::count(stream.begin(), stream.end(), '\n') >= 2;
  };
  // SIGKILL cannot be caught, so the host gets no chance to finish or tidy its stream.
  options.stopSignal = SIGKILL;
  RunResult killed = RunProgram(MORVAK_HOST, options);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.errors;
  std::string lines = ReadFile(second);
  // The settings line is not a game: two newlines give kept = 1. More games may have ended before
  // the signal arrived, so the number is read from the file and used again in the message expected
  // below.
  const long kept = std::count(lines.begin(), lines.end(), '\n') - 1;
  ASSERT_GE(kept, 1) << lines;
  // This shard has four of the eight games; with all four kept there would be nothing left to
  // resume.
  ASSERT_LT(kept, 4) << lines;
  // As if it had died in the middle of writing a line.
  std::ofstream(second, std::ios::app) << "{\"game\":8,\"set";

  RunResult resumed = Host(Joined({"--jobs", "2", "--shard", "1/2", "--results", second}, common));
  ASSERT_EQ(resumed.status, 0) << resumed.errors;
  EXPECT_NE(resumed.errors.find("a half-written last line is ignored"), std::string::npos)
      << resumed.errors;
  EXPECT_NE(resumed.errors.find(std::to_string(kept) + " games were in"), std::string::npos)
      << resumed.errors;
  RunResult merged = Host({"merge", first, second});
  ASSERT_EQ(merged.status, 0) << merged.errors;
  EXPECT_EQ(WithoutTurnTimes(merged.output), WithoutTurnTimes(whole.output)) << merged.output;
}

TEST(HostShards, MergeRefusesWhatIsNotOneTournament) {
  fs::path folder = Scratch("shards_refused");
  const std::vector<std::string> programs = {PLAYER_SIMPLE, PLAYER_SIMPLE};
  // Plays one shard of a six-game tournament and returns its results path. It checks with EXPECT
  // because a fatal ASSERT returns nothing, which a lambda returning a string does not allow.
  auto shard = [&](const std::string& name, const std::string& which, const std::string& size) {
    const std::string path = (folder / name).string();
    RunResult run = Host(Joined({"--seed", "1", "--size", size, "--rounds", "5", "--games", "6",
                                 "--shard", which, "--results", path},
                                programs));
    EXPECT_EQ(run.status, 0) << run.errors;
    return path;
  };
  const std::string zero = shard("0.jsonl", "0/2", "9"), one = shard("1.jsonl", "1/2", "9");
  const std::string otherSize = shard("other.jsonl", "1/2", "11");
  const std::string garbage = (folder / "garbage.jsonl").string();
  std::ofstream(garbage) << ReadFile(zero).substr(0, ReadFile(zero).find('\n') + 1)
                         << "{\"game\": \"one\"}\n";
  const std::string replay = (folder / "r.json").string();
  std::ofstream(replay) << "{\"size\": 9}\n";

  // Streams forged from zero's first game (game 1, set 1, seed 1, program i at seat i).
  const std::string zeroText = ReadFile(zero);
  const std::string settingsLine = zeroText.substr(0, zeroText.find('\n') + 1);
  json first;
  // Looks for game 1 by its number, so the order in which games were written does not matter. Only
  // lines ended by a newline are parsed.
  for (std::size_t at = settingsLine.size(), end;
       (end = zeroText.find('\n', at)) != std::string::npos; at = end + 1) {
    json game = json::parse(zeroText.substr(at, end - at));
    if (game["game"] == 1) first = game;
  }
  ASSERT_FALSE(first.is_null()) << zeroText;
  int forgedCount = 0;
  // Writes the settings line and a changed copy of game 1. The record starts out valid, so a
  // refusal comes from what the change did; the counter gives each forged file its own path.
  auto forged = [&](const std::function<void(json&)>& change) {
    json game = first;
    change(game);
    const std::string path = (folder / ("forged-" + std::to_string(++forgedCount))).string();
    std::ofstream(path) << settingsLine << game.dump() << "\n";
    return path;
  };
  const std::string negativeCells = forged([](json& g) { g["seats"][0]["cells"] = -5000; });
  const std::string infinite = (folder / "infinite.jsonl").string();
  {
    std::string line = first.dump();
    const std::size_t at = line.find("\"slowestTurn\":") + 14;
    // Edited as text because 1e999 is beyond a double and the JSON library cannot write an
    // infinite number. The 14 skips the key with its quotes and colon, and the value ends at the
    // next comma or brace.
    line.replace(at, line.find_first_of(",}", at) - at, "1e999");
    std::ofstream(infinite) << settingsLine << line << "\n";
  }
  const std::string longLine = (folder / "long.jsonl").string();
  std::ofstream(longLine) << settingsLine << "{\"game\": 1, \"x\": \"" << std::string(2 << 20, 'x')
                          << "\"}\n";
  const std::string fifo = (folder / "fifo.jsonl").string(),
                    link = (folder / "link.jsonl").string();
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so the host has
  // to refuse it by its file type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The target is a good results file, which leaves the link itself as the only reason to refuse.
  fs::create_symlink(zero, link);
  // Whole games, each in place and within bounds, whose fault counts add up past an int.
  const std::string overflow = (folder / "overflow.jsonl").string();
  {
    json settings = json::parse(settingsLine);
    const int games = 10800;
    settings["settings"]["games"] = games;
    settings["settings"]["asked"] = games;
    settings["settings"]["rounds"] = 100000;
    std::ofstream out(overflow);
    out << settings.dump() << "\n";
    for (int number = 1; number <= games; ++number) {
      json game = first;
      // Keeps each game where the rotation expects it. Game 2 has rotation 1, set 1 and seed 1,
      // with program 1 at seat 0; game 3 is back to rotation 0, with set 2 and seed 2.
      const int rotation = (number - 1) % 2;
      game["game"] = number;
      game["set"] = (number - 1) / 2 + 1;
      game["seed"] = 1 + (number - 1) / 2;
      // Must equal the sum of the two seats' 100000 turns, or the game would be refused for that
      // instead.
      game["turns"] = 200000;
      for (int seat = 0; seat < 2; ++seat) {
        json& entry = game["seats"][static_cast<std::size_t>(seat)];
        entry = first["seats"][static_cast<std::size_t>((seat + rotation) % 2)];
        // The copied entry still carries the seat its program had in game 1.
        entry["seat"] = seat;
        entry["turns"] = 100000;
        // Each game adds 200002 faults over both seats. After 10737 games the total is 2147421474,
        // still within an int's 2147483647; game 10738 takes it to 2147621476, hence the game
        // named in the expected message.
        entry["faults"]["illegalLine"] = 100001;
      }
      out << game.dump() << "\n";
    }
  }
  // The same settings with a pairing, known or not.
  const auto withPairing = [&](const std::string& name, const char* pairing) {
    json settings = json::parse(settingsLine);
    settings["settings"]["pairing"] = pairing;
    const std::string path = (folder / name).string();
    std::ofstream(path) << settings.dump() << "\n";
    return path;
  };
  const std::string roundRobin = withPairing("rr.jsonl", "round-robin");
  const std::string badPairing = withPairing("bad-pairing.jsonl", "swiss");
  const std::string badSprt = (folder / "bad-sprt.jsonl").string();
  {
    json settings = json::parse(settingsLine);
    // Here elo1 lies below elo0, and the whole settings line is refused, just as for an unknown
    // pairing.
    settings["settings"]["sprt"] = {{"elo0", 5}, {"elo1", 0}, {"alpha", 0.05}, {"beta", 0.05}};
    std::ofstream(badSprt) << settings.dump() << "\n";
  }
  // Each message is a fragment to be found in the error output, so a case also pins down which
  // check refuses the files.
  struct {
    std::vector<std::string> files;
    std::string message;
  } cases[] = {
      {{zero, roundRobin}, "(pairing round-robin against all)"},
      {{badPairing}, "line 1 is not the settings line"},
      {{badSprt}, "line 1 is not the settings line"},
      {{forged([](json& g) { g["seats"][1]["program"] = 0; })},
       "line 2: game 1: seat 1: program 0, where the rotation seats 1"},
      {{forged([](json& g) { g["set"] = 2; })}, "game 1: set 2, not 1"},
      {{forged([](json& g) { g["seed"] = 2; })}, "game 1: seed 2, not 1"},
      {{forged([](json& g) { g["game"] = 2; })}, "game 2: seat 0: program 0, where the rotation"},
      {{forged([](json& g) { g["game"] = 7; })}, "game 7: not one of the tournament's 6"},
      {{forged([](json& g) { g["seats"][0]["label"] = "someone"; })},
       "game 1: seat 0: another label or command than the settings give program 0"},
      {{forged([](json& g) { g["seats"][0]["seat"] = 1; })}, "game 1: seat 0: numbered 1"},
      {{forged([](json& g) { g["seats"].push_back(g["seats"][1]); })},
       "game 1: 3 seats for 2 programs"},
      {{negativeCells}, "game 1: seat 0: -5000 cells on a board of 81"},
      {{forged([](json& g) { g["seats"][1]["rank"] = 3; })}, "game 1: seat 1: rank 3"},
      {{forged([](json& g) { g["seats"][0]["faults"]["crash"] = -400; })},
       "seat 0: a negative count of faults"},
      {{forged([](json& g) { g["seats"][0]["faults"]["illegalLine"] = 99; })},
       "seat 0: more faults than turns"},
      {{forged([](json& g) { g["seats"][0]["turns"] = 6; })},
       "seat 0: rounds or turns beyond the tournament's 5 rounds"},
      {{forged([](json& g) { g["seats"][0]["slowestTurn"] = 1e300; })},
       "seat 0: turn times that no turn of 2 s takes"},
      {{forged([](json& g) { g["seats"][0]["turnSeconds"] = -1; })}, "seat 0: turn times"},
      {{infinite}, "line 2"},
      {{forged([](json& g) { g["turns"] = g["turns"].get<int>() + 1; })},
       "turns, where its seats played"},
      {{forged([](json& g) { g["seats"][0]["end"] = "gone"; })}, "an end that is not"},
      // Games that cannot end so: both seats of two ranked 2, a seat out above
      // one in, a seat in with a round it went out in and out without one, more
      // cells than the board.
      {{forged([](json& g) {
         // Both seats are still in, so cells alone decide: 20 beats 10, which makes the ranks 2 1.
         g["seats"][0]["cells"] = 10;
         g["seats"][1]["cells"] = 20;
         g["seats"][0]["rank"] = g["seats"][1]["rank"] = 2;
       })},
       "game 1: ranks 2 2, where its seats' ends and cells rank them 2 1"},
      {{forged([](json& g) {
         // Seat 1 has more cells but is out, and a seat still in ranks above it. Its outRound is
         // set so that the missing round is not what gets refused.
         g["seats"][0]["cells"] = 10;
         g["seats"][0]["rank"] = 2;
         g["seats"][1]["cells"] = 20;
         g["seats"][1]["rank"] = 1;
         g["seats"][1]["end"] = "out";
         g["seats"][1]["outRound"] = 3;
       })},
       "game 1: ranks 2 1, where its seats' ends and cells rank them 1 2"},
      {{forged([](json& g) { g["seats"][0]["outRound"] = 3; })},
       "game 1: seat 0: in, with a round it went out in (3)"},
      {{forged([](json& g) { g["seats"][1]["end"] = "out"; })},
       "game 1: seat 1: out, without a round it went out in"},
      {{forged([](json& g) {
         // Either count fits on the 81 cells of a 9 by 9 board; only their sum of 90 does not.
         g["seats"][0]["cells"] = 40;
         g["seats"][1]["cells"] = 50;
       })},
       "game 1: 90 cells held together on a board of 81"},
      {{overflow}, "line 10739: game 10738: the total of faults would overflow"},
      {{longLine}, "long.jsonl: line 2 is longer than 1 MiB"},
      {{fifo}, "fifo.jsonl: not a regular file"},
      {{link}, "link.jsonl: a symbolic link, not a results file"},
      {{folder.string()}, "not a regular file"},
      {{zero, zero}, "is there twice"},
      {{zero, otherSize}, "other settings than " + zero + " (size 11 against 9)"},
      {{zero}, "game 3 of 6 is in none of the results"},
      {{garbage, one}, "line 2 is not a game's record"},
      {{replay}, "line 1 is not the settings line of a results stream"},
      {{(folder / "missing.jsonl").string()}, "No such file"},
      {{}, "usage: morvak_host merge"},
      {{"--bogus", zero}, "--bogus: unknown option"},
  };
  for (const auto& c : cases) {
    RunResult run = Host(Joined({"merge"}, c.files));
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.output, "") << c.message;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    // One newline means that the refusal is a single line, with no further errors after it.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  }
  // A resume reads the stream as merge does.
  RunResult resumed = Host(Joined({"--seed", "1", "--size", "9", "--rounds", "5", "--games", "6",
                                   "--shard", "0/2", "--results", negativeCells},
                                  programs));
  // The options match the stream's settings, so the forged record is what stops the resume.
  EXPECT_EQ(resumed.status, 2) << resumed.errors;
  EXPECT_NE(resumed.errors.find("game 1: seat 0: -5000 cells"), std::string::npos)
      << resumed.errors;
  const std::string bothSecond =
      forged([](json& g) { g["seats"][0]["rank"] = g["seats"][1]["rank"] = 2; });
  resumed = Host(Joined({"--seed", "1", "--size", "9", "--rounds", "5", "--games", "6", "--shard",
                         "0/2", "--results", bothSecond},
                        programs));
  EXPECT_EQ(resumed.status, 2) << resumed.errors;
  EXPECT_NE(resumed.errors.find("game 1: ranks 2 2, where"), std::string::npos) << resumed.errors;

  // The same file alone was refused above for its missing games; --partial accepts it and still
  // states the planned number.
  RunResult partial = Host({"merge", "--partial", zero});
  EXPECT_EQ(partial.status, 0) << partial.errors;
  EXPECT_NE(partial.output.find("(6 planned)"), std::string::npos) << partial.output;
  RunResult both = Host({"merge", one, zero});
  EXPECT_EQ(both.status, 0) << both.errors;
  // Searching backwards from position 0 can match only at the start, so the summary must open with
  // these words.
  EXPECT_EQ(both.output.rfind("6 games in 3 sets of 2", 0), 0u) << both.output;
}

}  // namespace
}  // namespace morvak::testing
