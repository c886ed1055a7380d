// An IPC namespace that a thread holds for the programs it starts, and a
// look at whether they left anything in it: making a new one costs a turn
// some 50 us, a look a few calls.
#pragma once

#include "host/process/unique_fd.h"

namespace morvak::host {

// The calling thread's own IPC namespace, and a way to see its message queues.
struct IpcNamespace {
  UniqueFd queues;  // the folder of its POSIX message queues, none while it has no namespace
};

// Moves the calling thread to a new IPC namespace, with its message queues'
// file system mounted for the thread alone (without a place in any mount
// namespace); false, holding none, when the thread may not make one or not
// see into it.
bool EnterNewIpcNamespace(IpcNamespace& space);

// Whether the calling thread's IPC namespace holds no object: no SysV
// segment, semaphore set or message queue, and no POSIX message queue. False
// when it holds none of its own.
bool IpcNamespaceEmpty(const IpcNamespace& space);

}  // namespace morvak::host
