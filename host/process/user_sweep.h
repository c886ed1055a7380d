// The end of everything a seat's user runs, wherever it went: what the host
// does before a user goes to another seat and a subreaper launcher after
// every turn, where no namespace holds a turn's processes.
#pragma once

#include <sys/types.h>

namespace morvak::host {

// Kills every process that runs as `uid` (with group `gid`), whoever its
// parent is now, and waits until the killer is done. Safe in a process that
// holds other threads, and as often as every turn: one vforked child.
void SweepUser(uid_t uid, gid_t gid);

// Whether any process runs as `uid` (with group `gid`), whichever PID
// namespace it is in, as the kernel counts a user's processes; true where
// that cannot be told. The same child as the sweep's.
bool UserRunsProcesses(uid_t uid, gid_t gid);

}  // namespace morvak::host
