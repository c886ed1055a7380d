// The one path by which the host starts a process, inside the process layer:
// a clone that shares the host's memory until it execs, following a plan made
// whole before the clone, and the slots of the processes now running, which a
// stop signals.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "host/process/syscall_filter.h"

namespace morvak::host {

// What the cloned child does, all of it prepared before the clone: it shares
// the host's memory until it execs, so it may only make system calls.
struct SpawnPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int fds[4] = {-1, -1, -1, -1};  // what becomes descriptors 0 to 3; -1 for none
  bool ownGroup = false;          // a process group of its own
  bool leaveTerminal = false;     // without the host's terminal
  int execError = 0;              // set by the child when the exec failed
  int mountNamespace = -1;        // a mount namespace to enter first, or -1
  int netNamespace = -1;          // likewise a network namespace
  bool mapUser = false;
  char uidMap[64] = {}, gidMap[64] = {};
  bool switchUser = false;  // as uid/gid, with no capability left to regain
  uid_t uid = 0;
  gid_t gid = 0;
  int root = -1;     // the root it takes in the mount namespace (the init's: a chroot's stays)
  int program = -1;  // `path` opened by the host, to run by descriptor, or -1
  const char* folder = nullptr;       // where it starts, once in its namespaces
  bool folderFailed = false;          // set by the child: it could not enter `folder`
  int groups[2] = {-1, -1};           // cgroup.procs files it joins first, or -1
  unsigned long lastCapability = 63;  // the kernel's highest capability number
  bool boundingEmpty = false;         // the bounding set it inherits is empty already
  std::uint64_t resetSignals = 0;     // what the child puts back to default, bit N - 1 for signal N
};

// The one path by which the host starts a process: a child that follows
// `plan` with `flags`, with the thread's signals blocked and its slot claimed
// before any signal handler can look, so that a stop, which sends each slot
// its `stopSignal`, never leaves one behind. Returns its pid, -1 with
// `*error` set.
pid_t SpawnClaimed(SpawnPlan& plan, int flags, int* slot, int* error, int stopSignal = SIGKILL);

// Frees a slot SpawnClaimed filled, once its process is reaped (-1: none).
void FreeSlot(int slot);

// Sends every running process its slot's stop signal; safe in a signal handler.
void SignalEverySlot();

// The system call filter every program runs under, once SetUpProgramFilter built it.
const SyscallFilter& ProgramFilter();

// Builds the system call filter every program starts under and checks that a
// child under it is refused the keyrings; false with `error` set.
bool SetUpProgramFilter(std::string* error);

// Notes the signals the host ignores or catches now, for every program to get
// back as their default: the host sets its dispositions before, and changes
// none after.
void NoteSignalDispositions();

// The monotonic clock in seconds, on which every deadline of a turn is taken.
double Now();

// Closes `fd` if it is open, and leaves it -1.
void CloseFd(int& fd);

}  // namespace morvak::host
