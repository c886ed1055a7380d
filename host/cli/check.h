// morvak_host check: one program through a battery of turns, each answer
// judged by the host's rules, for a bot author who asks "does my program
// speak the protocol?".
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

// A verdict as the report writes it: "ok", "warn" or "FAIL".
const char* VerdictText(CheckVerdict verdict);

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
// it is known.
std::vector<CheckLine> RunChecks(const CheckOptions& options,
                                 const std::function<void(const CheckLine&)>& decided);

// The report's table head, for checks named `names`: the columns as wide as
// the whole table's, so that rows can be printed one by one.
std::string CheckHead(const std::vector<std::string>& names);

// One row of that table.
std::string CheckRow(const std::vector<std::string>& names, const CheckLine& line);

// What follows the rows: each failing run's standard error, and a last line
// that counts the verdicts.
std::string CheckTail(const std::vector<CheckLine>& lines);

// The report whole: the head, a row a check, and the tail.
std::string CheckReport(const std::vector<CheckLine>& lines);

}  // namespace morvak::host
