// morvak_host check: one program through a battery of turns, each answer
// judged by the host's rules, for a bot author who asks "does my program
// speak the protocol?".
#pragma once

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

// A verdict as the report writes it: "ok", "warn" or "FAIL".
const char* VerdictText(CheckVerdict verdict);

// One line of the report.
struct CheckLine {
  std::string name;
  CheckVerdict verdict = CheckVerdict::kOk;
  std::string detail;  // what was seen, and what was wrong
  std::string errors;  // a failing run's standard error: its last lines, terminal-safe
};

// Runs every check on the program.
std::vector<CheckLine> RunChecks(const CheckOptions& options);

// The report as a table, a line a check, and a last line that counts them.
std::string CheckReport(const std::vector<CheckLine>& lines);

}  // namespace morvak::host
