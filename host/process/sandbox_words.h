// The bubblewrap words that make a seat's sandbox, and the one folder of a
// program's own that it shows.
#pragma once

#include <string>
#include <vector>

#include "host/process/child_process.h"

namespace morvak::host {

// The one folder of a program's own that the sandbox shows, read-only at its
// own path: the folder of the executable, or, for an interpreter of the
// system's folders, of the first of its words that names a file (the script
// it is given); "" when there is none (`sh -c pwd`).
std::string ProgramFolder(const std::vector<std::string>& argv);

// The bubblewrap words that make a seat's sandbox: the system read-only, the
// program's folder read-only at its own path, and home, /tmp and
// /dev/shm of its own on bounded tmpfs. It starts in the host's folder when
// that is one of the program's folders, else in its home.
std::vector<std::string> SandboxWords(const SeatProcess& seat);

// Whether the sandbox may show the program's folder: never the host user's
// home, or a folder above it, nor one that holds the host's records (the
// other seat's --stderr, say). False, with `error` saying what to change.
bool SandboxShowsOnlyTheProgram(const std::vector<std::string>& argv, std::string* error);

}  // namespace morvak::host
