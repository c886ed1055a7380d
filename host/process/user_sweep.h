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

// In a child that took a user: whether any other process runs as it, in any
// PID namespace, as the kernel counts a user's processes (with room for two,
// a second start, which only exits, fails when there is a third). Raw calls
// and a clone only, for a child that shares its parent's memory; it lowers
// the caller's own limit of processes to two.
bool OthersRunAsCaller();

}  // namespace morvak::host
