// morvak_host's bad arguments, refused before any game.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each row of bad arguments must end the same way: status 2, nothing on standard output and a
// single line on standard error that names the trouble. Around the table the test prepares the
// files that the rows point to, and afterwards it checks that the refused runs left them alone.
TEST(HostArguments, RefusedBeforeAnyGame) {
  fs::path folder = Scratch("arguments");
  fs::create_directories(folder / "dir");
  std::ofstream(folder / "plain.txt") << "not a program\n";
  // Replaces the whole mode with read and write for the owner, so the file exists but has no
  // execute bit, which is what the "not an executable file" row needs.
  fs::permissions(folder / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
  // A results stream is read back and written in place: nothing but a regular file.
  const std::string fifo = (folder / "fifo.jsonl").string(),
                    link = (folder / "link.jsonl").string();
  // Nothing holds the other end of this FIFO, and a plain open for reading would block until
  // something did. The host has to look at the kind of file before it opens it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The link's target does not exist. Opening the link for writing would create it, which the
  // check after the loop would notice.
  fs::create_symlink(folder / "target.jsonl", link);
  // Several rows sit right at a limit: side 102 is one above the largest, and shard 2/2 is one
  // past the last, since shards count from 0. The last row relies on other.jsonl, which the run
  // below the table writes with seed 3 before the loop asks for seed 4.
  struct {
    std::vector<std::string> arguments;
    // A part of the error line, not all of it; some rows look only for the option's name.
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
  // Kept to compare after the loop: the refused run with seed 4 must not change a byte of the
  // file.
  const std::string other = ReadFile(folder / "other.jsonl");
  for (const auto& c : cases) {
    RunResult run = Host(c.arguments);
    // Status 2 is for arguments that were refused. It differs from the 1 with which `morvak_host
    // check` ends when a program fails its checks.
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.output, "") << c.message;
    EXPECT_EQ(run.errors.rfind("morvak_host: ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    // Exactly one line end: no usage text or second message may follow the reason.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  }
  EXPECT_EQ(ReadFile(folder / "other.jsonl"), other);
  // exists() follows links, but here it is asked about the target itself, so it tells whether any
  // run wrote through the link.
  EXPECT_FALSE(fs::exists(folder / "target.jsonl"));
  // A file that is not a replay, one line that says so.
  for (const std::string& text : {std::string("{\"settings\": {}}\n{\"game\": 1}\n"),
                                  std::string("\x1b[2J not json"), std::string("[1, 2]")}) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the host starts. Opening it again in the next round empties the file first. The three texts
    // fail in different ways: two JSON values one after the other, no JSON at all, and valid JSON
    // that is an array instead of an object.
    std::ofstream(folder / "not-a-replay.json") << text;
    RunResult view =
        Host({"view", (folder / "not-a-replay.json").string(), (folder / "page.html").string()});
    EXPECT_EQ(view.status, 2) << text;
    EXPECT_NE(view.errors.find("not-a-replay.json: not a"), std::string::npos) << view.errors;
    // The JSON library starts its own messages with this tag. The user should get the host's
    // sentence, not the library's.
    EXPECT_EQ(view.errors.find("json.exception"), std::string::npos) << view.errors;
    // The second text starts with an escape sequence that clears a terminal's screen. The message
    // must not repeat that byte from the file, or the terminal would act on it.
    EXPECT_EQ(view.errors.find('\x1b'), std::string::npos) << view.errors;
    EXPECT_EQ(std::count(view.errors.begin(), view.errors.end(), '\n'), 1) << view.errors;
    // The page may be created only once the replay has been read and accepted, so a refusal leaves
    // no empty or partial file behind.
    EXPECT_FALSE(fs::exists(folder / "page.html"));
  }
}

}  // namespace
}  // namespace morvak::testing
