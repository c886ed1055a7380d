// morvak_host's command line: every option parsed strictly and every output
// path checked before the first game, each error one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/check.h"
#include "host/cli/merge.h"
#include "host/process/child_process.h"
#include "host/tournament/tournament.h"

namespace morvak::host {

struct HostOptions {
  TournamentOptions tournament;
  std::vector<std::string> commands;  // the PROGRAMs, in seat order
  SandboxOptions sandbox;
  bool quiet = false;
  bool gamesLog = false;       // a line for each game as it ends, on standard output
  double progressSeconds = 0;  // a progress line this often when standard error is no terminal
  bool help = false;
  bool version = false;
  bool seedGiven = false;                 // false: the caller takes a seed from the clock
  int workerShard = 0, workerShards = 1;  // --worker
};

// Parses the arguments after the program's name. False, with `error` set to
// one line that names the option and what is wrong, for anything it refuses.
bool ParseCommandLine(const std::vector<std::string>& arguments, HostOptions* options,
                      std::string* error);

// Parses the arguments after "merge": [--partial] [--sprt ...] RESULTS...
bool ParseMergeCommandLine(const std::vector<std::string>& arguments, MergeOptions* options,
                           std::string* error);

// Parses the arguments after "check": [--turn-time S] [--save DIR] [--sandbox]
// PROGRAM, the PROGRAM string into `command`.
bool ParseCheckCommandLine(const std::vector<std::string>& arguments, CheckOptions* options,
                           SandboxOptions* sandbox, std::string* command, std::string* error);

// Sets the sandbox's memory, scratch and the like to the option table's
// defaults, keeping whether it is on: for the commands that take --sandbox alone.
void SetSandboxDefaults(SandboxOptions* sandbox);

// Checks every output path the options name and makes the --frames and
// --stderr folders (their parent folder must exist, as a file's must). False,
// with `error` set, when one cannot be used.
bool PrepareOutputs(const HostOptions& options, std::string* error);

// The --help text.
std::string HelpText();

// The --version text: the program and its version, one line.
std::string VersionText();

}  // namespace morvak::host
