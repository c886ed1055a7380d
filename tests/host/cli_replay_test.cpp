// morvak_host replay: games played again, what-ifs, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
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

// Plays small seeded tournaments with the host into scratch folders, then checks what it wrote and
// what `replay` makes of it, by exact text, message and exit status. Each test has a folder and a
// results stream of its own, so the tests share no state. Inside a test the order counts: the
// tournament writes the stream and the replays, and only then can a game be played again or
// compared. FirstTurnOtherwise and GamesOf read the JSON independently of the host's messages, so
// that what the host says is held against the records themselves.
TEST(HostReplay, EveryGamePlayedAgainGivesTheReplayTheTournamentWrote) {
  fs::path folder = Scratch("replay_again");
  const std::string results = (folder / "results.jsonl").string();
  RunResult tournament =
      Host({"--seed", "21", "--size", "11", "--rounds", "25", "--games", "6", "--jobs", "3",
            "--results", results, "--replay", (folder / "r.json").string(), "--html",
            (folder / "r.html").string(), PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(tournament.status, 0) << tournament.errors;
  for (int game = 1; game <= 6; ++game) {
    // One digit after "-g000" is enough because the games stop at 6; the names carry four digits,
    // so a tenth game would need other padding. Game 2 has its replay in r-g0002.json.
    const std::string tag = "-g000" + std::to_string(game);
    const fs::path page = folder / ("again" + tag + ".html");
    // The game's seats given anew in seat order, as a user gives them (each
    // set plays its start from every seat: the second game swaps them);
    // --as-recorded for one game, --replay FILE for another.
    std::vector<std::string> arguments = {"replay", results, std::to_string(game), "--html",
                                          page.string()};
    const fs::path again = folder / ("again" + tag + ".json");
    // Game 1 takes its programs from the stream, games 3 and 5 name them simple then random, games
    // 2, 4 and 6 the other way round. Naming them in tournament order for an even game would not
    // match its seats.
    if (game == 1) {
      arguments.push_back("--as-recorded");
    } else if (game % 2) {
      arguments.insert(arguments.end(), {PLAYER_SIMPLE, PLAYER_RANDOM});
    } else {
      arguments.insert(arguments.end(), {PLAYER_RANDOM, PLAYER_SIMPLE});
    }
    if (game == 4) arguments.insert(arguments.end(), {"--replay", again.string()});
    RunResult run = Host(arguments);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string recorded = ReadFile(folder / ("r" + tag + ".json"));
    // With --replay the JSON goes to the file and standard output must stay empty; in the other
    // games standard output must be the recorded file, byte for byte.
    if (game == 4) {
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(ReadFile(again), recorded);
    } else {
      EXPECT_EQ(run.output, recorded) << "game " << game;
    }
    EXPECT_EQ(ReadFile(page), ReadFile(folder / ("r" + tag + ".html"))) << "game " << game;
  }
}

// The number (from 1) of the first turn where two replays' turns differ in
// seat, round, moves or fault, or the turn after the shorter one's last.
std::size_t FirstTurnOtherwise(const json& recorded, const json& played) {
  // Indexing a const json by a key it lacks is undefined, so both replays need "turns", and each
  // turn compared needs all four keys below.
  const json& a = recorded["turns"];
  const json& b = played["turns"];
  for (std::size_t turn = 0; turn < std::min(a.size(), b.size()); ++turn) {
    for (const char* key : {"round", "seat", "moves", "fault"}) {
      if (a[turn][key] != b[turn][key]) return turn + 1;
    }
  }
  // No difference in the part both have: 10 turns against 12 gives 11, the first turn only the
  // longer one has. Two equal games of 10 turns give 11 as well, so a caller must check the result
  // against a size before it indexes with it.
  return std::min(a.size(), b.size()) + 1;
}

TEST(HostReplay, WhatIfSwapsASeatAndSaysFromWhichTurnTheGameWentOtherwise) {
  fs::path folder = Scratch("replay_what_if");
  const std::string results = (folder / "results.jsonl").string();
  const std::string bare = (folder / "bare.jsonl").string();
  // The same seed and settings are played twice, so both streams tell of the same games; only the
  // first run is given --replay. That lets the bare stream stand for a tournament with no replay
  // to compare turn by turn.
  for (const std::string& stream : {results, bare}) {
    std::vector<std::string> arguments = {"--seed", "8",       "--size", "9",         "--rounds",
                                          "12",     "--games", "2",      "--results", stream};
    if (stream == results)
      arguments.insert(arguments.end(), {"--replay", (folder / "r.json").string()});
    arguments.insert(arguments.end(), {PLAYER_SIMPLE, PLAYER_SIMPLE});
    ASSERT_EQ(Host(arguments).status, 0) << stream;
  }
  const json recorded = json::parse(ReadFile(folder / "r-g0002.json"));
  const fs::path played = folder / "w.json";

  // Seat 1 swapped for a program that passes: a game of its own, from the
  // first turn the two seats' programs play otherwise.
  RunResult run = Host({"replay", results, "2", "--as-recorded", "--seat", "1=" + Bot("pass"),
                        "--what-if", "--replay", played.string()});
  ASSERT_EQ(run.status, 0) << run.errors;
  const json game = json::parse(ReadFile(played));
  EXPECT_EQ(game["seats"][1]["command"], Bot("pass"));
  const std::size_t turn = FirstTurnOtherwise(recorded, game);
  // Guards the index below: had the new game only repeated the record or stopped early, `turn`
  // would be one past its last turn.
  ASSERT_LE(turn, game["turns"].size());
  const json& first = game["turns"][turn - 1];
  // The round and seat are those of the new game's turn, not the record's, and the new game's
  // count of turns comes before the recorded one. The whole line is compared, so a change of
  // wording in the host must be made here too.
  EXPECT_EQ(run.output, "what if: the game went otherwise from turn " + std::to_string(turn) +
                            " (round " + std::to_string(first["round"].get<int>()) + ", seat " +
                            std::to_string(first["seat"].get<int>()) + "): " +
                            std::to_string(game["turns"].size()) + " turns, where the record has " +
                            std::to_string(recorded["turns"].size()) + "\n");
  EXPECT_EQ(run.errors, "");

  // The same programs play the same game; without --replay the JSON goes to
  // standard output and what is said of the game to standard error.
  RunResult same = Host({"replay", results, "2", PLAYER_SIMPLE, "--what-if", "--seat",
                         "0=" + std::string(PLAYER_SIMPLE), PLAYER_SIMPLE});
  ASSERT_EQ(same.status, 0) << same.errors;
  // The two programs were given on either side of the options, and seat 0 was swapped for the
  // command it already had. Neither may leave a trace in the JSON.
  EXPECT_EQ(same.output, ReadFile(folder / "r-g0002.json"));
  EXPECT_EQ(same.errors, "what if: the game went as recorded, turn for turn (" +
                             std::to_string(recorded["turns"].size()) + " turns)\n");

  // A stream that kept no replay: the end told against the results record.
  RunResult ended = Host({"replay", bare, "2", "--as-recorded", "--seat=1=" + Bot("pass"),
                          "--what-if", "--replay", played.string()});
  ASSERT_EQ(ended.status, 0) << ended.errors;
  // rfind with position 0 matches only at the start, so this asks for a prefix and leaves the seat
  // and the rest of the sentence open. The run above also covers the --seat=1=PROGRAM form, where
  // the value holds an equals sign of its own.
  EXPECT_EQ(ended.output.rfind("what if: the game ended otherwise (seat ", 0), 0) << ended.output;

  // Without --what-if a game that went otherwise is a failure, as before.
  RunResult failed = Host({"replay", results, "2", "--as-recorded", "--seat", "1=" + Bot("pass"),
                           "--replay", played.string()});
  // Status 1 is for a game that was played and came out otherwise; the refusals further down,
  // where nothing could be played, give 2.
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.errors.find("the game went otherwise than it did in the tournament"),
            std::string::npos)
      << failed.errors;
}

TEST(HostReplay, NoJsonOnATerminal) {
  fs::path folder = Scratch("replay_terminal");
  const std::string results = (folder / "results.jsonl").string();
  ASSERT_EQ(Host({"--seed", "2", "--size", "7", "--rounds", "4", "--results", results, "--replay",
                  (folder / "r.json").string(), PLAYER_SIMPLE, PLAYER_RANDOM})
                .status,
            0);
  const auto [refused, status] = HostOnATerminal({"replay", results, "1", "--as-recorded"});
  EXPECT_EQ(status, 2) << refused;
  // The text ends in \r\n because a terminal turns the newline a program writes into a carriage
  // return and a newline.
  EXPECT_EQ(refused,
            "morvak_host: the replay is JSON, not for a terminal: give --replay FILE or --html "
            "FILE (or send standard output to a file)\r\n");
  // With --html alone the page is written and the terminal shown no JSON.
  const fs::path page = folder / "p.html";
  const auto [shown, written] =
      HostOnATerminal({"replay", results, "1", "--as-recorded", "--html", page.string()});
  EXPECT_EQ(written, 0) << shown;
  EXPECT_EQ(shown, "");
  EXPECT_FALSE(ReadFile(page).empty());
}

TEST(HostReplay, ASandboxedGamePlayedAgainInTheSandboxGivesItsReplay) {
#ifdef MORVAK_SANITIZED
  GTEST_SKIP() << "sandbox mode skipped: sanitized programs cannot run under --memory";
#endif
  fs::path folder = Scratch("replay_sandbox");
  const std::string results = (folder / "results.jsonl").string();
  RunResult tournament =
      Host({"--sandbox", "--seed", "6", "--size", "9", "--rounds", "10", "--results", results,
            "--replay", (folder / "r.json").string(), PLAYER_SIMPLE, PLAYER_RANDOM});
  // Must come before the check of the status, or a machine without a sandbox would fail the test
  // instead of skipping it.
  if (tournament.errors.find("this machine cannot sandbox") != std::string::npos) {
    GTEST_SKIP() << "sandbox mode skipped: " << tournament.errors;
  }
  ASSERT_EQ(tournament.status, 0) << tournament.errors;
  RunResult again = Host({"replay", results, "1", "--sandbox", PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(again.status, 0) << again.errors;
  // The tournament was run without --games and its replay is read under the plain name, with no
  // -g0001 tag.
  EXPECT_EQ(again.output, ReadFile(folder / "r.json"));
}

TEST(HostReplay, RefusesWhatItCannotPlayAgainWithOneLine) {
  fs::path folder = Scratch("replay_refused");
  const std::string results = (folder / "results.jsonl").string();
  // Four games are planned but this shard plays only its share. So 3 is a valid number that the
  // stream does not hold, while 5 is outside the tournament, and the cases below expect a
  // different message for each.
  ASSERT_EQ(Host({"--seed", "3", "--size", "7", "--rounds", "4", "--games", "4", "--shard", "0/2",
                  "--results", results, PLAYER_SIMPLE, PLAYER_SIMPLE})
                .status,
            0);
  // The same stream naming a program that is not there.
  std::string text = ReadFile(results);
  const std::string simple = PLAYER_SIMPLE;
  // Each search starts again from the front, so the loop ends only because the new path does not
  // contain the old one.
  for (std::size_t at; (at = text.find(simple)) != std::string::npos;) {
    text.replace(at, simple.size(), "/nonexistent/bot");
  }
  const std::string missing = (folder / "missing.jsonl").string();
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // host reads it.
  std::ofstream(missing) << text;
  const std::string notResults = (folder / "not.jsonl").string();
  std::ofstream(notResults) << "{\"size\": 9}\n";

  // `says` is a piece that the one line of errors must contain, not the whole of it. The twenty
  // nines exceed what 64 bits hold (about 1.8e19), so that case checks that an overflowing number
  // is refused and not wrapped into a valid game.
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"replay", results}, "usage: morvak_host replay"},
      {{"replay", results, "1", "--frames", "x"}, "usage: morvak_host replay"},
      {{"replay", results, "0"}, "GAME 0: not a game of the tournament (1 to 4)"},
      {{"replay", results, "5"}, "GAME 5: not a game"},
      {{"replay", results, "-1"}, "GAME -1: not a game"},
      {{"replay", results, "1x"}, "GAME 1x: not a game"},
      {{"replay", results, "99999999999999999999"}, "not a game"},
      {{"replay", results, "3"}, "game 3 is not in it"},  // the other shard's
      {{"replay", (folder / "none.jsonl").string(), "1"}, "none.jsonl"},
      {{"replay", notResults, "1"}, "not.jsonl"},
      {{"replay", missing, "1", "--as-recorded"}, "cannot run '/nonexistent/bot'"},
      {{"replay", results, "1", "--html", (folder / "no" / "p.html").string(), "--as-recorded"},
       "--html"},
      // The stream's commands run only on the user's word.
      {{"replay", results, "1"}, "names the programs the game runs"},
      {{"replay", results, "1", PLAYER_SIMPLE}, "in this order, or --as-recorded: '"},
      {{"replay", results, "1", "--as-recorded", PLAYER_SIMPLE}, "usage: morvak_host replay"},
      {{"replay", results, "1", "--as-recorded", "--seat", "2=x"},
       "--seat 2=x: expected S=PROGRAM, S a seat of the game (0 to 1)"},
      {{"replay", results, "1", "--as-recorded", "--seat", "1"}, "--seat 1: expected S=PROGRAM"},
      {{"replay", results, "1", "--as-recorded", "--seat", "1="}, "--seat 1=: expected"},
      {{"replay", results, "1", "--as-recorded", "--seat", "01x=y"}, "--seat 01x=y: expected"},
      {{"replay", results, "1", "--as-recorded", "--seat", "1=a", "--seat", "1=b"},
       "--seat 1=b: seat 1 is swapped twice"},
      {{"replay", results, "1", "--as-recorded", "--seat", "1=/nonexistent/bot"},
       "cannot run '/nonexistent/bot'"},
      {{"replay", results, "1", "--as-recorded", "--replay", (folder / "no" / "r.json").string()},
       "--replay"},
  };
  for (const auto& c : cases) {
    RunResult run = Host(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments.back();
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    // Exactly one newline means the message is a finished line with nothing after it, such as a
    // longer help text.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.output, "") << c.arguments.back();
    // An argument is named as one, not as a line of the stream.
    if (std::string(c.says).rfind("GAME", 0) == 0) {
      // Chosen by the expected text, so the case of twenty nines, whose text begins "not a game",
      // does not come here.
      EXPECT_EQ(run.errors.find("line "), std::string::npos) << run.errors;
    }
  }
}

// The games of the results stream at `path`, without its settings line.
std::vector<json> GamesOf(const std::string& path) {
  std::vector<json> games;
  std::istringstream lines(ReadFile(path));
  std::string line;
  // Reads the settings line only to drop it. With an empty file this read and the loop's first
  // both fail, and the result is empty; a line that is not JSON makes parse throw, which fails the
  // test.
  std::getline(lines, line);
  while (std::getline(lines, line)) games.push_back(json::parse(line));
  return games;
}

TEST(HostReplay, OnlyTheGamesThatMatterAreWrittenAndTheStreamNamesThem) {
  const struct {
    const char* name;
    const char* when;
    std::vector<std::string> programs;
    // Whether a game's record is one whose replay must be there, by rules of its own.
    std::function<bool(const json&)> matters;
  } cases[] = {
      {"lost",
       "lost:morvak random",
       {PLAYER_SIMPLE, PLAYER_RANDOM},
       [](const json& game) {
         // Any rank but 1 counts as lost. The seat is found by its label because the program's
         // seat can change from game to game.
         for (const json& seat : game["seats"]) {
           if (seat["label"] == "morvak random") return seat["rank"] != 1;
         }
         return false;
       }},
      {"faults",
       "faults",
       {Bot("garbage"), PLAYER_SIMPLE, PLAYER_RANDOM},
       [](const json& game) {
         // One count above zero, of any kind and for any seat, is enough.
         for (const json& seat : game["seats"]) {
           for (const auto& [kind, count] : seat["faults"].items()) {
             if (count != 0) return true;
           }
         }
         return false;
       }},
  };
  for (const auto& c : cases) {
    fs::path folder = Scratch(std::string("replay_when_") + c.name);
    const std::string results = (folder / "results.jsonl").string();
    // The options are the same for both cases but for --replay-when, and Joined puts the case's
    // programs after them.
    RunResult run = Host(Joined({"--seed",        "13",
                                 "--size",        "9",
                                 "--rounds",      "20",
                                 "--games",       "12",
                                 "--jobs",        "3",
                                 "--pairing",     "round-robin",
                                 "--replay-when", c.when,
                                 "--results",     results,
                                 "--replay",      (folder / "r.json").string(),
                                 "--html",        (folder / "r.html").string()},
                                c.programs));
    ASSERT_EQ(run.status, 0) << run.errors;
    int kept = 0;
    for (const json& game : GamesOf(results)) {
      char tag[16];
      // Padded to four digits, as the host names its files: game 12 gives "-g0012", seven bytes
      // with the terminator. Any int fits in the sixteen.
      std::snprintf(tag, sizeof tag, "-g%04d", game["game"].get<int>());
      const fs::path replay = folder / (std::string("r") + tag + ".json");
      const fs::path page = folder / (std::string("r") + tag + ".html");
      const bool matters = c.matters(game);
      // Checks both ways: a game that matters must have its file, and one that does not must have
      // left none behind.
      EXPECT_EQ(fs::exists(replay), matters) << c.name << " " << game.dump();
      EXPECT_EQ(fs::exists(page), matters) << c.name << " " << game.dump();
      // Named from the stream's folder, which they are in.
      EXPECT_EQ(game.value("replay", ""), matters ? replay.filename().string() : "") << game.dump();
      // A missing key reads as "", so a game that was not kept may not name a file, and a kept one
      // must give the bare file name without a folder.
      EXPECT_EQ(game.value("page", ""), matters ? page.filename().string() : "") << game.dump();
      kept += matters;
    }
    // Some games matter and some do not, or the case shows nothing.
    EXPECT_GT(kept, 0) << c.name;
    // All 12 kept would pass every check above even if --replay-when were ignored.
    EXPECT_LT(kept, 12) << c.name;
  }
}

}  // namespace
}  // namespace morvak::testing
