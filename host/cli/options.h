// morvak_host's command lines, each read by the one grammar from the one
// option table (option_table.h): every option parsed strictly and every
// output path checked before the first game, each error one line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/check.h"
#include "host/cli/merge.h"
#include "host/cli/option_table.h"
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
  std::vector<std::pair<std::size_t, std::string>> workerLabels;  // --label: program, its label
};

// What `morvak_host check` reads.
struct CheckCommandLine {
  CheckOptions check;  // its argv is left to the caller, from `command`
  SandboxOptions sandbox;
  std::string command;  // the PROGRAM string
  bool help = false;
};

// What `morvak_host replay` reads.
struct ReplayCommandLine {
  std::string resultsPath;
  std::string game;                    // GAME as given: only the stream says which are games
  std::vector<std::string> commands;   // the PROGRAMs after GAME
  std::vector<std::string> seatSwaps;  // each --seat's S=PROGRAM
  std::string replayPath, htmlPath;
  SandboxOptions sandbox;
  bool asRecorded = false, whatIf = false, help = false;
};

// What `morvak_host turn` reads.
struct TurnCommandLine {
  std::string replayPath;
  std::string turn;  // N as given: only the replay says which are turns
  long seat = -1;    // --seat, or -1 for the seat that moved
  bool help = false;
};

// What `morvak_host view` reads.
struct ViewCommandLine {
  std::string replayPath, htmlPath;
  bool help = false;
};

// Each parses the arguments after the command's word (for the main command,
// after the program's name). False, with `error` set to one line that names
// the option and what is wrong, or to the command's usage line, for anything
// it refuses.
bool ParseCommandLine(const std::vector<std::string>& arguments, HostOptions* options,
                      std::string* error);
bool ParseMergeCommandLine(const std::vector<std::string>& arguments, MergeOptions* options,
                           std::string* error);
bool ParseCheckCommandLine(const std::vector<std::string>& arguments, CheckCommandLine* options,
                           std::string* error);
bool ParseReplayCommandLine(const std::vector<std::string>& arguments, ReplayCommandLine* options,
                            std::string* error);
bool ParseTurnCommandLine(const std::vector<std::string>& arguments, TurnCommandLine* options,
                          std::string* error);
bool ParseViewCommandLine(const std::vector<std::string>& arguments, ViewCommandLine* options,
                          std::string* error);

// Checks every output path the options name and makes the --frames and
// --stderr folders (their parent folder must exist, as a file's must). False,
// with `error` set, when one cannot be used.
bool PrepareOutputs(const HostOptions& options, std::string* error);

// The --version text: the program and its version, one line.
std::string VersionText();

}  // namespace morvak::host
