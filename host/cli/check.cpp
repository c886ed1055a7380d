/*
 * Runs one program through the protocol's checks and prints a table row as each is decided, then a
 * tail with the failing runs' standard error and the counts. Check drives this: it settles
 * whatever can refuse the command before it prints the table's head, then RunChecks hands each
 * line to a callback that prints it. CheckHead and CheckRow both go through TableRow and must be
 * given the same names, since the first column's width comes from them. CheckReport builds the
 * same text as one string from finished lines.
 */
#include "host/cli/check.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/process/child_process.h"
#include "host/text/terminal_text.h"

namespace morvak::host {

const char* VerdictText(CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::kOk:
      return "ok";
    case CheckVerdict::kWarn:
      return "warn";
    case CheckVerdict::kFail:
      return "FAIL";
  }
  // Reached only by a value outside the enumerators; without a default label the compiler can
  // still warn of an enumerator that has no case.
  return "?";
}

namespace {

// The table's three columns as LayTable lays them: each as wide as its widest
// cell, the verdicts no wider than the head's "result".
std::string TableRow(const std::vector<std::string>& names, const std::string& name,
                     const std::string& verdict, const std::string& detail) {
  std::size_t width = Columns("check");
  for (const std::string& each : names) width = std::max(width, Columns(each));
  // The min keeps the unsigned subtraction from wrapping for a name wider than all those listed,
  // which then gets just the gap of 2.
  std::string row = name + std::string(width - std::min(width, Columns(name)) + 2, ' ');
  // 6 is the width of "result": "ok" is followed by 4 + 2 blanks and "FAIL" by 2 + 2, so the
  // details line up.
  row += verdict + std::string(6 - std::min<std::size_t>(6, Columns(verdict)) + 2, ' ') + detail;
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row + "\n";
}

}  // namespace

std::string CheckHead(const std::vector<std::string>& names) {
  return TableRow(names, "check", "result", "detail");
}

std::string CheckRow(const std::vector<std::string>& names, const CheckLine& line) {
  return TableRow(names, line.name, VerdictText(line.verdict), line.detail);
}

std::string CheckTail(const std::vector<CheckLine>& lines) {
  int failed = 0, warned = 0;
  for (const CheckLine& line : lines) {
    failed += line.verdict == CheckVerdict::kFail;
    warned += line.verdict == CheckVerdict::kWarn;
  }
  std::string text;
  // A failing run's standard error says what went wrong: each different one
  // once, with the checks that got it.
  std::vector<std::pair<std::string, std::vector<std::string>>> errors;
  for (const CheckLine& line : lines) {
    if (line.errors.empty()) continue;
    // A linear search, so that the texts stay in the order of the first check that got each.
    auto same = std::find_if(errors.begin(), errors.end(),
                             [&](const auto& shown) { return shown.first == line.errors; });
    if (same == errors.end()) {
      errors.push_back({line.errors, {line.name}});
    } else {
      same->second.push_back(line.name);
    }
  }
  for (const auto& [tail, names] : errors) {
    text += "\nstandard error of \"" + names.front() + "\"";
    // Three checks with one text read "and 2 more failing checks", two read "and 1 more failing
    // check".
    if (names.size() > 1) {
      text += " and " + std::to_string(names.size() - 1) + " more failing check" +
              (names.size() == 2 ? "" : "s");
    }
    text += ", its end:\n" + tail;
  }
  // The line's start apart: g++ 12 warns falsely of "\n" + a string made in place.
  text += '\n';
  // The ok count is what remains: 9 lines with 2 failed and 1 warned give 6.
  text += std::to_string(lines.size()) +
          " checks: " + std::to_string(static_cast<int>(lines.size()) - failed - warned) + " ok, " +
          std::to_string(warned) + " warn, " + std::to_string(failed) + " FAIL\n";
  return text;
}

std::string CheckReport(const std::vector<CheckLine>& lines) {
  std::vector<std::string> names;
  for (const CheckLine& line : lines) names.push_back(line.name);
  std::string text = CheckHead(names);
  for (const CheckLine& line : lines) text += CheckRow(names, line);
  return text + CheckTail(lines);
}

int Check(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  CheckCommandLine given;
  std::string error;
  if (!ParseCheckCommandLine(arguments, &given, &error)) return Refuse(diagnostics, error);
  if (given.help) {
    std::cout << CommandHelp(Command::kCheck);
    return kExitOk;
  }
  CheckOptions& options = given.check;
  const SandboxOptions& sandbox = given.sandbox;
  Program program;
  if (!ResolvedProgram(given.command, &program, diagnostics)) return kExitUsage;
  options.argv = program.argv;
  if (!options.saveDir.empty()) {
    // What is there afterwards decides, not this error: a folder that already exists is accepted,
    // while a missing parent is not made and ends in the refusal.
    std::error_code made;
    std::filesystem::create_directory(options.saveDir, made);
    if (!std::filesystem::is_directory(options.saveDir)) {
      return Refuse(diagnostics, "--save " + options.saveDir + ": not a folder");
    }
  }
  // Declared before SetUpContainment, so that its destructor tears down on each return from here
  // on, the two refusals included.
  ContainmentScope containment;
  if (!SetUpContainment(LauncherPath(), sandbox, &error)) return Refuse(diagnostics, error);
  if (!SeatCanRun(options.argv, &error)) return Refuse(diagnostics, error);
  // Each row as soon as it is decided: a slow program shows where it is.
  const std::vector<std::string> names = CheckNames();
  std::cout << CheckHead(names) << std::flush;
  std::vector<CheckLine> lines;
  RunContained([&] {
    lines = RunChecks(
        options, [&](const CheckLine& line) { std::cout << CheckRow(names, line) << std::flush; });
  });
  std::cout << CheckTail(lines);
  std::cout.flush();
  // A warning leaves the status at kExitOk.
  const bool failed = std::any_of(lines.begin(), lines.end(), [](const CheckLine& line) {
    return line.verdict == CheckVerdict::kFail;
  });
  return failed ? kExitFailed : kExitOk;
}

}  // namespace morvak::host
