// Turns run in a PID namespace the calling thread holds, whose first process,
// an init launcher, ends whatever a turn leaves; the thread's IPC namespace
// beside it.
#pragma once

#include <string>

#include "host/process/child_process.h"

namespace morvak::host {

// A turn in the thread's PID namespace: the program is a child of the host,
// whatever it leaves is orphaned to the namespace's init, which kills it.
ChildResult RunInNamespace(const SeatProcess& seat, const ChildTurn& turn);

}  // namespace morvak::host
