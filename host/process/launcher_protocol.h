// The control socket between the host and a seat's launcher, the one part of
// the host the launcher shares: its messages and how they travel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "turn/protocol.h"

namespace morvak::host {

// The launcher's end of its control socket (a SOCK_SEQPACKET socket pair).
inline constexpr int kLauncherControlFd = 3;

// Messages on the control socket: one byte, then for some an integer.
enum LauncherMessage : char {
  kLauncherReady = 'Y',   // launcher -> host, once, when it can take turns
  kLauncherRun = 'R',     // host -> launcher, with the turn's stdin, stdout and stderr attached
  kLauncherFailed = 'F',  // launcher -> host, with errno: the program could not be started
  kLauncherKill = 'K',    // host -> launcher: end the turn now
  kLauncherDone = 'D',    // launcher -> host, with the wait status: the turn is over, all of it
  kLauncherEmpty = 'E',   // host -> launcher, between games: empty the sandbox's folders; answered
                          // with kLauncherDone, 0 when they are empty
};

// A sandboxed seat's home; it has /tmp and /dev/shm of its own too.
inline constexpr const char* kSandboxHome = "/home/player";

// A message as it goes over the socket.
struct LauncherPacket {
  char type;
  std::int32_t value;
  bool seeded = false;     // with kLauncherRun: the program gets `seed` as kSeedVariable
  std::uint64_t seed = 0;  // the turn's seed
};

// The environment entry "MORVAK_SEED=DIGITS" (kSeedVariable) for `seed`, into `entry`.
inline void SeedEntry(std::uint64_t seed, char (&entry)[40]) {
  std::snprintf(entry, sizeof entry, "%s=%llu", kSeedVariable,
                static_cast<unsigned long long>(seed));
}

// Sends `type` and `value`, with `count` descriptors (at most 3) attached;
// false when the other end is gone.
bool SendPacket(int socket, char type, std::int32_t value, const int* fds = nullptr, int count = 0);

// Sends kLauncherRun with the turn's standard input, output and error and
// the seed its program gets, if any; false when the other end is gone.
bool SendRun(int socket, const int fds[3], std::optional<std::uint64_t> seed);

// Receives one message and up to three descriptors (close-on-exec; any more
// are closed), waiting for it unless `wait` is false. 1 for a message, 0 for
// none yet (without waiting), -1 at the end of the socket or on an error.
int ReceivePacket(int socket, LauncherPacket* packet, bool wait, int fds[3] = nullptr,
                  int* fdCount = nullptr);

}  // namespace morvak::host
