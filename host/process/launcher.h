// The turn launcher: a small program that lives for one seat's game, as the
// first process of a PID namespace of its own (or of the sandbox), and starts
// each turn of the seat's program on the pipes the host sends it. When the
// turn's program exits, or the host says stop, every other process in the
// namespace is killed before the launcher answers, so nothing a turn started
// outlives it, however it detached.
#pragma once

#include "host/process/launcher_protocol.h"

namespace morvak::host {

// The launcher's main: morvak_launcher [--mount-proc] [--new-ipc] [--user UID GID] [--sandbox]
// [--limits AS FSIZE NPROC NOFILE] -- PROGRAM [ARG...], or morvak_launcher --init as the first
// process of a host thread's PID namespace, which on kLauncherKill kills all else in it and
// answers kLauncherDone. --user runs each turn's program as that user, without capabilities;
// --new-ipc gives each turn an IPC namespace; --sandbox makes the sandbox's folders the user's
// and empties them on kLauncherEmpty.
int RunLauncher(int argc, char** argv);

}  // namespace morvak::host
