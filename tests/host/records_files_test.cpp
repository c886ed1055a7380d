// The host's records against a program that plants its own things where they
// go: a link in place of a record folder, a hard link, a symbolic link or a
// FIFO in place of a record. Whatever it plants, the host never writes into
// the program's files or folders and never waits on a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/records/record_file.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVictimText = "the program's own file\n";

// A seat's user of its own may have to plant there.
fs::path Scratch(const std::string& name) {
  return FreshScratch(SCRATCH_DIR, "records_" + name, ScratchAccess::kSeatsWrite);
}

struct Plant {
  std::string name;
  std::vector<std::string> records;  // the host's record options, "@" for the case's folder
  std::string target;                // what the program replaces, below the case's folder
  std::string kind;                  // "dirlink", "hardlink", "link" or "fifo"
  bool tournament = false;           // two games, one after the other
};

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string InFolder(const std::string& text, const fs::path& folder) {
  return text.starts_with("@") ? (folder / text.substr(2)).string() : text;
}

// As root each program is a user of its own: a record folder every user
// may write is refused before any game, in one line.
TEST(HostRecords, AsRootARecordFolderEveryoneMayWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: programs are the host's own user";
  const fs::path folder = Scratch("open_folder");
  for (const char* option : {"--replay", "--results", "--stderr"}) {
    RunOptions options;
    // --stderr names the folder itself.
    const bool folderItself = option == std::string("--stderr");
    options.arguments = {option, (folderItself ? folder : folder / "r.json").string(), "--quiet",
                         PLAYER_SIMPLE, PLAYER_SIMPLE};
    const RunResult run = RunProgram(MORVAK_HOST, options);
    EXPECT_EQ(run.status, 2) << option;
    const std::string line = std::string("morvak_host: ") + option + ": " + folder.string() +
                             " may be written by every user, and as root so may every program "
                             "(each runs as a user of its own): give a folder of its own\n";
    EXPECT_EQ(run.errors, line);
    EXPECT_FALSE(fs::exists(folder / "r.json")) << option;
  }
}

// Every user may write the case folders (so that a program may plant), which
// as root is refused: an ordinary user's run holds every case.
TEST(HostRecords, NothingPlantedAtARecordPathIsWrittenThroughOrWaitedOn) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "as root a record folder a program may write is refused before any game";
  }
  const Plant plants[] = {
      {"stderr_folder", {"--stderr", "@/err"}, "err", "dirlink"},
      {"stderr_hardlink", {"--stderr", "@/err"}, "err/s0.txt", "hardlink"},
      {"stderr_link", {"--stderr", "@/err"}, "err/s0.txt", "link"},
      {"stderr_fifo", {"--stderr", "@/err"}, "err/s0.txt", "fifo"},
      {"frames_folder", {"--frames", "@/frames"}, "frames", "dirlink"},
      {"frame_hardlink", {"--frames", "@/frames"}, "frames/r0002-s0.txt", "hardlink"},
      {"frame_fifo", {"--frames", "@/frames"}, "frames/r0002-s0.txt", "fifo"},
      {"replay_folder", {"--replay", "@/out/r.json"}, "out", "dirlink"},
      {"replay_hardlink", {"--replay", "@/out/r.json"}, "out/r.json", "hardlink"},
      {"html_folder", {"--html", "@/page/p.html"}, "page", "dirlink"},
      // In a tournament, each game's own files and folders: planted in game 1,
      // where the bot sits at seat 0, for game 2, where it sits at seat 1.
      {"game_stderr_hardlink", {"--stderr", "@/err"}, "err/g0002-s1.txt", "hardlink", true},
      {"game_frames_folder", {"--frames", "@/frames"}, "frames/g0002", "dirlink", true},
      {"game_replay_hardlink", {"--replay", "@/out/r.json"}, "out/r-g0002.json", "hardlink", true},
      {"game_replay_folder",
       {"--replay", "@/out/r.json", "--results", "@/results.jsonl"},
       "out/r-g0002.json",
       "dir",
       true},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    const fs::path folder = Scratch(plant.name);
    for (const char* inside : {"out", "page"}) {
      fs::create_directories(folder / inside);
      fs::permissions(folder / inside, fs::perms::all);
    }
    const fs::path target = folder / plant.target;
    // What the program owns: a folder of its own for a folder link, else a file.
    const fs::path victim = folder / "victim";
    if (plant.kind == "dirlink") {
      fs::create_directories(victim);
    } else {
      WriteFile(victim, kVictimText);
    }
    // As root the program runs as a user of its own: the victim is its to change.
    fs::permissions(victim, fs::perms::all);
    std::vector<std::string> arguments = {"--seed",   "3",      "--size",  "9",
                                          "--rounds", "4",      "--quiet", "--turn-time",
                                          "1",        "--jobs", "1"};
    if (plant.tournament) arguments.insert(arguments.end(), {"--games", "2"});
    for (const std::string& record : plant.records) arguments.push_back(InFolder(record, folder));
    arguments.push_back(std::string(MISBEHAVING_BOT) + " plant " + target.string() + " " +
                        plant.kind + " " + victim.string());
    arguments.push_back(PLAYER_SIMPLE);
    RunOptions options;
    options.arguments = arguments;
    options.timeoutSeconds = 60;
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = RunProgram(MORVAK_HOST, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_LT(seconds, 15) << run.errors;
    // A folder swapped under a game's own folder, or a folder where a file
    // goes, is refused with a line and the status; the rest are replaced, and
    // the games go on.
    if (run.status != 0) {
      EXPECT_EQ(run.status, 1) << run.errors;
      EXPECT_NE(run.errors.find("cannot write"), std::string::npos) << run.errors;
      EXPECT_TRUE(plant.name == "game_frames_folder" || plant.name == "game_replay_folder")
          << run.errors;
    }
    if (plant.kind == "dir") {
      // Only that record is lost: said, and the other game's and the stream whole.
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.errors.find("the replay of game 2 is missing: cannot write " + target.string() +
                                ": Is a directory"),
                std::string::npos)
          << run.errors;
      EXPECT_TRUE(fs::is_regular_file(folder / "out/r-g0001.json"));
      const std::string stream = ReadFile(folder / "results.jsonl");
      EXPECT_EQ(std::count(stream.begin(), stream.end(), '\n'), 3) << stream;  // settings, 2 games
      continue;
    }
    // The program did plant it, at least once; as root it runs as a user of
    // its own, which cannot plant in a folder the host made for itself.
    fs::path planted = victim;
    planted += ".planted";
    std::error_code missing;
    const fs::perms above = fs::status(target.parent_path(), missing).permissions();
    if (geteuid() != 0 || (above & fs::perms::others_write) != fs::perms::none) {
      EXPECT_TRUE(fs::exists(planted));
    }
    if (plant.kind == "dirlink") {
      EXPECT_TRUE(fs::is_empty(victim)) << fs::begin(fs::directory_iterator(victim))->path();
      // The records went to the host's own folder, wherever the program moved it.
      fs::path moved = target;
      moved += ".moved";
      if (!plant.tournament) {
        EXPECT_TRUE(fs::is_directory(moved) && !fs::is_empty(moved));
      }
    } else {
      EXPECT_EQ(ReadFile(victim), kVictimText);
      struct stat info;
      ASSERT_EQ(stat(victim.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
    }
  }
}

// A worker holds its folders itself when it starts, later than its host: one
// that is not the folder its host holds (a program of an earlier game swapped
// it) costs the worker those records, never its games.
TEST(HostRecords, AWorkerKeepsNoRecordInAFolderThatIsNotItsHosts) {
  const fs::path folder = Scratch("worker");
  RunOptions options;
  options.arguments = {"--worker",    "0/1",        "--seed",   "1",
                       "--rounds",    "2",          "--stderr", (folder / "err").string(),
                       PLAYER_SIMPLE, PLAYER_SIMPLE};
  setenv("MORVAK_RECORD_FOLDERS", "1:2 ", 1);
  const RunResult swapped = RunProgram(MORVAK_HOST, options);
  unsetenv("MORVAK_RECORD_FOLDERS");
  EXPECT_EQ(swapped.status, 1) << swapped.errors;
  EXPECT_EQ(swapped.errors,
            "morvak_host: a record folder is not the one the host opened: this worker keeps no "
            "replay, page, frame or standard error of its games\n");
  // Its one game's line, all the same.
  EXPECT_EQ(std::count(swapped.output.begin(), swapped.output.end(), '\n'), 1) << swapped.output;
  EXPECT_TRUE(!fs::exists(folder / "err") || fs::is_empty(folder / "err"));
}

// A record left before it is committed, whichever way its writer leaves,
// takes its temporary file with it; a committed one is there whole.
TEST(HostRecords, ARecordNotCommittedLeavesNothingBehind) {
  const fs::path folder = Scratch("uncommitted");
  std::string error;
  {
    host::RecordFile file;
    ASSERT_TRUE(host::OpenRecord((folder / "dropped.txt").string(), &file, &error)) << error;
    ASSERT_TRUE(host::AppendRecord(file, "half", &error)) << error;
  }
  host::RecordFile moved;
  {
    host::RecordFile file;
    ASSERT_TRUE(host::OpenRecord((folder / "kept.txt").string(), &file, &error)) << error;
    ASSERT_TRUE(host::AppendRecord(file, "whole\n", &error)) << error;
    moved = std::move(file);
  }
  ASSERT_TRUE(host::CommitRecord(moved, &error)) << error;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt"}));
  std::ifstream kept(folder / "kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "whole\n");
}

}  // namespace
}  // namespace morvak::testing
