// A program must never have the host's terminal (it could type into the
// user's shell with it), so whatever starts programs lets go of it.
#pragma once

namespace morvak::host {

// Lets the calling process go of its controlling terminal, if it has one;
// false when it has one and could not. Raw system calls only, for a child
// that shares its parent's memory.
bool LeaveTerminal();

// Whether the calling process has no controlling terminal and can never get
// one (it does not lead its session, and only a session's leader can take a
// terminal): then no process it starts has one either. Asked once a process.
bool NeverHasTerminal();

}  // namespace morvak::host
