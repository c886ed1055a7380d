#include "host/process/user_sweep.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

namespace morvak::host {

namespace {

// In a child that took a user: whether any other process runs as it, in any
// PID namespace, as the kernel counts a user's processes. With room for two,
// a second start, which only exits, fails when there is a third. It shares
// the memory too, on a stack of its own (a clone, not a vfork inside what is
// a vfork's child).
bool OthersRunAsCaller() {
  const struct rlimit two = {2, 2};
  if (syscall(SYS_prlimit64, 0, RLIMIT_NPROC, &two, nullptr) != 0) return true;
  static constexpr std::size_t kStack = 4096;
  alignas(64) static thread_local char stack[kStack];
  const pid_t probe =
      clone([](void*) { return 0; }, stack + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
  if (probe < 0) return true;
  while (syscall(SYS_wait4, probe, nullptr, 0, nullptr) < 0 && errno == EINTR) {
  }
  return false;
}

// Runs `work` in a child that takes the user and shares the caller's memory
// (vfork) rather than copying it, with every signal blocked, so that no
// handler of the caller's runs in it once a program may signal it; the
// child makes raw system calls only. The child's exit code, or -1.
int AsUser(uid_t uid, gid_t gid, int (*work)()) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = vfork();
  if (child == 0) {
    if (syscall(SYS_setresgid, gid, gid, gid) != 0 || syscall(SYS_setresuid, uid, uid, uid) != 0) {
      _exit(2);
    }
    _exit(work());
  }
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// As the user, kill(-1) reaches exactly that user's processes. Two rounds:
// the kernel hands a signal to every process to a child still being forked
// as it goes out, the second is the margin. (kill(-1) succeeds wherever any
// other process is, signalled or not, so its answer cannot tell when to stop:
// eight rounds were eight walks of every process.) Most turns leave no
// process of the user's, and then neither walk of every process is made.
void SweepUser(uid_t uid, gid_t gid) {
  AsUser(uid, gid, [] {
    if (OthersRunAsCaller()) {
      for (int round = 0; round < 2; ++round) syscall(SYS_kill, -1, SIGKILL);
    }
    return 0;
  });
}

bool UserRunsProcesses(uid_t uid, gid_t gid) {
  return AsUser(uid, gid, [] { return OthersRunAsCaller() ? 1 : 0; }) != 0;
}

}  // namespace morvak::host
