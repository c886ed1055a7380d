// morvak_host's commands: each takes the words after its name and says what
// went wrong in `diagnostics`, which main prints once the command is over.
#pragma once

#include <string>
#include <vector>

#include "host/game/match.h"
#include "host/text/diagnostics.h"
#include "host/tournament/exit_codes.h"

namespace morvak::host {

// morvak_host [OPTIONS] PROGRAM PROGRAM...: one game or a tournament.
int Play(const std::vector<std::string>& arguments, Diagnostics& diagnostics);

// morvak_host view REPLAY.json FILE.html: the viewer page for a saved replay.
int View(const std::vector<std::string>& arguments, Diagnostics& diagnostics);

// morvak_host merge RESULTS...: the summary of a tournament played in shards.
int Merge(const std::vector<std::string>& arguments, Diagnostics& diagnostics);

// morvak_host replay RESULTS GAME [OPTIONS] [--as-recorded | PROGRAM...]: one
// game of a tournament played again by its seats' programs, or with one swapped.
int Replay(const std::vector<std::string>& arguments, Diagnostics& diagnostics);

// morvak_host check PROGRAM: the program through every check; 0 only when none failed.
int Check(const std::vector<std::string>& arguments, Diagnostics& diagnostics);

// morvak_host turn REPLAY.json N [--seat S]: the input turn N of a saved game
// gave its seat (turns counted from 1, as the viewer numbers them), byte for
// byte, or with --seat the same board as seat S would have read it.
int Turn(const std::vector<std::string>& arguments, Diagnostics& diagnostics);

// Says `message` as the error that refuses the command; its exit status.
int Refuse(Diagnostics& diagnostics, std::string message);

// This program's own path, to start its workers and find its launcher.
std::string SelfPath();

// morvak_launcher, which the host installs beside itself.
std::string LauncherPath();

// The PROGRAM string `command` split into words, its program found and made
// absolute; false, with an error in `diagnostics`, for a problem.
bool ResolvedProgram(const std::string& command, Program* program, Diagnostics& diagnostics);

// Holds the containment SetUpContainment chose until it goes out of scope,
// whichever way the command ends.
class ContainmentScope {
 public:
  ContainmentScope() = default;
  ContainmentScope(const ContainmentScope&) = delete;
  ContainmentScope& operator=(const ContainmentScope&) = delete;
  ~ContainmentScope();
};

}  // namespace morvak::host
