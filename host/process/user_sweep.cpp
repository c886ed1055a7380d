#include "host/process/user_sweep.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

namespace morvak::host {

bool OthersRunAsCaller() {
  const struct rlimit two = {2, 2};
  if (syscall(SYS_prlimit64, 0, RLIMIT_NPROC, &two, nullptr) != 0) return true;
  // The second start shares the memory too, on a stack of its own, and only
  // exits (clone rather than a vfork inside what may be a vfork's child).
  static constexpr std::size_t kStack = 4096;
  alignas(64) static thread_local char stack[kStack];
  const pid_t probe =
      clone([](void*) { return 0; }, stack + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
  if (probe < 0) return true;
  while (syscall(SYS_wait4, probe, nullptr, 0, nullptr) < 0 && errno == EINTR) {
  }
  return false;
}

// From a child that takes the user, for which kill(-1) reaches exactly that
// user's processes. Two rounds: the kernel hands a signal to every process to
// a child still being forked as it goes out, the second is the margin.
// (kill(-1) succeeds wherever any other process is, signalled or not, so its
// answer cannot tell when to stop: eight rounds were eight walks of every
// process.) The child makes raw system calls only, so it shares its parent's
// memory (vfork) rather than copying it.
void SweepUser(uid_t uid, gid_t gid) {
  const pid_t sweeper = vfork();
  if (sweeper == 0) {
    // No handler of the parent's runs in it once a program may signal it.
    sigset_t all;
    sigfillset(&all);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof(unsigned long));
    if (syscall(SYS_setresgid, gid, gid, gid) == 0 && syscall(SYS_setresuid, uid, uid, uid) == 0 &&
        OthersRunAsCaller()) {
      for (int round = 0; round < 2; ++round) syscall(SYS_kill, -1, SIGKILL);
    }
    _exit(0);
  }
  while (sweeper > 0 && waitpid(sweeper, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace morvak::host
