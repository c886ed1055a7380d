// The turn launcher: a small program that lives for one seat's game, as the
// first process of a PID namespace of its own (or of the sandbox), and starts
// each turn of the seat's program on the pipes the host sends it. When the
// turn's program exits, or the host says stop, every other process in the
// namespace is killed before the launcher answers, so nothing a turn started
// outlives it, however it detached.
#pragma once

#include <cstdint>
#include <cstdio>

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
  bool seeded;         // with kLauncherRun: the program gets `seed` as kSeedVariable
  std::uint64_t seed;  // the turn's seed
};

// The environment variable that holds a turn's seed, a decimal number: a
// program that draws its random numbers from it plays the same game again.
inline constexpr const char* kSeedVariable = "MORVAK_SEED";

// The environment entry "MORVAK_SEED=DIGITS" for `seed`, into `entry`.
inline void SeedEntry(std::uint64_t seed, char (&entry)[40]) {
  std::snprintf(entry, sizeof entry, "%s=%llu", kSeedVariable,
                static_cast<unsigned long long>(seed));
}

// The launcher's main: morvak_launcher [--mount-proc] [--new-ipc] [--user UID GID] [--sandbox]
// [--limits AS FSIZE NPROC NOFILE] -- PROGRAM [ARG...], or morvak_launcher --init as the first
// process of a host thread's PID namespace, which on kLauncherKill kills all else in it and
// answers kLauncherDone. --user runs each turn's program as that user, without capabilities;
// --new-ipc gives each turn an IPC namespace; --sandbox makes the sandbox's folders the user's
// and empties them on kLauncherEmpty.
int RunLauncher(int argc, char** argv);

}  // namespace morvak::host
