#include "host/process/spawn.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/process/child_process.h"
#include "host/process/controlling_terminal.h"
#include "host/process/syscall_filter.h"

#if defined(__x86_64__)
// clone3 for a child that shares the caller's memory: the child starts on
// the stack `args` gives, calls fn(arg) and exits with what it returns; the
// caller gets the child's pid, or -errno. (The C library has no clone3 of
// its own.)
extern "C" long MorvakClone3(void* args, unsigned long size, int (*fn)(void*), void* arg);
asm(R"(
  .text
  .globl MorvakClone3
  .hidden MorvakClone3
  .type MorvakClone3, @function
MorvakClone3:
  mov %rdx, %r8
  mov %rcx, %r9
  mov $435, %eax
  syscall
  test %rax, %rax
  jz 1f
  ret
1:
  xor %ebp, %ebp
  mov %r9, %rdi
  call *%r8
  mov %eax, %edi
  mov $60, %eax
  syscall
  hlt
  .size MorvakClone3, .-MorvakClone3
)");
#endif

namespace morvak::host {

namespace {

// The processes now running, for RequestStop: a pid, -1 for a slot being
// filled, 0 for a free one.
constexpr int kSlots = 1024;
std::atomic<pid_t> runningLaunchers[kSlots];
std::atomic<int> slotSignals[kSlots];  // what a stop sends each: SIGKILL, SIGTERM for a helper

// The signals the host ignores and those it catches, bit N - 1 for signal N,
// as SetUpContainment found them: the host sets its dispositions before it,
// and changes none after. Until then a child puts back every signal.
std::uint64_t ignoredSignals = 0;
std::uint64_t caughtSignals = ~0ULL;
// The C library's own two, whose handlers it sets only once a thread is
// cancelled or the process changes its ids, whenever that is.
constexpr std::uint64_t kLibrarySignals = 3ULL << 31;
std::atomic<bool> clearHandlers{true};  // whether clone3 may clear a child's handlers here
SyscallFilter programFilter;            // what every program starts under (see syscall_filter.h)

int ClaimSlot() {
  for (int i = 0; i < kSlots; ++i) {
    pid_t expected = 0;
    if (runningLaunchers[i].compare_exchange_strong(expected, -1)) return i;
  }
  return -1;
}

// A signal's disposition as the kernel takes it (its default: all zero).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

bool WriteProcFile(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  close(fd);
  return ok;
}

int SpawnChild(void* argument) {
  const SpawnPlan& plan = *static_cast<const SpawnPlan*>(argument);
  // No handler of the host's may run here, in its memory, and the program
  // starts with every signal's default: what the host ignores, which an exec
  // keeps, and, unless the kernel cleared them at the clone, what it catches.
  // A signal at its default already needs no call. The kernel's call, as the
  // C library's refuses its own signals (32 and 33, which a process
  // posix_spawn started has ignored).
  const KernelSigaction defaults = {};
  for (int sig = 1; sig < NSIG; ++sig) {
    if ((plan.resetSignals >> (sig - 1) & 1) != 0) {
      syscall(SYS_rt_sigaction, sig, &defaults, nullptr, sizeof defaults.mask);
    }
  }
  // Into the seat's control groups before anything else starts, so that
  // everything it starts is counted.
  for (int group : plan.groups) {
    if (group >= 0 && syscall(SYS_write, group, "0", 1) != 1) _exit(126);
  }
  // Its own maps are written through /proc/self, which only a dumpable
  // process may open; this copy of the host's memory is dumpable for those
  // three writes and no longer.
  if (plan.mapUser) prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  if (plan.mapUser && (!WriteProcFile("/proc/self/setgroups", "deny") ||
                       !WriteProcFile("/proc/self/uid_map", plan.uidMap) ||
                       !WriteProcFile("/proc/self/gid_map", plan.gidMap))) {
    _exit(126);
  }
  if (plan.mapUser) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Entering a mount namespace leaves the child at its root, the machine's
  // even where the host runs in a chroot: the init's root instead, then the
  // host's folder, by name, while it may still enter any folder (so that a
  // seat's user reaches what is below it).
  if (plan.mountNamespace >= 0 && setns(plan.mountNamespace, CLONE_NEWNS) != 0) _exit(126);
  if (plan.root >= 0 && (syscall(SYS_fchdir, plan.root) != 0 || syscall(SYS_chroot, ".") != 0)) {
    _exit(126);
  }
  if (plan.netNamespace >= 0 && setns(plan.netNamespace, CLONE_NEWNET) != 0) _exit(126);
  if (plan.folder != nullptr && syscall(SYS_chdir, plan.folder) != 0) {
    const_cast<SpawnPlan&>(plan).execError = errno;
    const_cast<SpawnPlan&>(plan).folderFailed = true;
    _exit(127);
  }
  if (plan.switchUser) {
    // Nothing of root's is left to regain: no capability in the bounding set,
    // and no set-user-id program can give one back.
    syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL);
    if (!plan.boundingEmpty) {
      for (unsigned long capability = 0; capability <= plan.lastCapability; ++capability) {
        syscall(SYS_prctl, PR_CAPBSET_DROP, capability, 0UL, 0UL, 0UL);
      }
    }
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, plan.gid) != 0 ||
        syscall(SYS_setuid, plan.uid) != 0) {
      _exit(126);
    }
    // The seat's user holds no capability now but the inheritable ones, which
    // the thread may have filled for its init (see EmptyThreadBoundingSet).
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct none[2] = {};
    if (syscall(SYS_capset, &header, none) != 0) _exit(126);
  }
  // The program by its descriptor, kept out of the way until the exec
  // closes it, for a seat's user that may not pass a folder above it.
  constexpr int kProgramFd = 199;
  if (plan.program >= 0 && dup3(plan.program, kProgramFd, O_CLOEXEC) < 0) _exit(126);
  // Out of the way first, so that no descriptor lands on another before it is
  // copied, unless none is below where they go (the usual case: the host's
  // own 0 to 2 are open); then only 0 to 3 are left, whatever the host has open.
  int used = 0;
  bool above = true;
  for (int i = 0; i < 4; ++i) {
    if (plan.fds[i] < 0) continue;
    used = i + 1;
    if (plan.fds[i] < 4) above = false;
  }
  for (int i = 0; i < used && !above; ++i) {
    if (plan.fds[i] >= 0 && dup2(plan.fds[i], 200 + i) < 0) _exit(126);
  }
  for (int i = 0; i < used; ++i) {
    if (plan.fds[i] >= 0 && dup2(above ? plan.fds[i] : 200 + i, i) < 0) _exit(126);
  }
  syscall(SYS_close_range, static_cast<unsigned>(used), kProgramFd - 1U, 0U);
  syscall(SYS_close_range, kProgramFd + 1U, ~0U, 0U);
  if (plan.program < 0) close(kProgramFd);
  // A process group of its own and no controlling terminal, what a session
  // of its own gives but for the session's id, without the scheduler group
  // the kernel makes for every new session.
  if (plan.ownGroup) syscall(SYS_setpgid, 0, 0);
  if (plan.leaveTerminal && !LeaveTerminal()) _exit(126);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.program >= 0) {
    syscall(SYS_execveat, kProgramFd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  } else {
    execve(plan.path, plan.argv, plan.envp);
  }
  const_cast<SpawnPlan&>(plan).execError = errno;  // the host reads it: the memory is shared
  _exit(127);
}

// Clones a child with `flags` that follows `plan`; the calling thread waits
// until it has exec'd or failed. Returns its pid, or -1 with errno set.
pid_t Spawn(SpawnPlan& plan, int flags) {
  static constexpr std::size_t kStack = 64 * 1024;
  alignas(64) static thread_local char stack[kStack];
  // A child that maps its user namespace needs a memory of its own: the
  // host is not dumpable, and the maps are written through /proc/self, which
  // only a dumpable process may (so its exec error is not seen: it exits 127).
  const int memory = plan.mapUser ? 0 : CLONE_VM;
#if defined(__x86_64__)
  // With its handlers cleared by the kernel the child need not put back each
  // of 64 signals itself, a call each. Kernels before 5.5 cannot.
  if (memory != 0 && clearHandlers.load()) {
    constexpr std::uint64_t kCloneClearSighand = 0x100000000ULL;
    struct {
      std::uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
    } args = {};
    args.flags = static_cast<std::uint64_t>(static_cast<unsigned>(memory | CLONE_VFORK | flags)) |
                 kCloneClearSighand;
    args.exitSignal = SIGCHLD;
    args.stack = reinterpret_cast<std::uint64_t>(stack);
    args.stackSize = kStack;
    plan.resetSignals = ignoredSignals;
    const long pid = MorvakClone3(&args, sizeof args, SpawnChild, &plan);
    if (pid >= 0) return static_cast<pid_t>(pid);
    if (pid != -ENOSYS && pid != -EINVAL) {
      errno = static_cast<int>(-pid);
      return -1;
    }
    clearHandlers.store(false);
  }
#endif
  plan.resetSignals = ignoredSignals | caughtSignals | kLibrarySignals;
  return clone(SpawnChild, stack + kStack, memory | CLONE_VFORK | SIGCHLD | flags, &plan);
}

// Whether a child under the filter is refused the keyrings, as every program
// will be: a kernel that cannot filter is said once, before any game.
bool FilterHolds(std::string* error) {
  const pid_t pid = fork();
  if (pid == 0) {
    syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL);
    const int refused = InstallSyscallFilter(
        programFilter.code.data(), static_cast<unsigned short>(programFilter.code.size()));
    if (refused != 0) _exit(100 + std::min(refused, 100));
    const bool held = syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3 /* session */, 0) < 0 &&
                      errno == EPERM;
    _exit(held ? 0 : 1);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const ExitStatus exit = DecodeWaitStatus(status);
  if (pid > 0 && exit.code == 0) return true;
  *error = "this kernel cannot filter a program's system calls (seccomp)";
  if (exit.code > 100) *error += std::string(": ") + std::strerror(exit.code - 100);
  return false;
}

}  // namespace

pid_t SpawnClaimed(SpawnPlan& plan, int flags, int* slot, int* error, int stopSignal) {
  *slot = ClaimSlot();
  if (*slot < 0) {
    *error = EAGAIN;
    return -1;
  }
  slotSignals[*slot].store(stopSignal);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = Spawn(plan, flags);
  *error = errno;
  if (pid > 0) {
    runningLaunchers[*slot].store(pid);
    if (StopRequested()) kill(pid, stopSignal);
  } else {
    runningLaunchers[*slot].store(0);
    *slot = -1;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return pid;
}

void FreeSlot(int slot) {
  if (slot >= 0) runningLaunchers[slot].store(0);
}

void SignalEverySlot() {
  for (int i = 0; i < kSlots; ++i) {
    const pid_t pid = runningLaunchers[i].load();
    if (pid > 0) kill(pid, slotSignals[i].load());
  }
}

const SyscallFilter& ProgramFilter() { return programFilter; }

bool SetUpProgramFilter(std::string* error) {
  return BuildSyscallFilter(&programFilter, error) && FilterHolds(error);
}

void NoteSignalDispositions() {
  std::uint64_t ignored = 0, caught = 0;
  for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
    KernelSigaction now = {};
    const std::uint64_t bit = 1ULL << (sig - 1);
    if (syscall(SYS_rt_sigaction, sig, nullptr, &now, sizeof now.mask) != 0) {
      caught |= bit;  // unreadable: put back anyway
    } else if (now.handler == SIG_IGN) {
      ignored |= bit;
    } else if (now.handler != SIG_DFL) {
      caught |= bit;
    }
  }
  ignoredSignals = ignored;
  caughtSignals = caught;
}

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace morvak::host
