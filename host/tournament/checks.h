// The checks of morvak_host check: one program through a battery of turns,
// the handshake's and the boards' a game can reach, each answer judged by
// the host's rules.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace morvak::host {

struct CheckOptions {
  std::vector<std::string> argv;  // the program, argv[0] a path
  double turnSeconds = 0;         // the limit of each turn (its default: the options' table)
  std::string saveDir;            // each check's input is written here, or nowhere when ""
};

// What a check found: nothing wrong, what the host lets pass, or a fault in a game.
enum class CheckVerdict { kOk, kWarn, kFail };

// One line of the report.
struct CheckLine {
  std::string name;
  CheckVerdict verdict = CheckVerdict::kOk;
  std::string detail;  // what was seen, and what was wrong
  std::string errors;  // a failing run's standard error: its last lines, terminal-safe
};

// The names of the checks RunChecks runs, in its order.
std::vector<std::string> CheckNames();

// Runs every check on the program, telling `decided` of each line as soon as
// it is known. Its turns are a seat's: inside RunContained.
std::vector<CheckLine> RunChecks(const CheckOptions& options,
                                 const std::function<void(const CheckLine&)>& decided);

}  // namespace morvak::host
