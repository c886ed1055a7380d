// Processes killed but not gone yet (20,000 threads or a namespace of 2,000
// processes take a while to die): reaped later, so that no turn waits for
// them. Each keeps its slot until it is reaped, so that its id cannot be
// another's while the host may still signal it.
#pragma once

#include <sys/types.h>

namespace morvak::host {

// Keeps a killed process, and its slot (-1: none), until it is reaped.
void Bury(pid_t pid, int slot);

// Reaps the buried processes that are gone, or waits for all of them.
void ReapBuried(bool wait);

// Kills `pid` and reaps it, with its status, if it is gone within `seconds`;
// one that takes longer is buried with its slot. Kill first, then reap: until
// it is reaped its id cannot be another's.
bool EndChild(pid_t pid, int pidFd, int slot, double seconds, int* status);

}  // namespace morvak::host
