// What the containment tests share: hostile programs played in every way a
// turn can be held, and what the machine can give found by trying it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/host/host_test_support.h"
#include "tests/run_program.h"

// A namespace of its own, as its Scratch is not the other host tests': a
// seat's user may have to read what it holds.
namespace morvak::testing::containment {

namespace fs = std::filesystem;

// A seat's user may have to read it; as root the host refuses record
// folders every user may write.
fs::path Scratch(const std::string& name);

// A game played, its replay and results read back.
struct Game {
  RunResult run;
  double seconds = 0;
  nlohmann::json replay;
  std::vector<nlohmann::json> results;
  std::vector<nlohmann::json> botTurns;  // seat 0's turns
};

// One game of `bot` (seat 0) against player_simple, 4 rounds of at most 1 s a
// turn, with a replay and a results stream in `folder`.
Game Play(const std::string& bot, const fs::path& folder, bool sandbox,
          std::vector<std::string> extra = {});

// What this machine can give is found by trying the mechanism itself, never
// by asking the host: a host that fails where the machine can is a failure,
// not a skip. Returns why `command` could not run, or nothing.
std::string WhyNot(const std::string& command);

// Why this machine gives no user namespace with a PID and a mount namespace
// in it (a chroot or a container often does not), or nothing.
const std::string& NoUserNamespace();

// Why bubblewrap cannot make a sandbox here, or nothing.
const std::string& NoSandbox();

// A mode the machine cannot give is skipped, saying which and why in the
// words tests/test_report.py looks for.
#define REQUIRE(mode, why)                                                 \
  do {                                                                     \
    const std::string& reason = (why);                                     \
    if (!reason.empty()) GTEST_SKIP() << mode " mode skipped: " << reason; \
  } while (false)

#ifdef MORVAK_SANITIZED
// A sanitizer's shadow memory is terabytes of address space, far beyond what
// --memory may allow, so sanitized programs cannot start in a sandbox at all.
#define REQUIRE_SANDBOX() \
  REQUIRE("sandbox", std::string("sanitized programs cannot run under --memory"))
#else
#define REQUIRE_SANDBOX() REQUIRE("sandbox", NoSandbox())
#endif

// The ways a turn can be held: the default (a PID namespace, as root), its
// fallbacks where the host may not make one, and --sandbox.
enum class Mode { kDefault, kUserNamespace, kSubreaper, kSandbox };

// A test run once in each mode, skipped where the machine cannot give it.
class EveryMode : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() == Mode::kSandbox) REQUIRE_SANDBOX();
    if (GetParam() == Mode::kUserNamespace) REQUIRE("user-namespace", NoUserNamespace());
    if (GetParam() == Mode::kUserNamespace) setenv("MORVAK_HOST_CONTAINMENT", "user-namespace", 1);
    if (GetParam() == Mode::kSubreaper) setenv("MORVAK_HOST_CONTAINMENT", "subreaper", 1);
  }
  void TearDown() override { unsetenv("MORVAK_HOST_CONTAINMENT"); }
  bool Sandboxed() const { return GetParam() == Mode::kSandbox; }
  // A folder of this mode's own: the modes run at once.
  fs::path Folder(const std::string& name) {
    static const char* kNames[] = {"_default", "_userns", "_subreaper", "_sandbox"};
    return Scratch(name + kNames[static_cast<int>(GetParam())]);
  }
};

// A host started in `folder` (as a bot author starts it, next to the bot) for
// a short game of `commands`, with the replay in a folder beside it (never
// in a sandboxed program's own); its replay, or null, and the run.
nlohmann::json PlayFrom(const fs::path& folder, const std::vector<std::string>& commands,
                        bool sandbox, RunResult* result = nullptr, const std::string& before = "");

// Bots as their authors write them, each naming itself from a file beside it.
void WriteBots(const fs::path& folder);

}  // namespace morvak::testing::containment
