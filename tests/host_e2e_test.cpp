// morvak_host run as its users run it: games between the players, replays and
// frames, tournaments, bad arguments, and programs that misbehave every way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fresh folder for one test's files, inside this build's tree so that two
// builds testing at once never share one.
fs::path Scratch(const std::string& name) { return FreshScratch(SCRATCH_DIR, name); }

RunResult Host(std::vector<std::string> arguments, double timeout = 60) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.timeoutSeconds = timeout;
  return RunProgram(MORVAK_HOST, options);
}

std::string Bot(const std::string& mode) { return std::string(MISBEHAVING_BOT) + " " + mode; }

// The board after each turn of a replay, as rows, from its start board and
// each turn's changed cells (format 2) or each turn's board (format 1).
std::vector<std::vector<std::string>> ReplayBoards(const json& replay) {
  std::vector<std::vector<std::string>> cells;
  for (const json& row : replay["start"]) {
    std::vector<std::string> tokens;
    std::string text = row.get<std::string>();
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = std::min(text.find(' ', at), text.size());
      tokens.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    cells.push_back(tokens);
  }
  std::vector<std::vector<std::string>> boards;
  for (const json& turn : replay["turns"]) {
    if (!replay.contains("format")) {
      boards.push_back(turn["board"].get<std::vector<std::string>>());
      continue;
    }
    for (const json& change : turn["changes"]) {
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
    replay += number + ".json";
    fs::path frames = folder / "frames";
    frames += number;
    RunResult result =
        Host({"--seed", "11", "--size", "15", "--rounds", "40", "--replay", replay.string(),
              "--frames", frames.string(), PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE});
    ASSERT_EQ(result.status, 0) << result.errors;
    replays.push_back(ReadFile(replay));
  }
  EXPECT_EQ(replays[0], replays[1]);

  // Every frame, fed to the player by hand, gives the moves the replay recorded.
  json replay = json::parse(replays[0]);
  int checked = 0;
  for (const json& turn : replay["turns"]) {
    char name[32];
    std::snprintf(name, sizeof name, "r%04d-s%d.txt", turn["round"].get<int>(),
                  turn["seat"].get<int>());
    RunOptions options;
    options.input = ReadFile(folder / "frames0" / name);
    ASSERT_FALSE(options.input.empty()) << name;
    RunResult player = RunProgram(PLAYER_SIMPLE, options);
    std::string expected;
    for (const json& move : turn["moves"]) {
      expected += std::to_string(move[0].get<int>()) + " " + std::to_string(move[1].get<int>()) +
                  " " + std::to_string(move[2].get<int>()) + "\r\n";
    }
    EXPECT_EQ(player.output, expected) << name;
    ++checked;
  }
  EXPECT_GT(checked, 30);
}

// player_random draws from the seed each turn is given: a game seeded alike is
// played alike, move for move.
TEST(HostGame, PlayerRandomPlaysTheSameGameForTheSameSeed) {
  fs::path folder = Scratch("random_again");
  std::vector<std::string> replays;
  for (const char* seed : {"5", "5", "6"}) {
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

TEST(HostArguments, RefusedBeforeAnyGame) {
  fs::path folder = Scratch("arguments");
  fs::create_directories(folder / "dir");
  std::ofstream(folder / "plain.txt") << "not a program\n";
  fs::permissions(folder / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
  // A results stream is read back and written in place: nothing but a regular file.
  const std::string fifo = (folder / "fifo.jsonl").string(),
                    link = (folder / "link.jsonl").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(folder / "target.jsonl", link);
  struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--results", fifo, PLAYER_SIMPLE, PLAYER_RANDOM}, "a FIFO, not a regular file"},
      {{"--results", link, PLAYER_SIMPLE, PLAYER_RANDOM}, "a symbolic link, not a regular file"},
      // Each shard would draw its own seed: shards that cannot be merged.
      {{"--shard", "0/3", PLAYER_SIMPLE, PLAYER_RANDOM}, "--shard: needs --seed"},
      {{PLAYER_SIMPLE}, "between 2 and 10 programs"},
      {{"--size", "102", PLAYER_SIMPLE, PLAYER_RANDOM}, "--size"},
      {{"--size", "1", PLAYER_SIMPLE, PLAYER_RANDOM}, "--size"},
      {{"--rounds", "x", PLAYER_SIMPLE, PLAYER_RANDOM}, "--rounds"},
      {{"--progress", "-1", PLAYER_SIMPLE, PLAYER_RANDOM}, "--progress -1: out of range"},
      {{"--progress", "nan", PLAYER_SIMPLE, PLAYER_RANDOM}, "--progress"},
      {{"--bogus", PLAYER_SIMPLE, PLAYER_RANDOM}, "--bogus"},
      {{(folder / "missing").string(), PLAYER_RANDOM}, "no such file"},
      {{(folder / "dir").string(), PLAYER_RANDOM}, "not an executable file"},
      {{(folder / "plain.txt").string(), PLAYER_RANDOM}, "not an executable file"},
      {{"no-such-program-anywhere", PLAYER_RANDOM}, "not found on PATH"},
      {{std::string(PLAYER_SIMPLE) + " 'unfinished", PLAYER_RANDOM}, "unfinished"},
      {{"--replay", (folder / "nodir" / "r.json").string(), PLAYER_SIMPLE, PLAYER_RANDOM},
       "cannot write"},
      {{"--frames", (folder / "nodir" / "frames").string(), PLAYER_SIMPLE, PLAYER_RANDOM},
       "--frames"},
      {{"--size", "2", PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE, PLAYER_SIMPLE},
       "no room for 5 seats"},
      {{"--turn-time", "nan", PLAYER_SIMPLE, PLAYER_RANDOM},
       "--turn-time nan: not a finite number"},
      {{"--seed", "-1", PLAYER_SIMPLE, PLAYER_RANDOM}, "--seed -1: not a whole number"},
      {{"--size", "21.5", PLAYER_SIMPLE, PLAYER_RANDOM}, "--size 21.5: not a whole number"},
      {{"--pairing", "swiss", PLAYER_SIMPLE, PLAYER_RANDOM}, "--pairing swiss: expected all"},
      {{"--replay-when", "faults", PLAYER_SIMPLE, PLAYER_RANDOM},
       "--replay-when: needs --replay or --html"},
      {{"--replay-when", "lost:", "--replay", (folder / "r.json").string(), PLAYER_SIMPLE,
        PLAYER_RANDOM},
       "expected all, faults or lost:LABEL"},
      // Known once the handshakes named the programs, after the seed is chosen.
      {{"--seed", "1", "--replay-when", "lost:nobody", "--replay", (folder / "r.json").string(),
        PLAYER_SIMPLE, PLAYER_RANDOM},
       "--replay-when lost:nobody: no program is labelled so (morvak simple, morvak random)"},
      {{"--html", (folder / "nodir" / "g.html").string(), PLAYER_SIMPLE, PLAYER_RANDOM}, "--html"},
      {{"--html", (folder / "dir").string(), PLAYER_SIMPLE, PLAYER_RANDOM}, "a folder"},
      {{"--games", "4", "--replay", (folder / "nodir" / "r.json").string(), PLAYER_SIMPLE,
        PLAYER_RANDOM},
       "r-g0001.json"},
      {{"--results", (folder / "nodir" / "r.jsonl").string(), PLAYER_SIMPLE, PLAYER_RANDOM},
       "--results"},
      {{"--stderr", (folder / "nodir" / "err").string(), PLAYER_SIMPLE, PLAYER_RANDOM}, "--stderr"},
      {{"--frames", (folder / "plain.txt").string(), PLAYER_SIMPLE, PLAYER_RANDOM}, "not a folder"},
      {{"--shard", "2/2", PLAYER_SIMPLE, PLAYER_RANDOM}, "--shard 2/2: expected I/K"},
      {{"--shard", "1", PLAYER_SIMPLE, PLAYER_RANDOM}, "--shard 1: expected I/K"},
      {{"--shard", "0/0", PLAYER_SIMPLE, PLAYER_RANDOM}, "--shard 0/0: expected I/K"},
      {{"--shard", "0/2", "--sprt", "elo0=0", "elo1=5", PLAYER_SIMPLE, PLAYER_RANDOM},
       "a shard cannot decide alone"},
      {{"--seed", "4", "--games", "2", "--size", "7", "--rounds", "2", "--results",
        (folder / "other.jsonl").string(), PLAYER_SIMPLE, PLAYER_RANDOM},
       "holds games of other settings (seed 3 against 4)"},
  };
  // A results file of another tournament is never added to.
  ASSERT_EQ(Host({"--seed", "3", "--games", "2", "--size", "7", "--rounds", "2", "--results",
                  (folder / "other.jsonl").string(), PLAYER_SIMPLE, PLAYER_RANDOM})
                .status,
            0);
  const std::string other = ReadFile(folder / "other.jsonl");
  for (const auto& c : cases) {
    RunResult run = Host(c.arguments);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.output, "") << c.message;
    EXPECT_EQ(run.errors.rfind("morvak_host: ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  }
  EXPECT_EQ(ReadFile(folder / "other.jsonl"), other);
  EXPECT_FALSE(fs::exists(folder / "target.jsonl"));
  // A file that is not a replay, one line that says so.
  for (const std::string& text : {std::string("{\"settings\": {}}\n{\"game\": 1}\n"),
                                  std::string("\x1b[2J not json"), std::string("[1, 2]")}) {
    std::ofstream(folder / "not-a-replay.json") << text;
    RunResult view =
        Host({"view", (folder / "not-a-replay.json").string(), (folder / "page.html").string()});
    EXPECT_EQ(view.status, 2) << text;
    EXPECT_NE(view.errors.find("not-a-replay.json: not a"), std::string::npos) << view.errors;
    EXPECT_EQ(view.errors.find("json.exception"), std::string::npos) << view.errors;
    EXPECT_EQ(view.errors.find('\x1b'), std::string::npos) << view.errors;
    EXPECT_EQ(std::count(view.errors.begin(), view.errors.end(), '\n'), 1) << view.errors;
    EXPECT_FALSE(fs::exists(folder / "page.html"));
  }
}

// A game of a misbehaving bot against player_simple; the bot's turns, as the
// replay records them.
struct BotGame {
  RunResult run;
  json replay;
  double seconds;
  std::vector<json> botTurns;
};

BotGame PlayBot(const std::string& mode, const std::string& name,
                std::vector<std::string> extra = {}) {
  fs::path folder = Scratch("bot_" + name);
  std::vector<std::string> arguments = {
      "--seed", "2",           "--size", "9",        "--rounds",
      "4",      "--turn-time", "1",      "--replay", (folder / "r.json").string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(mode);
  arguments.push_back(PLAYER_SIMPLE);
  BotGame game;
  auto start = std::chrono::steady_clock::now();
  game.run = Host(arguments, 60);
  game.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string text = ReadFile(folder / "r.json");
  if (!text.empty()) game.replay = json::parse(text);
  if (game.replay.contains("turns")) {
    for (const json& turn : game.replay["turns"]) {
      if (turn["seat"] == 0) game.botTurns.push_back(turn);
    }
  }
  return game;
}

TEST(HostRobustness, EveryMisbehaviourIsAFaultNeverAHang) {
  struct {
    const char* mode;
    std::string fault;  // the kind of each of the bot's faults, "" for none
  } cases[] = {
      {"hang", "time limit"},
      {"sleep", "time limit"},
      {"crash", "crash (signal 11)"},
      {"exit1", "exit status 1"},
      {"garbage", "malformed line"},
      {"illegal", "illegal move: not next to a connected cell"},
      {"flood", "output limit"},
      {"close-stdin", ""},
      {"no-read", ""},
      {"pass", ""},
  };
  for (const auto& c : cases) {
    BotGame game = PlayBot(Bot(c.mode), c.mode);
    ASSERT_FALSE(game.run.timedOut) << c.mode;
    ASSERT_EQ(game.run.status, 0) << c.mode << "\n" << game.run.errors;
    ASSERT_FALSE(game.botTurns.empty()) << c.mode;
    EXPECT_EQ(game.replay["seats"][0]["name"], std::string("bot ") + c.mode);
    for (const json& turn : game.botTurns) {
      EXPECT_TRUE(turn["moves"].empty()) << c.mode;
      if (c.fault.empty()) {
        EXPECT_TRUE(turn["fault"].is_null()) << c.mode << turn.dump();
      } else {
        EXPECT_EQ(turn["fault"]["kind"], c.fault) << c.mode;
      }
    }
    if (!c.fault.empty()) {
      // Three faults, then the seat is out and plays no more.
      EXPECT_EQ(game.botTurns.size(), 3u) << c.mode;
      EXPECT_NE(game.run.output.find("3 faults"), std::string::npos) << game.run.output;
    }
  }
}

// A fault's standings row names its turn and its line, made harmless for the
// terminal; that turn of the replay is the fault, and `turn` gives its input.
TEST(HostFaults, TheStandingsNameAFaultsLineAndTurn) {
  const struct {
    const char* mode;
    std::vector<std::string> extra;
    std::string status;  // the status column, from the seat's name on
  } cases[] = {
      {"illegal",
       {"--max-faults", "5"},
       "out in round 4: base taken; 4 faults, the last in turn 7: illegal move: not next to a "
       "connected cell: \"0 0 3\""},
      {"garbage",
       {},
       "out in round 3: 3 faults, the last in turn 5: malformed line: \"?? garbage ?\""},
  };
  for (const auto& c : cases) {
    BotGame game = PlayBot(Bot(c.mode), std::string("standings_") + c.mode, c.extra);
    ASSERT_EQ(game.run.status, 0) << game.run.errors;
    // Round R's turn of seat 0 is turn 2R - 1: two seats a round.
    EXPECT_NE(game.run.output.find("bot " + std::string(c.mode) + " "), std::string::npos);
    EXPECT_NE(game.run.output.find(c.status + "\n"), std::string::npos) << game.run.output;
    const std::size_t turn = std::stoul(c.status.substr(c.status.find("turn ") + 5));
    ASSERT_LE(turn, game.replay["turns"].size());
    const json& faulted = game.replay["turns"][turn - 1];
    EXPECT_EQ(faulted["seat"], 0);
    EXPECT_FALSE(faulted["fault"].is_null());
    const fs::path replay =
        fs::path(SeatReachable(SCRATCH_DIR)) / ("bot_standings_" + std::string(c.mode)) / "r.json";
    EXPECT_NE(game.run.output.find("a fault's turn: morvak_host turn " + replay.string() + " N"),
              std::string::npos)
        << game.run.output;
    RunResult input = Host({"turn", replay.string(), std::to_string(turn)});
    const std::string head = "0\r\n9\r\nround " + std::to_string((turn + 1) / 2) + " of 4 ";
    EXPECT_EQ(input.output.substr(0, head.size()), head) << input.output;
  }
  // Without a replay, how to keep one.
  RunResult run =
      Host({"--seed", "2", "--size", "9", "--rounds", "2", Bot("illegal"), PLAYER_SIMPLE});
  EXPECT_NE(run.output.find("a fault's turn: --replay FILE keeps the game (in a tournament, "
                            "--replay-when faults), and morvak_host turn FILE N prints turn N's "
                            "input\n"),
            std::string::npos)
      << run.output;
}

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

TEST(HostRanking, ASeatFaultedOutWhileAheadRanksBelowOneStillIn) {
  // The bot takes five cells a round for two rounds, then answers off the
  // board; the passer takes nothing and stays in.
  fs::path folder = Scratch("ahead");
  RunResult run = Host({"--seed", "2", "--size", "9", "--rounds", "8", "--replay",
                        (folder / "r.json").string(), Bot("ahead-then-illegal 2"), Bot("pass")});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("1     1     bot pass"), std::string::npos) << run.output;
  json replay = json::parse(ReadFile(folder / "r.json"));
  const json& standings = replay["standings"];
  ASSERT_EQ(standings.size(), 2u);
  EXPECT_EQ(standings[0]["status"],
            "out in round 5: 3 faults, the last: illegal move: off the board");
  EXPECT_GT(standings[0]["cells"].get<int>(), standings[1]["cells"].get<int>());
  EXPECT_EQ(standings[0]["rank"], 2);
  EXPECT_EQ(standings[1]["rank"], 1);
  EXPECT_EQ(standings[1]["status"], "in");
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

TEST(HostRobustness, TimeLimitIsKeptPerTurn) {
  BotGame game = PlayBot(Bot("sleep"), "sleep_timing");
  ASSERT_EQ(game.botTurns.size(), 3u);
  // Three turns of 1 s and a handshake: nowhere near the bot's 30 s sleeps.
  EXPECT_LT(game.seconds, 10);
}

TEST(HostRobustness, FailedHandshakeTakesNoPart) {
  for (const char* mode : {"silent-handshake", "hang-handshake"}) {
    BotGame game = PlayBot(Bot(mode), mode);
    ASSERT_EQ(game.run.status, 0) << mode;
    EXPECT_TRUE(game.botTurns.empty()) << mode;
    EXPECT_NE(game.run.output.find("no handshake"), std::string::npos) << game.run.output;
    EXPECT_TRUE(game.replay["seats"][0].contains("handshakeFault"));
  }
}

TEST(HostRobustness, NamesCannotDriveTheTerminal) {
  BotGame game = PlayBot(Bot("escape-name"), "escape_name");
  ASSERT_EQ(game.run.status, 0);
  std::string name = game.replay["seats"][0]["name"];
  EXPECT_EQ(name, "?[2J?]0;owned?bot?name" + std::string(64 - 22, 'x'));
  EXPECT_EQ(game.run.output.find('\x1b'), std::string::npos);
  EXPECT_NE(game.run.output.find(name), std::string::npos);
}

TEST(HostRobustness, StandardErrorIsDrainedAndKept) {
  fs::path folder = Scratch("stderr_dir");
  BotGame game = PlayBot(Bot("stderr"), "stderr", {"--stderr", folder.string()});
  ASSERT_EQ(game.run.status, 0);
  ASSERT_FALSE(game.botTurns.empty());
  for (const json& turn : game.botTurns) EXPECT_TRUE(turn["fault"].is_null());
  std::string kept = ReadFile(folder / "s0.txt");
  EXPECT_NE(kept.find("== round 1 ==\n"), std::string::npos);
  EXPECT_GT(kept.size(), 60000u);
  EXPECT_TRUE(ReadFile(folder / "s1.txt").empty());  // player_simple writes nothing there
}

TEST(HostRobustness, ChildrenLeftRunningAreKilled) {
  fs::path folder = Scratch("fork");
  // As root the bot runs as a user of its own, which may write only where others may.
  fs::permissions(folder, fs::perms::all);
  fs::path pids = folder / "pids.txt";
  BotGame game = PlayBot(Bot("fork " + pids.string()), "fork");
  ASSERT_EQ(game.run.status, 0) << game.run.errors;
  EXPECT_LT(game.seconds, 20);  // not the 60 s the grandchildren would keep the pipes
  // The children carry the path in their command line: none may be left.
  EXPECT_TRUE(MarkedProcesses(pids.string()).empty());
  EXPECT_FALSE(ReadFile(pids).empty());
}

// The summary without the turn times, the last two columns of the program
// table: the one thing two runs of the same games do not repeat.
std::string WithoutTurnTimes(const std::string& summary) {
  std::string out;
  bool inTable = false;
  for (std::size_t at = 0, end; (end = summary.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = summary.substr(at, end - at);
    if (line.rfind("program ", 0) == 0) inTable = true;
    if (line.empty()) inTable = false;
    if (inTable) {
      for (int field = 0; field < 2; ++field) {
        line.erase(line.find_last_not_of(' ') + 1);
        line.erase(line.find_last_of(' ') + 1);
      }
      line.erase(line.find_last_not_of(' ') + 1);
    }
    out += line + "\n";
  }
  return out;
}

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

struct ShardCase {
  const char* name;
  std::vector<std::string> programs;  // programs that play the same game the same way every time
  int games;
  const char* pairing = "all";
};

void PrintTo(const ShardCase& c, std::ostream* out) { *out << c.name; }

class HostShards : public ::testing::TestWithParam<ShardCase> {};

TEST_P(HostShards, MergedShardsSayWhatTheWholeTournamentSays) {
  const ShardCase& c = GetParam();
  fs::path folder = Scratch(std::string("shards_") + c.name);
  const std::vector<std::string> common = {
      "--seed",    "11",     "--size", "9", "--rounds", "16", "--games", std::to_string(c.games),
      "--pairing", c.pairing};
  const std::string all = (folder / "all.jsonl").string();
  RunResult whole = Host(Joined(Joined(common, {"--jobs", "3", "--results", all}), c.programs));
  ASSERT_EQ(whole.status, 0) << whole.errors;
  // The same records give the same summary, byte for byte.
  RunResult again = Host({"merge", all});
  ASSERT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(again.output, whole.output);

  for (int shards : {1, 2, 3, 7}) {
    std::vector<std::string> files;
    for (int shard = 0; shard < shards; ++shard) {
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
  for (int line = 0; line < 4; ++line) cut = lines.find('\n', cut) + 1;
  const std::string resumedPath = (folder / "resumed.jsonl").string();
  std::ofstream(resumedPath) << lines.substr(0, cut);
  RunResult resumed =
      Host(Joined(Joined(common, {"--jobs", "2", "--results", resumedPath}), c.programs));
  ASSERT_EQ(resumed.status, 0) << resumed.errors;
  EXPECT_NE(resumed.errors.find("3 games were in"), std::string::npos) << resumed.errors;
  EXPECT_EQ(WithoutTurnTimes(resumed.output), WithoutTurnTimes(whole.output));
}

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

TEST(HostReplay, EveryGamePlayedAgainGivesTheReplayTheTournamentWrote) {
  fs::path folder = Scratch("replay_again");
  const std::string results = (folder / "results.jsonl").string();
  RunResult tournament =
      Host({"--seed", "21", "--size", "11", "--rounds", "25", "--games", "6", "--jobs", "3",
            "--results", results, "--replay", (folder / "r.json").string(), "--html",
            (folder / "r.html").string(), PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(tournament.status, 0) << tournament.errors;
  for (int game = 1; game <= 6; ++game) {
    const std::string tag = "-g000" + std::to_string(game);
    const fs::path page = folder / ("again" + tag + ".html");
    // The game's seats given anew in seat order, as a user gives them (each
    // set plays its start from every seat: the second game swaps them);
    // --as-recorded for one game, --replay FILE for another.
    std::vector<std::string> arguments = {"replay", results, std::to_string(game), "--html",
                                          page.string()};
    const fs::path again = folder / ("again" + tag + ".json");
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
  const json& a = recorded["turns"];
  const json& b = played["turns"];
  for (std::size_t turn = 0; turn < std::min(a.size(), b.size()); ++turn) {
    for (const char* key : {"round", "seat", "moves", "fault"}) {
      if (a[turn][key] != b[turn][key]) return turn + 1;
    }
  }
  return std::min(a.size(), b.size()) + 1;
}

TEST(HostReplay, WhatIfSwapsASeatAndSaysFromWhichTurnTheGameWentOtherwise) {
  fs::path folder = Scratch("replay_what_if");
  const std::string results = (folder / "results.jsonl").string();
  const std::string bare = (folder / "bare.jsonl").string();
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
  ASSERT_LE(turn, game["turns"].size());
  const json& first = game["turns"][turn - 1];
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
  EXPECT_EQ(same.output, ReadFile(folder / "r-g0002.json"));
  EXPECT_EQ(same.errors, "what if: the game went as recorded, turn for turn (" +
                             std::to_string(recorded["turns"].size()) + " turns)\n");

  // A stream that kept no replay: the end told against the results record.
  RunResult ended = Host({"replay", bare, "2", "--as-recorded", "--seat=1=" + Bot("pass"),
                          "--what-if", "--replay", played.string()});
  ASSERT_EQ(ended.status, 0) << ended.errors;
  EXPECT_EQ(ended.output.rfind("what if: the game ended otherwise (seat ", 0), 0) << ended.output;

  // Without --what-if a game that went otherwise is a failure, as before.
  RunResult failed = Host({"replay", results, "2", "--as-recorded", "--seat", "1=" + Bot("pass"),
                           "--replay", played.string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.errors.find("the game went otherwise than it did in the tournament"),
            std::string::npos)
      << failed.errors;
}

// What `arguments` make the host write on a terminal, and its exit status.
std::pair<std::string, int> HostOnATerminal(const std::vector<std::string>& arguments) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return {"forkpty failed", -1};
  if (child == 0) {
    std::vector<char*> argv = {const_cast<char*>(MORVAK_HOST)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(MORVAK_HOST, argv.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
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
  if (tournament.errors.find("this machine cannot sandbox") != std::string::npos) {
    GTEST_SKIP() << "sandbox mode skipped: " << tournament.errors;
  }
  ASSERT_EQ(tournament.status, 0) << tournament.errors;
  RunResult again = Host({"replay", results, "1", "--sandbox", PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(again.output, ReadFile(folder / "r.json"));
}

TEST(HostReplay, RefusesWhatItCannotPlayAgainWithOneLine) {
  fs::path folder = Scratch("replay_refused");
  const std::string results = (folder / "results.jsonl").string();
  ASSERT_EQ(Host({"--seed", "3", "--size", "7", "--rounds", "4", "--games", "4", "--shard", "0/2",
                  "--results", results, PLAYER_SIMPLE, PLAYER_SIMPLE})
                .status,
            0);
  // The same stream naming a program that is not there.
  std::string text = ReadFile(results);
  const std::string simple = PLAYER_SIMPLE;
  for (std::size_t at; (at = text.find(simple)) != std::string::npos;) {
    text.replace(at, simple.size(), "/nonexistent/bot");
  }
  const std::string missing = (folder / "missing.jsonl").string();
  std::ofstream(missing) << text;
  const std::string notResults = (folder / "not.jsonl").string();
  std::ofstream(notResults) << "{\"size\": 9}\n";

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
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(run.output, "") << c.arguments.back();
    // An argument is named as one, not as a line of the stream.
    if (std::string(c.says).rfind("GAME", 0) == 0) {
      EXPECT_EQ(run.errors.find("line "), std::string::npos) << run.errors;
    }
  }
}

// The games of the results stream at `path`, without its settings line.
std::vector<json> GamesOf(const std::string& path) {
  std::vector<json> games;
  std::istringstream lines(ReadFile(path));
  std::string line;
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
         for (const json& seat : game["seats"]) {
           if (seat["label"] == "morvak random") return seat["rank"] != 1;
         }
         return false;
       }},
      {"faults",
       "faults",
       {Bot("garbage"), PLAYER_SIMPLE, PLAYER_RANDOM},
       [](const json& game) {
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
      std::snprintf(tag, sizeof tag, "-g%04d", game["game"].get<int>());
      const fs::path replay = folder / (std::string("r") + tag + ".json");
      const fs::path page = folder / (std::string("r") + tag + ".html");
      const bool matters = c.matters(game);
      EXPECT_EQ(fs::exists(replay), matters) << c.name << " " << game.dump();
      EXPECT_EQ(fs::exists(page), matters) << c.name << " " << game.dump();
      // Named from the stream's folder, which they are in.
      EXPECT_EQ(game.value("replay", ""), matters ? replay.filename().string() : "") << game.dump();
      EXPECT_EQ(game.value("page", ""), matters ? page.filename().string() : "") << game.dump();
      kept += matters;
    }
    // Some games matter and some do not, or the case shows nothing.
    EXPECT_GT(kept, 0) << c.name;
    EXPECT_LT(kept, 12) << c.name;
  }
}

TEST(HostShards, AKilledShardRunAgainEndsWhereTheWholeRunDoes) {
  fs::path folder = Scratch("shards_killed");
  // The sleeping bot loses every turn to the time limit, the same way every
  // run. Named, as each run's own handshake within 0.1 s could miss on a
  // loaded machine and label it by its command, which merge would refuse.
  const std::vector<std::string> common = {
      "--seed",  "5", "--size", "7",    "--rounds",   "3",      "--turn-time", "0.1",
      "--games", "8", "--name", "slow", Bot("sleep"), "--name", "simple",      PLAYER_SIMPLE};
  RunResult whole = Host(Joined({"--jobs", "4"}, common));
  ASSERT_EQ(whole.status, 0) << whole.errors;
  const std::string first = (folder / "0.jsonl").string(), second = (folder / "1.jsonl").string();
  ASSERT_EQ(Host(Joined({"--shard", "0/2", "--results", first}, common)).status, 0);

  // Killed outright in its second game, once its first is in the stream.
  RunOptions options;
  options.arguments = Joined({"--jobs", "1", "--shard", "1/2", "--results", second}, common);
  options.stopWhen = [&] {
    const std::string stream = ReadFile(second);
    return std::count(stream.begin(), stream.end(), '\n') >= 2;
  };
  options.stopSignal = SIGKILL;
  RunResult killed = RunProgram(MORVAK_HOST, options);
  ASSERT_EQ(killed.signal, SIGKILL) << killed.errors;
  std::string lines = ReadFile(second);
  const long kept = std::count(lines.begin(), lines.end(), '\n') - 1;
  ASSERT_GE(kept, 1) << lines;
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
  for (std::size_t at = settingsLine.size(), end;
       (end = zeroText.find('\n', at)) != std::string::npos; at = end + 1) {
    json game = json::parse(zeroText.substr(at, end - at));
    if (game["game"] == 1) first = game;
  }
  ASSERT_FALSE(first.is_null()) << zeroText;
  int forgedCount = 0;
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
    line.replace(at, line.find_first_of(",}", at) - at, "1e999");
    std::ofstream(infinite) << settingsLine << line << "\n";
  }
  const std::string longLine = (folder / "long.jsonl").string();
  std::ofstream(longLine) << settingsLine << "{\"game\": 1, \"x\": \"" << std::string(2 << 20, 'x')
                          << "\"}\n";
  const std::string fifo = (folder / "fifo.jsonl").string(),
                    link = (folder / "link.jsonl").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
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
      const int rotation = (number - 1) % 2;
      game["game"] = number;
      game["set"] = (number - 1) / 2 + 1;
      game["seed"] = 1 + (number - 1) / 2;
      game["turns"] = 200000;
      for (int seat = 0; seat < 2; ++seat) {
        json& entry = game["seats"][static_cast<std::size_t>(seat)];
        entry = first["seats"][static_cast<std::size_t>((seat + rotation) % 2)];
        entry["seat"] = seat;
        entry["turns"] = 100000;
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
    settings["settings"]["sprt"] = {{"elo0", 5}, {"elo1", 0}, {"alpha", 0.05}, {"beta", 0.05}};
    std::ofstream(badSprt) << settings.dump() << "\n";
  }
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
         g["seats"][0]["cells"] = 10;
         g["seats"][1]["cells"] = 20;
         g["seats"][0]["rank"] = g["seats"][1]["rank"] = 2;
       })},
       "game 1: ranks 2 2, where its seats' ends and cells rank them 2 1"},
      {{forged([](json& g) {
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
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  }
  // A resume reads the stream as merge does.
  RunResult resumed = Host(Joined({"--seed", "1", "--size", "9", "--rounds", "5", "--games", "6",
                                   "--shard", "0/2", "--results", negativeCells},
                                  programs));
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

  RunResult partial = Host({"merge", "--partial", zero});
  EXPECT_EQ(partial.status, 0) << partial.errors;
  EXPECT_NE(partial.output.find("(6 planned)"), std::string::npos) << partial.output;
  RunResult both = Host({"merge", one, zero});
  EXPECT_EQ(both.status, 0) << both.errors;
  EXPECT_EQ(both.output.rfind("6 games in 3 sets of 2", 0), 0u) << both.output;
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

// The verdict of each check in `morvak_host check`'s report, by name.
std::map<std::string, std::string> Verdicts(const std::string& report) {
  std::map<std::string, std::string> verdicts;
  for (std::size_t at = report.find('\n') + 1, end;
       (end = report.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
    const std::string line = report.substr(at, end - at);
    const std::size_t gap = line.find("  ");
    const std::size_t verdict = line.find_first_not_of(' ', gap);
    verdicts[line.substr(0, gap)] = line.substr(verdict, line.find(' ', verdict) - verdict);
  }
  return verdicts;
}

TEST(HostCheck, PassesThePlayersAndFailsEachMisbehaviourOnItsChecks) {
  const std::vector<std::string> handshakes = {"handshake: empty input",
                                               "handshake: blanks and empty lines",
                                               "handshake: blanks, then Ctrl-Z"};
  const std::vector<std::string> turns = {"turn: CR LF rows",
                                          "turn: bare-LF rows",
                                          "turn: standard input kept open",
                                          "turn: mid-game, side 21",
                                          "turn: side 1",
                                          "turn: side 2, player 1",
                                          "turn: ten players, player 0",
                                          "turn: ten players, player 9",
                                          "turn: side 101, ten players",
                                          "turn: nothing allowed"};
  const std::vector<std::string> withMoves = {"turn: CR LF rows",
                                              "turn: bare-LF rows",
                                              "turn: standard input kept open",
                                              "turn: mid-game, side 21",
                                              "turn: side 2, player 1",
                                              "turn: ten players, player 0",
                                              "turn: ten players, player 9",
                                              "turn: side 101, ten players"};
  // The boards with six or more empty cells to take.
  const std::vector<std::string> roomy = {"turn: mid-game, side 21", "turn: ten players, player 0",
                                          "turn: ten players, player 9",
                                          "turn: side 101, ten players"};
  const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct {
    std::string program;
    std::vector<std::string> failing;
    std::vector<std::string> warning;
  } cases[] = {
      {PLAYER_SIMPLE, {}, {}},
      {PLAYER_RANDOM, {}, {}},
      // What a game takes from it, check warns about and never fails.
      {Bot("lf-only"), {}, joined(handshakes, withMoves)},
      {Bot("overspend"), roomy, {}},
      {Bot("own-cell"), turns, {}},
      // It answers blank input as a turn, and never at all.
      {Bot("hang"), joined({handshakes[1], handshakes[2], "slowest turn"}, turns), {}},
      // It reads to the end of its input, and passes.
      {Bot("pass"), {handshakes[1], handshakes[2]}, {"turn: standard input kept open"}},
  };
  fs::path folder = Scratch("check");
  for (const auto& c : cases) {
    RunResult run =
        Host({"check", "--turn-time", "0.5", "--save", (folder / "saved").string(), c.program});
    std::map<std::string, std::string> verdicts = Verdicts(run.output);
    ASSERT_EQ(verdicts.size(), handshakes.size() + turns.size() + 1) << run.output;
    for (const auto& [name, verdict] : verdicts) {
      const bool fails = std::count(c.failing.begin(), c.failing.end(), name) > 0;
      const bool warns = std::count(c.warning.begin(), c.warning.end(), name) > 0;
      EXPECT_EQ(verdict, fails   ? "FAIL"
                         : warns ? "warn"
                                 : "ok")
          << c.program << ": " << name << "\n"
          << run.output;
    }
    EXPECT_EQ(run.status, c.failing.empty() ? 0 : 1) << c.program << "\n" << run.output;
  }
  // Each check's input, to play again by hand.
  EXPECT_EQ(ReadFile(folder / "saved" / "01-handshake-empty-input.txt"), "");
  EXPECT_NE(
      ReadFile(folder / "saved" / "12-turn-side-101-ten-players.txt").find("\r\nplayers 10 bases "),
      std::string::npos);
}

// A program that exits at once, without reading its input, fails the check;
// the host's writes to it never end the host, started as a shell starts it,
// with SIGPIPE's default (these tests ignore it). A race: tried a few times.
TEST(HostCheck, AProgramThatExitsWithoutReadingFailsWithoutEndingTheHost) {
  for (int i = 0; i < 10; ++i) {
    RunOptions options;
    options.arguments = {"--default-signal=PIPE", MORVAK_HOST, "check",
                         "--turn-time",           "0.5",       "/bin/true"};
    options.timeoutSeconds = 60;
    RunResult run = RunProgram("/usr/bin/env", options);
    ASSERT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("FAIL    "), std::string::npos) << run.output;
  }
}

// Each row is printed as soon as its check is decided: what the first turn's
// run finds printed is the head and the three handshakes' rows.
TEST(HostCheck, PrintsEachRowAsItIsDecided) {
  const fs::path folder = Scratch("check_rows");
  fs::permissions(folder, fs::perms::all);  // a seat's user of its own counts its runs here
  const fs::path bot = folder / "bot.sh";
  std::ofstream(bot) << "#!/bin/sh\n"
                        "echo run >> '"
                     << (folder / "runs").string()
                     << "'\n"
                        "[ \"$(wc -l < '"
                     << (folder / "runs").string()
                     << "')\" -eq 4 ] && "
                        "cp '"
                     << (folder / "out").string() << "' '" << (folder / "seen").string()
                     << "'\n"
                        "printf 'counting bot\\r\\n'\n";
  fs::permissions(bot, fs::perms::all);
  RunOptions options;
  options.arguments = {"-c", "exec '" + std::string(MORVAK_HOST) + "' check '" + bot.string() +
                                 "' > '" + (folder / "out").string() + "'"};
  options.timeoutSeconds = 60;
  RunResult run = RunProgram("/bin/sh", options);
  EXPECT_EQ(run.status, 1) << run.errors;
  const std::string seen = ReadFile(folder / "seen"), out = ReadFile(folder / "out");
  std::size_t rows = 0;
  for (char c : seen) rows += c == '\n';
  EXPECT_EQ(rows, 4u) << seen;
  EXPECT_EQ(seen.substr(0, 5), "check") << seen;
  EXPECT_NE(seen.find("handshake: blanks, then Ctrl-Z"), std::string::npos) << seen;
  // What came before, byte for byte, is where the whole report starts.
  EXPECT_EQ(out.substr(0, seen.size()), seen);
  EXPECT_NE(out.find("14 checks: "), std::string::npos) << out;
}

// check judges a program as a game does: a program that check passes, or only
// warns about, plays a game without a fault, and one that check fails faults
// in a game; and the report says what a bot author has to change.
TEST(HostCheck, JudgesAsAGameDoes) {
  struct {
    std::string mode;
    bool faultsInAGame;
    std::vector<std::string> said;  // in check's report
  } cases[] = {
      {"lf-only", false, {"lines ending in a bare LF (the host takes them"}},
      {"loose-lines", false, {"blank lines, a last line without CR LF"}},
      {"chatty", false, {"standard error: \"chatty: player 0"}},
      {"debug-stdout",
       true,
       {"not a move line: \"debug: read 21 rows\"", "standard error is the place for messages",
        "1 more line after the name"}},
      // The line that says what went wrong is the last of standard error.
      {"traceback",
       true,
       {"exit status 1; standard error: \"IndexError: list index out of range\"",
        "\n  Traceback (most recent call last):\n    File \"bot.py\", line 40",
        "      side = int(lines[1])\n  IndexError: list index out of range\n"}},
      {"sleep", true, {"12 of 13 runs out of time, the 500.0 ms limit; the rest within"}},
  };
  fs::path folder = Scratch("check_as_game");
  for (const auto& c : cases) {
    RunResult check = Host({"check", "--turn-time", "0.5", Bot(c.mode)});
    EXPECT_EQ(check.status, c.faultsInAGame ? 1 : 0) << c.mode << "\n" << check.output;
    EXPECT_EQ(check.output.find("FAIL    ") != std::string::npos, c.faultsInAGame) << c.mode << "\n"
                                                                                   << check.output;
    for (const std::string& said : c.said) {
      EXPECT_NE(check.output.find(said), std::string::npos) << c.mode << ": " << said << "\n"
                                                            << check.output;
    }
    RunResult game = Host({"--seed", "1", "--size", "9", "--rounds", "4", "--turn-time", "0.5",
                           "--replay", (folder / "r.json").string(), Bot(c.mode), PLAYER_SIMPLE});
    ASSERT_EQ(game.status, 0) << c.mode << "\n" << game.errors;
    const json replay = json::parse(ReadFile(folder / "r.json"));
    EXPECT_EQ(replay["standings"][0]["faults"].get<int>() > 0, c.faultsInAGame) << c.mode << "\n"
                                                                                << game.output;
    // A crash's standings point to where its reason would be.
    EXPECT_EQ(
        game.output.find("--stderr DIR keeps each seat's standard error") != std::string::npos,
        c.mode == "traceback")
        << c.mode << "\n"
        << game.output;
  }
}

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

// Through a pipe a tournament tells how far it is as plain lines, five a
// second here; --quiet keeps them off.
TEST(HostProgress, ThroughAPipeAPlainLineEverySoOften) {
  RunResult run = Host({"--games", "80", "--jobs", "1", "--seed", "3", "--size", "11", "--progress",
                        "0.2", PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors.find('\r'), std::string::npos);
  // Each line: "games N of 80 · TIME · R games/s[ · ETA T to 80 games] · morvak simple W w L l D
  // d[ · Elo E [L, H]]".
  const auto lines = [](const std::string& errors) {
    std::vector<std::string> found;
    std::istringstream stream(errors);
    for (std::string text; std::getline(stream, text);) {
      if (text.rfind("games ", 0) == 0 && text.size() > 6 && std::isdigit(text[6])) {
        found.push_back(text);
      }
    }
    return found;
  };
  long before = 0;
  for (const std::string& text : lines(run.errors)) {
    long games = 0, wins = -1, draws = -1, losses = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "games %ld of 80 ·", &games), 1) << text;
    const std::size_t label = text.find(" · morvak simple ");
    ASSERT_NE(label, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + label + std::strlen(" · morvak simple "),
                          "W %ld L %ld D %ld", &wins, &losses, &draws),
              3)
        << text;
    EXPECT_NE(text.find(" games/s"), std::string::npos) << text;
    EXPECT_LT(text.find(" games/s"), label) << text;
    if (const std::size_t eta = text.find(" · ETA "); eta != std::string::npos) {
      EXPECT_NE(text.find(" to 80 games · ", eta), std::string::npos) << text;
    }
    if (const std::size_t elo = text.find(" · Elo "); elo != std::string::npos) {
      const char sign = text[elo + std::strlen(" · Elo ")];
      EXPECT_TRUE(sign == '+' || sign == '-') << text;
      EXPECT_EQ(text.back(), ']') << text;
    }
    EXPECT_GT(games, before) << text;
    EXPECT_EQ(wins + draws + losses, games) << text;
    before = games;
  }
  // The run takes seconds here; a far faster machine would print fewer lines.
  EXPECT_GE(lines(run.errors).size(), 1u) << run.errors;

  RunResult quiet = Host({"--games", "80", "--jobs", "1", "--seed", "3", "--size", "11",
                          "--progress", "0.2", "--quiet", PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(quiet.status, 0) << quiet.errors;
  EXPECT_TRUE(lines(quiet.errors).empty()) << quiet.errors;
}

// On a terminal the line is rewritten in place, with the time left, the score,
// the Elo and, under --sprt, the LLR between its bounds; it is cleared before
// the summary, whose count it could contradict.
TEST(HostProgress, OnATerminalInPlaceWithTheScoreEloAndLlrClearedBeforeTheSummary) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(MORVAK_HOST, MORVAK_HOST, "--games", "200", "--jobs", "2", "--seed", "5", "--size", "11",
          "--sprt", "elo0=0", "elo1=50", PLAYER_SIMPLE, PLAYER_RANDOM, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("\rLLR "), std::string::npos) << shown;
  for (const char* part : {" (-2.94, 2.94) · games ", " of 200 · ", " games/s · ETA ",
                           " · morvak simple W ", " · Elo "}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in\n" << shown;
  }
  // The summary's first line comes right after the line's clearing, and no
  // progress text follows.
  const std::size_t summary = shown.find(" games in ");
  ASSERT_NE(summary, std::string::npos) << shown;
  std::size_t start = summary;  // where its count of games starts
  while (start > 0 && std::isdigit(static_cast<unsigned char>(shown[start - 1]))) --start;
  const std::size_t lastLine = shown.rfind("\rLLR ");
  ASSERT_LT(lastLine, summary) << shown;
  const std::string tail = shown.substr(lastLine, start - lastLine);
  EXPECT_TRUE(tail.ends_with("\r\033[K")) << tail;
  EXPECT_EQ(tail.find('\n'), std::string::npos) << tail;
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
  EXPECT_LE(text.size(), 1u << 20);
  json replay = json::parse(text);
  std::vector<std::vector<std::string>> boards = ReplayBoards(replay);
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
    ASSERT_GE(frame.size(), rows.size()) << name;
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
