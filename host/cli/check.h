// morvak_host check's report: a row a check of host/tournament/checks.h, for
// a bot author who asks "does my program speak the protocol?".
#pragma once

#include <string>
#include <vector>

#include "host/tournament/checks.h"

namespace morvak::host {

// A verdict as the report writes it: "ok", "warn" or "FAIL".
const char* VerdictText(CheckVerdict verdict);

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
