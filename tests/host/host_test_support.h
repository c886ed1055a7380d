// What the tests that run the built host share: the host run as its users run
// it, the misbehaving bot's command lines and scratch folders.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/run_program.h"

namespace morvak::testing {

// A fresh folder for one test's files, inside this build's tree so that two
// builds testing at once never share one.
std::filesystem::path Scratch(const std::string& name);

// morvak_host run with `arguments`, stopped after `timeout` seconds.
RunResult Host(std::vector<std::string> arguments, double timeout = 60);

// The command line that runs the misbehaving bot in `mode`.
std::string Bot(const std::string& mode);

// The summary without the turn times, the last two columns of the program
// table: the one thing two runs of the same games do not repeat.
std::string WithoutTurnTimes(const std::string& summary);

// What morvak_host run with `arguments` writes on a terminal of its own, and
// its exit status (-1 when it did not exit).
std::pair<std::string, int> HostOnATerminal(const std::vector<std::string>& arguments);

// `first` followed by `then`.
std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& then);

}  // namespace morvak::testing
