/*
 * Runs the host as a child process for the containment tests and turns what it leaves behind into
 * values the tests can check. One path builds the argument list directly and reads back the replay
 * and results; another goes through a shell, so that the working folder and environment can be set
 * first. Separate probes run a mechanism once through the shell and keep the reason it failed, an
 * empty string meaning it works. The mode suite is instantiated here, and small script bots are
 * written for the shell path.
 */
#include "tests/host/containment_support.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace morvak::testing::containment {

using nlohmann::json;

fs::path Scratch(const std::string& name) {
  return FreshScratch(SCRATCH_DIR, "contain_" + name, ScratchAccess::kSeatsRead);
}

Game Play(const std::string& bot, const fs::path& folder, bool sandbox,
          std::vector<std::string> extra) {
  std::vector<std::string> arguments = {"--seed",
                                        "2",
                                        "--size",
                                        "9",
                                        "--rounds",
                                        "4",
                                        "--turn-time",
                                        "1",
                                        "--quiet",
                                        "--replay",
                                        (folder / "r.json").string(),
                                        "--results",
                                        (folder / "results.jsonl").string()};
  if (sandbox) arguments.push_back("--sandbox");
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(bot);
  arguments.push_back(PLAYER_SIMPLE);
  RunOptions options;
  options.arguments = arguments;
  // Bounds the whole run, not a turn: 4 rounds of 2 seats at 1 s each come to about 8 s, so 60
  // leaves ample room.
  options.timeoutSeconds = 60;
  Game game;
  auto start = std::chrono::steady_clock::now();
  game.run = RunProgram(MORVAK_HOST, options);
  game.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string replay = ReadFile(folder / "r.json");
  // With no replay text the value stays null, contains("turns") below is then false, and botTurns
  // stays empty, so callers check for that before indexing.
  if (!replay.empty()) game.replay = json::parse(replay);
  std::string lines = ReadFile(folder / "results.jsonl");
  // After the settings line, a line a game.
  for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    json line = json::parse(lines.substr(at, end - at));
    if (!line.contains("settings")) game.results.push_back(std::move(line));
  }
  if (game.replay.contains("turns")) {
    for (const json& turn : game.replay["turns"]) {
      if (turn["seat"] == 0) game.botTurns.push_back(turn);
    }
  }
  return game;
}

std::string WhyNot(const std::string& command) {
  RunOptions options;
  // Error text is folded into the output because the reason is taken from the output's first line.
  options.arguments = {"-c", command + " 2>&1"};
  RunResult run = RunProgram("/bin/sh", options);
  if (run.status == 0) return "";
  std::string line = run.output.substr(0, run.output.find('\n'));
  return line.empty() ? "exit status " + std::to_string(run.status) : line;
}

const std::string& NoUserNamespace() {
  // The static runs the probe once per process and keeps the string alive, so callers may hold the
  // returned reference.
  static const std::string why = [] {
    std::string error = WhyNot("unshare --user --pid --fork --mount true");
    return error.empty() ? error : "this machine makes no user namespace: " + error;
  }();
  return why;
}

const std::string& NoSandbox() {
  static const std::string why = [] {
    std::string bwrap;
    for (const char* candidate : {"/usr/bin/bwrap", "/usr/local/bin/bwrap"}) {
      if (bwrap.empty() && access(candidate, X_OK) == 0) bwrap = candidate;
    }
    if (bwrap.empty())
      return std::string("bubblewrap is not installed (apt-get install bubblewrap)");
    // Root needs no user namespace (and in a chroot may make none); a user does.
    std::string error = WhyNot(bwrap + (geteuid() == 0 ? "" : " --unshare-user") +
                               " --unshare-pid --unshare-ipc --unshare-net --unshare-uts"
                               " --unshare-cgroup-try --ro-bind / / --proc /proc --dev /dev true");
    return error.empty() ? error : "bubblewrap cannot make a sandbox here: " + error;
  }();
  return why;
}

namespace {

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  // Indexed by the enum's value, so the order must follow Mode: kSubreaper is 2 and gives
  // "Subreaper".
  static const char* kNames[] = {"Default", "UserNamespace", "Subreaper", "Sandbox"};
  return kNames[static_cast<int>(info.param)];
}

}  // namespace

// Every file's EveryMode tests, in every mode.
INSTANTIATE_TEST_SUITE_P(Modes, EveryMode,
                         ::testing::Values(Mode::kDefault, Mode::kUserNamespace, Mode::kSubreaper,
                                           Mode::kSandbox),
                         ModeName);

// The folder and each command are put in single quotes, so neither may contain one. The text in
// before goes in unquoted and runs in the same shell, which is how an export there reaches the
// host.
json PlayFrom(const fs::path& folder, const std::vector<std::string>& commands, bool sandbox,
              RunResult* result, const std::string& before) {
  // A sibling of the folder: "above/bot" gives "above/bot_records". A trailing slash would put the
  // records inside the bot's folder instead.
  const fs::path records = folder.string() + "_records";
  fs::create_directories(records);
  // The same folder may be played repeatedly, and a refused run must not return the replay of an
  // earlier one.
  fs::remove(records / "r.json");
  std::string line = before + "cd '" + folder.string() + "' && exec '" + MORVAK_HOST +
                     "' --seed 1 --size 9 --rounds 2 --quiet --replay '" +
                     (records / "r.json").string() + "'";
  if (sandbox) line += " --sandbox";
  for (const std::string& command : commands) line += " '" + command + "'";
  RunOptions options;
  options.arguments = {"-c", line};
  RunResult run = RunProgram("/bin/sh", options);
  // A caller that takes the run judges its status itself, as when a refusal should exit with 2;
  // otherwise a nonzero status fails the test here.
  if (result != nullptr) {
    *result = run;
  } else {
    EXPECT_EQ(run.status, 0) << run.errors;
  }
  std::string replay = ReadFile(records / "r.json");
  return replay.empty() ? json() : json::parse(replay);
}

void WriteBots(const fs::path& folder) {
  // The name is printed only when the input is blank; any other input gets no output. The name
  // file is opened by relative path, so the bot must run with this folder as its working folder.
  std::ofstream(folder / "bot.sh") << "input=$(cat)\n"
                                      "[ -z \"$(printf %s \"$input\" | tr -d '[:space:]')\" ] && "
                                      "printf '%s\\r\\n' \"$(cat sh_name.txt)\"\nexit 0\n";
  std::ofstream(folder / "sh_name.txt") << "shell bot\n";
  std::ofstream(folder / "bot.py")
      << "import sys\n"
         "if not sys.stdin.read().strip():\n"
         "    print(open('py_name.txt').read().strip(), end='\\r\\n')\n";
  std::ofstream(folder / "py_name.txt") << "python bot\n";
  for (const char* file : {"bot.sh", "sh_name.txt", "bot.py", "py_name.txt"}) {
    // Read permission is enough for others, since a seat under another user passes the scripts to
    // an interpreter.
    fs::permissions(folder / file,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
}

}  // namespace morvak::testing::containment
