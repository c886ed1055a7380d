/*
 * Runs the built host for tests and prepares its inputs and output for comparison. Host passes its
 * arguments and time limit to RunProgram, while HostOnATerminal forks its own child on a
 * pseudo-terminal, sets no time limit and reads until the terminal ends. WithoutTurnTimes makes
 * the summaries of two runs comparable as text.
 */
#include "tests/host/host_test_support.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace morvak::testing {

namespace fs = std::filesystem;

fs::path Scratch(const std::string& name) { return FreshScratch(SCRATCH_DIR, name); }

RunResult Host(std::vector<std::string> arguments, double timeout) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.timeoutSeconds = timeout;
  return RunProgram(MORVAK_HOST, options);
}

std::string Bot(const std::string& mode) { return std::string(MISBEHAVING_BOT) + " " + mode; }

// The summary without the turn times, the last two columns of the program
// table: the one thing two runs of the same games do not repeat.
std::string WithoutTurnTimes(const std::string& summary) {
  std::string out;
  bool inTable = false;
  // Text after the last newline is dropped.
  for (std::size_t at = 0, end; (end = summary.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = summary.substr(at, end - at);
    if (line.rfind("program ", 0) == 0) inTable = true;
    if (line.empty()) inTable = false;
    if (inTable) {
      for (int field = 0; field < 2; ++field) {
        // Each pass trims padding, then the last word: "a  3  0.01  0.05" ends as "a  3" after the
        // final trim.
        line.erase(line.find_last_not_of(' ') + 1);
        line.erase(line.find_last_of(' ') + 1);
      }
      line.erase(line.find_last_not_of(' ') + 1);
    }
    out += line + "\n";
  }
  return out;
}

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

std::pair<std::string, int> HostOnATerminal(const std::vector<std::string>& arguments) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return {"forkpty failed", -1};
  if (child == 0) {
    std::vector<char*> argv = {const_cast<char*>(MORVAK_HOST)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(MORVAK_HOST, argv.data());
    // _exit keeps a failed exec from running the test process's exit handlers or flushing its
    // copied buffers.
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Draining before waitpid keeps the child from blocking on a full terminal. On Linux the read
  // fails once the child's side closes, which also ends the loop.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace morvak::testing
