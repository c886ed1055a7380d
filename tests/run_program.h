// Runs a program the way a game host does: turn input on a pipe, standard
// output and standard error read until it exits, within a time limit.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace morvak::testing {

// What standard input is for the run.
enum class InputMode {
  kPipe,       // a pipe that receives RunOptions::input
  kClosed,     // no descriptor 0 at all
  kDirectory,  // a directory, which cannot be read
};

// What standard output is for the run.
enum class OutputMode {
  kPipe,        // a pipe the host reads
  kClosed,      // no descriptor 1 at all
  kDevFull,     // /dev/full: every write fails with "no space"
  kReaderGone,  // a pipe whose read end the host closes at once
};

struct RunOptions {
  std::vector<std::string> arguments;  // after the program's name
  std::string input;
  InputMode inputMode = InputMode::kPipe;
  bool keepInputOpen = false;  // the host never closes the pipe after the input
  OutputMode outputMode = OutputMode::kPipe;
  double timeoutSeconds = 20;
  // When set, `stopSignal` goes to the program once this says so: asked
  // every few milliseconds while it runs, so that a test waits for what it
  // looks for (a game in a results file), never for a number of seconds.
  std::function<bool()> stopWhen;
  int stopSignal = SIGINT;
};

struct RunResult {
  std::string output;  // standard output, byte for byte
  std::string errors;  // standard error, byte for byte
  int status = -1;     // exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that ended it, if one did
  bool timedOut = false;
};

// Runs `program` with `options.arguments`; a run past the time limit is killed.
RunResult RunProgram(const std::string& program, const RunOptions& options);

// How long MarkedProcesses waits for processes that stay: a test that fails.
inline constexpr double kMarkedProcessesSeconds = 60;

// The processes whose command line holds `marker`, zombies left out: none as
// soon as the last of them is gone, else those still there after
// kMarkedProcessesSeconds.
std::vector<int> MarkedProcesses(const std::string& marker);

}  // namespace morvak::testing
