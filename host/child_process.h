// Runs one turn of a player program: without a shell, in a process group of
// its own, the turn written to its standard input, its output and errors read
// within a time limit, and the whole group killed and reaped at the end.
#pragma once

#include <string>
#include <vector>

namespace morvak::host {

struct ChildLimits {
  double seconds = 2;                  // wall time from start to exit
  std::size_t outputBytes = 4096;      // standard output kept; more is a fault
  std::size_t errorBytes = 64 * 1024;  // standard error kept; the rest is drained and dropped
};

struct ChildResult {
  bool started = false;         // false: the program could not be started
  int exitStatus = -1;          // its exit status, or -1 when a signal ended it
  int signal = 0;               // the signal that ended it
  bool timedOut = false;        // killed at the time limit
  bool outputOverflow = false;  // wrote more than the output limit
  std::string output;           // standard output, up to the limit
  std::string errors;           // standard error, up to its limit
  double seconds = 0;           // from the start to the end of the turn
};

// Runs `argv` (argv[0] a path, or a name looked up on PATH) with `input` on
// its standard input, which is closed once written.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const ChildLimits& limits);

// Kills every child still running and makes StopRequested true, so that no
// more turns start: for the host's signal handler, and safe to call there.
void RequestStop();

// Whether RequestStop has been called.
bool StopRequested();

}  // namespace morvak::host
