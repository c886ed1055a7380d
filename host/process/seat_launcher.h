// A seat's own launcher (see launcher.h), or bubblewrap's sandbox around one:
// started for the seat, driven over its control socket a turn at a time, and
// kept between games for the same program (a sandbox emptied first).
#pragma once

#include <cstdint>
#include <string>

#include "host/process/child_process.h"

namespace morvak::host {

// Waits up to `seconds` for a message of `type` from a launcher, and its
// value, passing over any other; false on none: the one wait for a launcher's
// answer, its first (kLauncherReady) included.
bool AwaitPacket(int control, char type, double seconds, std::int32_t* value = nullptr);

// Starts the seat's launcher, or takes an idle one of the same program.
bool StartLauncher(SeatProcess& seat);

// A turn by the seat's launcher, which it starts first if it is not running.
ChildResult LauncherTurn(SeatProcess& seat, const ChildTurn& turn);

// Stops the launchers the calling thread keeps between games.
void StopIdleLaunchers();

}  // namespace morvak::host
