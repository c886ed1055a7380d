#include "host/process/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "host/process/ipc_namespace.h"
#include "host/process/launcher.h"
#include "host/process/program_environment.h"
#include "host/process/seat_groups.h"
#include "host/process/seat_users.h"
#include "host/process/syscall_filter.h"
#include "host/text/terminal_text.h"

extern char** environ;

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

// The launchers now running, for RequestStop: a pid, -1 for a slot being
// filled, 0 for a free one.
constexpr int kSlots = 1024;
std::atomic<pid_t> runningLaunchers[kSlots];
std::atomic<int> slotSignals[kSlots];  // what a stop sends each: SIGKILL, SIGTERM for a helper
std::atomic<bool> stopRequested{false};

// Set once by SetUpContainment, before any thread starts a turn.
Containment containment = Containment::kSubreaper;
std::string launcherPath;
std::string bwrapPath;
std::string hostFolder;  // where programs start, outside the sandbox
SandboxOptions sandboxOptions;
bool asRoot = false;
bool seatGroups = false;  // the sandbox's limits hold over a seat's processes (see seat_groups.h)
std::string seatGroupsAbsent;  // why not, where they do not
int ownPidNamespace = -1;      // the host's, to go back to after starting a turn in another
// The signals the host ignores, bit N - 1 for signal N, as SetUpContainment
// found them: the host sets its dispositions before it, and changes none after.
std::uint64_t ignoredSignals = 0;
std::atomic<bool> clearHandlers{true};  // whether clone3 may clear a child's handlers here
SyscallFilter programFilter;            // what every program starts under (see syscall_filter.h)

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The kernel's highest capability number, read once: a turn drops each one.
unsigned long LastCapability() {
  static const unsigned long last = [] {
    unsigned long number = 63;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/cap_last_cap", "r")) {
      if (std::fscanf(file, "%lu", &number) != 1 || number > 63) number = 63;
      std::fclose(file);
    }
    return number;
  }();
  return last;
}

// As root, the calling thread empties its own bounding set, once, so that
// every program it starts inherits the set empty instead of dropping each
// capability itself (a new set of credentials a capability, a turn). The
// thread's own powers, in its effective set, stay. An init the thread starts
// as root still gets root's: they come from the inheritable set too, which
// the thread fills with what it holds before it empties the bounding set
// (and which each program empties once it is its seat's user). Whether the
// bounding set is empty.
bool EmptyThreadBoundingSet() {
  thread_local int state = 0;  // 1 empty, -1 it cannot be
  if (state != 0) return state > 0;
  state = -1;
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct caps[2] = {};
  if (syscall(SYS_capget, &header, caps) != 0) return false;
  for (auto& set : caps) set.inheritable = set.permitted;
  if (syscall(SYS_capset, &header, caps) != 0) return false;
  for (unsigned long capability = 0; capability <= LastCapability(); ++capability) {
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  }
  state = 1;
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int ClaimSlot() {
  for (int i = 0; i < kSlots; ++i) {
    pid_t expected = 0;
    if (runningLaunchers[i].compare_exchange_strong(expected, -1)) return i;
  }
  return -1;
}

// What the cloned child does, all of it prepared before the clone: it shares
// the host's memory until it execs, so it may only make system calls.
struct SpawnPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int fds[4] = {-1, -1, -1, -1};  // what becomes descriptors 0 to 3; -1 for none
  bool ownGroup = false;          // a process group of its own, without the host's terminal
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
  bool handlersCleared = false;       // the kernel put every signal handler back at the clone
  std::uint64_t ignored = 0;          // the signals the host ignores, bit N - 1 for signal N
  bool confine = false;               // a program's: a session keyring of its own
};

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
  // starts with every signal's default: with the handlers cleared already,
  // only what the host ignores, which an exec keeps, is left to put back.
  // The kernel's call, as the C library's refuses its own signals (32 and 33,
  // which a process posix_spawn started has ignored).
  const KernelSigaction defaults = {};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!plan.handlersCleared || (plan.ignored >> (sig - 1) & 1) != 0) {
      syscall(SYS_rt_sigaction, sig, &defaults, nullptr, sizeof defaults.mask);
    }
  }
  // Into the seat's control groups before anything else starts, so that
  // everything it starts is counted.
  for (int group : plan.groups) {
    if (group >= 0 && syscall(SYS_write, group, "0", 1) != 1) _exit(126);
  }
  if (plan.mapUser) prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  if (plan.mapUser && (!WriteProcFile("/proc/self/setgroups", "deny") ||
                       !WriteProcFile("/proc/self/uid_map", plan.uidMap) ||
                       !WriteProcFile("/proc/self/gid_map", plan.gidMap))) {
    _exit(126);
  }
  // Entering a mount namespace leaves the child at its root, the machine's
  // even where the host runs in a chroot: the init's root instead, then the
  // host's folder, by name, while it may still enter any folder (so that a
  // seat's user reaches what is below it).
  if (plan.mountNamespace >= 0 && setns(plan.mountNamespace, CLONE_NEWNS) != 0) _exit(126);
  if (plan.root >= 0 && (syscall(SYS_fchdir, plan.root) != 0 || syscall(SYS_chroot, ".") != 0)) {
    _exit(126);
  }
  if (plan.netNamespace >= 0 && setns(plan.netNamespace, CLONE_NEWNET) != 0) _exit(126);
  if (plan.confine) JoinOwnSessionKeyring();  // while root: the seat's user owns no key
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
  // copied; then only 0 to 3 are left, whatever the host has open.
  int used = 0;
  for (int i = 0; i < 4; ++i) {
    if (plan.fds[i] < 0) continue;
    if (dup2(plan.fds[i], 200 + i) < 0) _exit(126);
    used = i + 1;
  }
  for (int i = 0; i < used; ++i) {
    if (plan.fds[i] >= 0 && dup2(200 + i, i) < 0) _exit(126);
  }
  syscall(SYS_close_range, static_cast<unsigned>(used), kProgramFd - 1U, 0U);
  syscall(SYS_close_range, kProgramFd + 1U, ~0U, 0U);
  if (plan.program < 0) close(kProgramFd);
  if (plan.ownGroup) {
    // A process group of its own and no controlling terminal, what a session
    // of its own gives but for the session's id, without the scheduler group
    // the kernel makes for every new session.
    syscall(SYS_setpgid, 0, 0);
    const int tty =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty >= 0) {
      const bool detached = syscall(SYS_ioctl, tty, TIOCNOTTY, 0) == 0;
      syscall(SYS_close, tty);
      if (!detached) _exit(126);
    }
  }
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
    plan.handlersCleared = true;
    plan.ignored = ignoredSignals;
    const long pid = MorvakClone3(&args, sizeof args, SpawnChild, &plan);
    if (pid >= 0) return static_cast<pid_t>(pid);
    plan.handlersCleared = false;
    if (pid != -ENOSYS && pid != -EINVAL) {
      errno = static_cast<int>(-pid);
      return -1;
    }
    clearHandlers.store(false);
  }
#endif
  return clone(SpawnChild, stack + kStack, memory | CLONE_VFORK | SIGCHLD | flags, &plan);
}

// Reads what `fd` has into `into`, keeping at most `limit` bytes; false at the end.
bool Drain(int fd, std::string& into, std::size_t limit, bool* overflow) {
  char buffer[16384];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  std::size_t room = into.size() < limit ? limit - into.size() : 0;
  into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  if (static_cast<std::size_t>(n) > room && overflow) *overflow = true;
  return true;
}

// What the sandbox shows of the machine's, whole: never a program's folder,
// and never where the host's records may be.
constexpr const char* kSystemFolders[] = {"/usr",   "/etc",   "/bin",    "/sbin", "/lib",
                                          "/lib32", "/lib64", "/libx32", "/dev",  "/proc"};

// Whether `path` is `above` or below it.
bool Within(const std::string& path, const std::string& above) {
  return path == above || above == "/" ||
         (path.size() > above.size() && path.compare(0, above.size(), above) == 0 &&
          path[above.size()] == '/');
}

// The one folder of a program's own that the sandbox shows, read-only at its
// own path: the folder of the executable, or, for an interpreter of the
// system's folders, of the first of its words that names a file (the script
// it is given); "" when there is none (`sh -c pwd`).
std::string ProgramFolder(const std::vector<std::string>& argv) {
  namespace fs = std::filesystem;
  const auto system = [](const std::string& folder) {
    if (folder == "/") return true;
    for (const char* shown : kSystemFolders) {
      const std::size_t length = std::strlen(shown);
      if (folder.compare(0, length, shown) == 0 &&
          (folder.size() == length || folder[length] == '/')) {
        return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::error_code error;
    fs::path path = fs::path(hostFolder) / argv[i];
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) continue;
    path = fs::weakly_canonical(path, error);
    if (error) continue;
    const std::string folder = path.parent_path().string();
    if (i == 0 && system(folder)) continue;  // an interpreter: its script's folder, then
    return system(folder) ? "" : folder;
  }
  return "";
}

// The bubblewrap words that make a seat's sandbox: the system read-only, the
// program's folder read-only at its own path, and home, /tmp and
// /dev/shm of its own on bounded tmpfs. It starts in the host's folder when
// that is one of the program's folders, else in its home.
std::vector<std::string> SandboxWords(const SeatProcess& seat) {
  std::vector<std::string> words = {bwrapPath};
  if (asRoot) {
    // Root needs no user namespace, and in one root could not enter what it
    // binds; each program gets a user of its own from the launcher instead.
    words.insert(words.end(), {"--unshare-pid", "--unshare-ipc", "--unshare-net", "--unshare-uts",
                               "--unshare-cgroup-try"});
  } else {
    words.push_back("--unshare-all");
  }
  words.insert(words.end(),
               {"--die-with-parent", "--as-pid-1", "--new-session", "--ro-bind", "/usr", "/usr"});
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code error;
    if (std::filesystem::is_symlink(top, error)) {
      words.insert(words.end(),
                   {"--symlink", std::filesystem::read_symlink(top, error).string(), top});
    } else if (std::filesystem::is_directory(top, error)) {
      words.insert(words.end(), {"--ro-bind", top, top});
    }
  }
  // Folders bubblewrap makes for its mount points are root's alone unless
  // made first, open to the seat's user.
  const std::string scratch = std::to_string(sandboxOptions.scratchBytes);
  words.insert(words.end(), {"--ro-bind-try", "/etc",    "/etc",  "--dev",   "/dev",      "--proc",
                             "/proc",         "--perms", "1777",  "--size",  scratch,     "--tmpfs",
                             "/tmp",          "--perms", "1777",  "--size",  scratch,     "--tmpfs",
                             "/dev/shm",      "--perms", "0755",  "--dir",   "/home",     "--perms",
                             "0700",          "--size",  scratch, "--tmpfs", kSandboxHome});
  std::vector<std::string> shown = {launcherPath};
  if (const std::string folder = ProgramFolder(seat.argv); !folder.empty()) {
    shown.push_back(folder);
  }
  std::sort(shown.begin(), shown.end());  // a folder before what is inside it
  std::vector<std::string> made;
  for (const std::string& path : shown) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      const std::string above = path.substr(0, at);
      if (above == "/tmp" || above == "/home" || above == "/usr" || above.starts_with("/usr/") ||
          std::find(made.begin(), made.end(), above) != made.end()) {
        continue;
      }
      made.push_back(above);
      words.insert(words.end(), {"--perms", "0755", "--dir", above});
    }
  }
  std::string start = kSandboxHome;
  for (const std::string& path : shown) {
    words.insert(words.end(), {"--ro-bind", path, path});
    if (path == hostFolder) start = hostFolder;
  }
  // bubblewrap's own root, and the folders it made there, are not the
  // seat's to fill: read-only too.
  words.insert(words.end(),
               {"--remount-ro", "/", "--chdir", start, "--hostname", "morvak", "--clearenv"});
  for (const std::string& entry : ProgramEnvironment()) {
    const std::size_t equals = entry.find('=');
    words.insert(words.end(), {"--setenv", entry.substr(0, equals), entry.substr(equals + 1)});
  }
  words.insert(words.end(), {"--", launcherPath, "--sandbox", "--new-ipc"});
  return words;
}

// The words that start the seat's launcher, and the launcher's command line.
std::vector<std::string> LauncherCommand(const SeatProcess& seat) {
  std::vector<std::string> words;
  if (containment == Containment::kSandbox) {
    words = SandboxWords(seat);
    // Memory and processes per process, where no control group holds the seat's total.
    words.insert(words.end(),
                 {"--limits", std::to_string(seatGroups ? 0 : sandboxOptions.memoryBytes),
                  std::to_string(sandboxOptions.fileBytes),
                  std::to_string(seatGroups ? 0 : sandboxOptions.processes),
                  std::to_string(sandboxOptions.openFiles)});
  } else if (containment == Containment::kUserPidNamespace) {
    words = {launcherPath, "--mount-proc", "--new-ipc"};
  } else {
    words = {launcherPath};
    if (asRoot) words.push_back("--new-ipc");
  }
  if (asRoot) {
    const std::string id = std::to_string(SeatUserId(seat.user));
    words.insert(words.end(), {"--user", id, id});
  }
  words.push_back("--");
  words.insert(words.end(), seat.argv.begin(), seat.argv.end());
  return words;
}

// A turn's wait status, as its result tells it; a turn killed at its limit
// has neither an exit status nor a signal.
void DecodeStatus(int status, ChildResult& result) {
  const ExitStatus exit = DecodeWaitStatus(status);
  result.exitStatus = exit.code;
  result.signal = exit.signal;
  if (result.timedOut) {
    result.exitStatus = -1;
    result.signal = 0;
  }
}

// A turn's three pipes: the program's ends until it has them, and the
// host's, which feed it the input and keep what it writes, within the limits.
class TurnPipes {
 public:
  TurnPipes(const std::string& input, const ChildLimits& limits, ChildResult& result)
      : input_(input), limits_(limits), result_(result) {}

  // Makes the pipes, close-on-exec; false with the result's startError set.
  bool Open() {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return Failed();
    toChild_.Reset(in[1]), theirs_[0].Reset(in[0]);
    if (pipe2(out, O_CLOEXEC) != 0) return Failed();
    fromChild_.Reset(out[0]), theirs_[1].Reset(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) return Failed();
    errors_.Reset(err[0]), theirs_[2].Reset(err[1]);
    return true;
  }

  // The program's standard input, output and error.
  int Theirs(int index) const { return theirs_[index].Get(); }

  // The program has its ends, or will never: the host's copies go, and the
  // feeding starts (at once done for an empty input, unless kept open).
  void Handed() {
    for (UniqueFd& fd : theirs_) fd.Reset();
    fcntl(toChild_.Get(), F_SETFL, O_NONBLOCK);
    if (input_.empty() && !limits_.keepInputOpen) toChild_.Reset();
  }

  // Feeds the program and reads both of its outputs for up to
  // `milliseconds`, watching the descriptors `watch` too (-1 for none):
  // `ready[i]` says whether watch[i] became readable. False when poll itself failed.
  bool Pump(const int (&watch)[2], bool (&ready)[2], int milliseconds) {
    struct pollfd fds[5];
    int count = 0, inIndex = -1, outIndex = -1, errIndex = -1;
    for (int fd : watch) fds[count++] = {fd, POLLIN, 0};
    if (toChild_.Valid() && written_ < input_.size()) {
      fds[inIndex = count++] = {toChild_.Get(), POLLOUT, 0};
    }
    if (fromChild_.Valid()) fds[outIndex = count++] = {fromChild_.Get(), POLLIN, 0};
    if (errors_.Valid()) fds[errIndex = count++] = {errors_.Get(), POLLIN, 0};
    ready[0] = ready[1] = false;
    const int polled = poll(fds, static_cast<nfds_t>(count), std::max(milliseconds, 0));
    if (polled < 0) return errno == EINTR;
    if (polled == 0) return true;
    if (inIndex >= 0 && fds[inIndex].revents) {
      ssize_t n = write(toChild_.Get(), input_.data() + written_, input_.size() - written_);
      if (n > 0) written_ += static_cast<std::size_t>(n);
      // A program that closed its input or exited takes no more: not its fault.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
          (written_ == input_.size() && !limits_.keepInputOpen)) {
        toChild_.Reset();
      }
    }
    if (outIndex >= 0 && fds[outIndex].revents) ReadOutput();
    if (errIndex >= 0 && fds[errIndex].revents) ReadErrors();
    ready[0] = fds[0].revents != 0;
    ready[1] = fds[1].revents != 0;
    return true;
  }

  // After the turn: everything it started is gone, so the pipes end at once,
  // unless a descriptor was handed to a process outside; that gets half the
  // margin, no more. Closes them all.
  void Finish() {
    toChild_.Reset();
    // A turn cut short counts for nothing it writes still: what is there is
    // kept, and nothing waited for, so that what it left holding the pipes,
    // still dying, costs no time.
    const bool cut = result_.timedOut || result_.outputOverflow;
    const double deadline = Now() + (cut ? 0 : kTurnMarginSeconds / 2);
    for (bool first = true; (fromChild_.Valid() || errors_.Valid()) && (first || Now() < deadline);
         first = false) {
      struct pollfd fds[2];
      int count = 0, outIndex = -1, errIndex = -1;
      if (fromChild_.Valid()) fds[outIndex = count++] = {fromChild_.Get(), POLLIN, 0};
      if (errors_.Valid()) fds[errIndex = count++] = {errors_.Get(), POLLIN, 0};
      const int wait = cut ? 0 : std::max(static_cast<int>((deadline - Now()) * 1000) + 1, 0);
      if (poll(fds, static_cast<nfds_t>(count), wait) <= 0) break;
      if (outIndex >= 0 && fds[outIndex].revents) ReadOutput();
      if (errIndex >= 0 && fds[errIndex].revents) ReadErrors();
    }
    fromChild_.Reset();
    errors_.Reset();
  }

 private:
  bool Failed() {
    result_.startError = std::string("cannot make the turn's pipes: ") + std::strerror(errno);
    return false;
  }
  void ReadOutput() {
    if (!Drain(fromChild_.Get(), result_.output, limits_.outputBytes, &result_.outputOverflow)) {
      fromChild_.Reset();
    }
  }
  void ReadErrors() {
    if (!Drain(errors_.Get(), result_.errors, limits_.errorBytes, nullptr)) errors_.Reset();
  }

  const std::string& input_;
  const ChildLimits& limits_;
  ChildResult& result_;
  std::size_t written_ = 0;
  UniqueFd theirs_[3];
  UniqueFd toChild_, fromChild_, errors_;
};

// Waits up to `seconds` for a message of `type` from a launcher, and its
// value, passing over any other; false on none: the one wait for a launcher's
// answer, its first (kLauncherReady) included.
bool AwaitPacket(int control, char type, double seconds, std::int32_t* value = nullptr) {
  const double deadline = Now() + seconds;
  for (;;) {
    LauncherPacket packet;
    int got = ReceivePacket(control, &packet, false);
    if (got > 0 && packet.type == type) {
      if (value != nullptr) *value = packet.value;
      return true;
    }
    if (got < 0) return false;
    double left = deadline - Now();
    if (left <= 0) return false;
    struct pollfd watch = {control, POLLIN, 0};
    poll(&watch, 1, static_cast<int>(left * 1000) + 1);
  }
}

// Processes killed but not gone yet (20,000 threads or a namespace of 2,000
// processes take a while to die): reaped later, so that no turn waits for
// them. Each keeps its slot until it is reaped, so that its id cannot be
// another's while the host may still signal it.
struct Buried {
  pid_t pid;
  int slot;
};
std::mutex buriedLock;
std::vector<Buried>* buried = new std::vector<Buried>;  // never freed: any thread may bury at exit

void Bury(pid_t pid, int slot) {
  std::lock_guard<std::mutex> hold(buriedLock);
  buried->push_back({pid, slot});
}

// Reaps the buried processes that are gone, or waits for all of them.
void ReapBuried(bool wait) {
  std::lock_guard<std::mutex> hold(buriedLock);
  std::erase_if(*buried, [wait](const Buried& dead) {
    pid_t got;
    do {
      got = waitpid(dead.pid, nullptr, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    if (dead.slot >= 0) runningLaunchers[dead.slot].store(0);
    return true;
  });
}

// Kills `pid` and reaps it, with its status, if it is gone within `seconds`;
// one that takes longer is buried with its slot. Kill first, then reap: until
// it is reaped its id cannot be another's.
bool EndChild(pid_t pid, int pidFd, int slot, double seconds, int* status) {
  kill(pid, SIGKILL);
  const double deadline = Now() + seconds;
  for (;;) {
    pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) {
      if (slot >= 0) runningLaunchers[slot].store(0);
      return true;
    }
    const double left = deadline - Now();
    if (left <= 0) break;
    if (pidFd >= 0) {
      struct pollfd watch = {pidFd, POLLIN, 0};
      poll(&watch, 1, static_cast<int>(left * 1000) + 1);
    } else {
      usleep(1000);
    }
  }
  Bury(pid, slot);
  return false;
}

// The PID namespace in which a host thread starts its turns' programs, its
// first process an init launcher, with a mount namespace of its own (its own
// /proc and /dev/shm) and a network namespace with nothing in it. A turn that
// leaves more than the init can end in time costs the namespace: it is killed
// whole and the next turn gets a new one.
struct ThreadNamespace {
  pid_t init = -1;
  UniqueFd control;
  int slot = -1;
  UniqueFd pids, mounts, network;  // its namespaces, for the programs to enter
  UniqueFd root;                   // the init's root, which the programs take
  UniqueFd children;               // the init's list of children, read each turn

  void Close() {
    control.Reset();  // the init ends, and the namespace with it
    if (init > 0) {
      kill(init, SIGKILL);
      Bury(init, slot);
    } else if (slot >= 0) {
      runningLaunchers[slot].store(0);
    }
    init = -1;
    slot = -1;
    pids.Reset();
    mounts.Reset();
    network.Reset();
    root.Reset();
    children.Reset();
  }
  ~ThreadNamespace() { Close(); }
};
thread_local ThreadNamespace threadNamespace;
bool namespaceNetwork = false;  // whether the host may give it a network namespace
// The thread's IPC namespace, which its programs share for as long as each
// turn leaves nothing in it: a new namespace costs a turn some 50 us. One a
// turn left an object in, or that a process of a turn may still be in, is
// given up for a new one before the next turn.
struct ThreadIpc {
  IpcNamespace space;
  bool own = false;  // the thread is in a namespace of its own that holds nothing
};
thread_local ThreadIpc threadIpc;

// Sandboxes between games, kept by the thread that ran them: a new one costs
// milliseconds, an emptied one nothing.
struct IdleSandboxes {
  std::vector<SeatProcess> seats;
  ~IdleSandboxes();
};
thread_local IdleSandboxes idleSandboxes;

// The one path by which the host starts a process: a child that follows
// `plan` with `flags`, with the thread's signals blocked and its slot claimed
// before any signal handler can look, so that a stop, which sends each slot
// its `stopSignal`, never leaves one behind. Returns its pid, -1 with
// `*error` set.
pid_t SpawnClaimed(SpawnPlan& plan, int flags, int* slot, int* error, int stopSignal = SIGKILL) {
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

// A helper process, by SpawnClaimed like every other.
bool StartHelperProcess(const std::vector<std::string>& words, HelperProcess* helper,
                        std::string* error) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  UniqueFd reader(pipeFds[0]), writer(pipeFds[1]);
  UniqueFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull.Valid()) {
    *error = std::strerror(errno);
    return false;
  }
  SpawnPlan plan;
  plan.path = argv[0];
  plan.argv = argv.data();
  plan.envp = environ;
  plan.fds[0] = devNull.Get();
  plan.fds[1] = writer.Get();
  plan.fds[2] = STDERR_FILENO;
  int spawnError = 0;
  const pid_t pid = SpawnClaimed(plan, 0, &helper->slot, &spawnError, SIGTERM);
  if (pid < 0 || plan.execError != 0) {
    *error = std::strerror(pid < 0 ? spawnError : plan.execError);
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      runningLaunchers[helper->slot].store(0);
      helper->slot = -1;
    }
    return false;
  }
  helper->pid = pid;
  helper->output = std::move(reader);
  return true;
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

// A trivial child in the namespaces `flags`: whether the kernel lets the host make them.
bool CanClone(int flags, bool mapUser) {
  SpawnPlan plan;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  plan.path = "/bin/true";
  plan.argv = argv;
  plan.envp = environ;
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  plan.fds[0] = plan.fds[1] = plan.fds[2] = devNull;
  plan.mapUser = mapUser;
  std::snprintf(plan.uidMap, sizeof plan.uidMap, "0 %u 1", geteuid());
  std::snprintf(plan.gidMap, sizeof plan.gidMap, "0 %u 1", getegid());
  int slot = -1, error = 0;
  const pid_t pid = SpawnClaimed(plan, flags, &slot, &error);
  close(devNull);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  runningLaunchers[slot].store(0);
  return DecodeWaitStatus(status).code == 0;
}

std::string NamespaceFile(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/ns/" + name;
}

// Makes the calling thread's namespace, or a new one after the last was killed.
bool EnsureThreadNamespace(std::string* error) {
  ThreadNamespace& space = threadNamespace;
  if (space.init > 0) return true;
  int sockets[2];
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    *error = std::string("cannot start the namespace: ") + std::strerror(errno);
    CloseFd(devNull);
    return false;
  }
  std::string init = "--init";
  char* argv[] = {launcherPath.data(), init.data(), nullptr};
  SpawnPlan plan;
  plan.path = argv[0];
  plan.argv = argv;
  plan.envp = environ;
  plan.fds[0] = plan.fds[1] = plan.fds[2] = devNull;
  plan.fds[3] = sockets[1];
  int spawnError = 0;
  pid_t pid = SpawnClaimed(plan, CLONE_NEWPID | CLONE_NEWNS | (namespaceNetwork ? CLONE_NEWNET : 0),
                           &space.slot, &spawnError);
  close(sockets[1]);
  close(devNull);
  space.control.Reset(sockets[0]);
  space.init = pid;
  std::int32_t ownProc = 0;
  if (pid < 0 || plan.execError != 0 ||
      !AwaitPacket(space.control.Get(), kLauncherReady, 5, &ownProc)) {
    *error = std::string("the namespace's init did not start") +
             (pid < 0 ? std::string(": ") + std::strerror(spawnError) : "");
    space.Close();
    return false;
  }
  space.pids.Reset(open(NamespaceFile(pid, "pid").c_str(), O_RDONLY | O_CLOEXEC));
  // The programs enter the init's mounts, and so its /proc, when it has one.
  if (ownProc == 1) {
    space.mounts.Reset(open(NamespaceFile(pid, "mnt").c_str(), O_RDONLY | O_CLOEXEC));
    const std::string root = "/proc/" + std::to_string(pid) + "/root";
    space.root.Reset(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (namespaceNetwork) {
    space.network.Reset(open(NamespaceFile(pid, "net").c_str(), O_RDONLY | O_CLOEXEC));
  }
  const std::string children =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  space.children.Reset(open(children.c_str(), O_RDONLY | O_CLOEXEC));
  if (!space.pids.Valid() || (namespaceNetwork && !space.network.Valid()) ||
      (space.mounts.Valid() && !space.root.Valid())) {
    *error = std::string("cannot open the namespace: ") + std::strerror(errno);
    space.Close();
    return false;
  }
  return true;
}

// Whether the thread namespace's init has children: processes a turn left.
// Anything a program started that outlived it was handed to the init when it
// exited. True when that cannot be read, so that the init is asked anyway.
// The list is made anew at each read from its start, so the file opened with
// the namespace serves every turn.
bool TurnLeftProcesses() {
  char text[8];
  return !threadNamespace.children.Valid() ||
         pread(threadNamespace.children.Get(), text, sizeof text, 0) != 0;
}

// Ends whatever the turn left in the thread's namespace, within a quarter of
// the margin; an init that does not answer by then is killed, and the
// namespace with it, without waiting for it to go. `anyway`: the program
// was killed, or is still dying, so its children are not the init's yet.
void EndLeftovers(bool anyway) {
  if (!anyway && !TurnLeftProcesses()) return;
  if (!SendPacket(threadNamespace.control.Get(), kLauncherKill, 0) ||
      !AwaitPacket(threadNamespace.control.Get(), kLauncherDone, kTurnMarginSeconds / 4)) {
    threadNamespace.Close();
  }
}

// A turn in the thread's PID namespace: the program is a child of the host,
// whatever it leaves is orphaned to the namespace's init, which kills it.
ChildResult RunInNamespace(const SeatProcess& seat, const std::string& input,
                           const ChildLimits& limits) {
  ChildResult result;
  const double started = Now();
  ReapBuried(false);
  if (!EnsureThreadNamespace(&result.startError)) return result;
  // Where the thread may not have an IPC namespace it can see into, each
  // program gets a new one as it starts.
  if (!threadIpc.own) threadIpc.own = EnterNewIpcNamespace(threadIpc.space);
  TurnPipes pipes(input, limits, result);
  if (!pipes.Open()) return result;
  std::vector<char*> argv;
  for (const std::string& word : seat.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // The programs' environment, and the turn's seed.
  std::vector<char*> environment;
  char seedEntry[40];
  for (const std::string& entry : ProgramEnvironment()) {
    environment.push_back(const_cast<char*>(entry.c_str()));
  }
  if (seat.seeded) {
    SeedEntry(seat.seed, seedEntry);
    environment.push_back(seedEntry);
  }
  environment.push_back(nullptr);
  SpawnPlan plan;
  plan.path = argv[0];
  plan.argv = argv.data();
  plan.envp = environment.data();
  for (int i = 0; i < 3; ++i) plan.fds[i] = pipes.Theirs(i);
  plan.ownGroup = true;
  plan.mountNamespace = threadNamespace.mounts.Get();
  plan.lastCapability = LastCapability();
  plan.root = threadNamespace.root.Get();
  plan.program = seat.program.Get();
  plan.netNamespace = threadNamespace.network.Get();
  plan.folder = hostFolder.c_str();
  plan.confine = true;
  if (asRoot) {
    plan.switchUser = true;
    plan.uid = plan.gid = SeatUserId(seat.user);
    plan.boundingEmpty = EmptyThreadBoundingSet();
  }
  // The thread's next child lands in the namespace, in the thread's IPC
  // namespace or else one of its own; the thread goes back to its own at once, so that it may still
  // start threads and a new namespace.
  int slot = -1, spawnError = 0;
  pid_t pid = -1;
  // The thread's programs inherit its filter, installed once (see syscall_filter.h).
  thread_local int filtered = -1;  // 0 installed, else why not
  if (filtered != 0) {
    filtered = InstallSyscallFilter(programFilter.code.data(),
                                    static_cast<unsigned short>(programFilter.code.size()));
  }
  if (filtered != 0) {
    result.startError =
        std::string("cannot filter the program's system calls: ") + std::strerror(filtered);
    return result;
  }
  if (setns(threadNamespace.pids.Get(), CLONE_NEWPID) != 0) {
    spawnError = errno;
  } else {
    pid = SpawnClaimed(plan, threadIpc.own ? 0 : CLONE_NEWIPC, &slot, &spawnError);
    setns(ownPidNamespace, CLONE_NEWPID);
  }
  pipes.Handed();
  if (pid < 0 || plan.execError != 0) {
    const int why = pid < 0 ? spawnError : plan.execError;
    result.startError = plan.folderFailed
                            ? "cannot start in " + hostFolder + ": " + std::strerror(why)
                            : std::strerror(why);
    if (pid > 0) EndChild(pid, -1, slot, 1, nullptr);
    return result;
  }
  result.started = true;
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const double deadline = started + limits.seconds;
  for (;;) {
    double left = deadline - Now();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    // Without a pid descriptor, look at the child every few milliseconds.
    int wait = pidFd >= 0 ? static_cast<int>(left * 1000) + 1 : 5;
    bool ready[2];
    pipes.Pump({pidFd, -1}, ready, wait);
    const bool ended = ready[0];
    if (result.outputOverflow) break;
    siginfo_t info;
    info.si_pid = 0;
    if (pidFd >= 0
            ? ended
            : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == pid) {
      break;
    }
  }
  int status = SIGKILL;  // as killed, unless it is reaped with a status of its own
  const bool reaped = EndChild(pid, pidFd, slot, kTurnMarginSeconds / 4, &status);
  CloseFd(pidFd);
  EndLeftovers(!reaped || result.timedOut || result.outputOverflow);
  // Every process of the turn is gone now, unless the namespace went with one
  // still dying: the next turn may have the IPC namespace if this one left it
  // as it found it.
  if (threadIpc.own &&
      (!reaped || threadNamespace.init < 0 || !IpcNamespaceEmpty(threadIpc.space))) {
    threadIpc.own = false;
  }
  pipes.Finish();
  DecodeStatus(status, result);
  result.seconds = Now() - started;
  return result;
}

// Reads what a launcher or bubblewrap said on its standard error (a memory
// file), its first line, for the reason it did not start.
std::string FirstLineOf(int file) {
  char text[512] = {};
  ssize_t n = file >= 0 ? pread(file, text, sizeof text - 1, 0) : 0;
  std::string line(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  line = line.substr(0, line.find('\n'));
  return TerminalSafe(line);
}

// Kills every process of a seat's user, wherever it runs and whoever its
// parent is now, before the user goes to another seat: from a child that
// takes the user, for which kill(-1) reaches exactly those.
void SweepUser(uid_t user) {
  pid_t pid = fork();
  if (pid == 0) {
    if (syscall(SYS_setresgid, user, user, user) != 0 ||
        syscall(SYS_setresuid, user, user, user) != 0) {
      _exit(1);
    }
    for (int round = 0; round < 8 && syscall(SYS_kill, -1, SIGKILL) == 0; ++round) {
    }
    _exit(0);
  }
  while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A compiled program's file, open for a seat's user to run by its descriptor
// though a folder above it is root's alone (as /root is); -1 for anything
// else, a script among them, whose interpreter needs its path.
int OpenProgram(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char magic[4] = {};
  if (fd >= 0 && (pread(fd, magic, sizeof magic, 0) != 4 || std::memcmp(magic,
                                                                        "\x7f"
                                                                        "ELF",
                                                                        4) != 0)) {
    CloseFd(fd);
  }
  return fd;
}

// Kills a seat's launcher, and its namespace with it, without waiting for it to go.
void AbandonSeat(SeatProcess& seat) {
  if (seat.pid > 0) {
    seat.control.Reset();
    if (containment == Containment::kSubreaper && !asRoot) {
      // Without a namespace, killing the launcher would hand what it has not
      // killed yet to the machine's init: told to stop by its closed socket,
      // it ends the turn's processes first, and is reaped later.
      Bury(seat.pid, seat.slot);
    } else {
      // A namespace ends with its first process; as root without one, what
      // the launcher leaves is its seat user's, for the host to end.
      EndChild(seat.pid, seat.pidFd.Get(), seat.slot, 0, nullptr);
      if (containment == Containment::kSubreaper && seat.user >= 0) {
        SweepUser(SeatUserId(seat.user));
      }
    }
    seat.slot = -1;
    seat.pid = -1;
  }
  seat.control.Reset();
  seat.pidFd.Reset();
  if (seat.slot >= 0) runningLaunchers[seat.slot].store(0);
  seat.slot = -1;
}

// Starts the seat's launcher, or takes an idle sandbox of the same program.
bool StartLauncher(SeatProcess& seat) {
  if (StopRequested()) {
    seat.startError = "the host is stopping";
    return false;
  }
  if (containment == Containment::kSandbox) {
    // A sandbox that served the same program in an earlier game, its folders emptied.
    std::vector<SeatProcess>& idle = idleSandboxes.seats;
    for (std::size_t i = 0; i < idle.size(); ++i) {
      if (idle[i].argv != seat.argv) continue;
      FreeSeatUser(seat.user);
      seat = std::move(idle[i]);
      idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  std::vector<std::string> words = LauncherCommand(seat);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // What the launcher, or bubblewrap, says goes to a memory file, for the
  // reason when it does not start.
  int sockets[2] = {-1, -1};
  UniqueFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
  UniqueFd said(static_cast<int>(syscall(SYS_memfd_create, "launcher-errors", MFD_CLOEXEC)));
  if (!devNull.Valid() || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    seat.startError = std::string("cannot start the launcher: ") + std::strerror(errno);
    StopSeat(seat);
    return false;
  }
  UniqueFd theirEnd(sockets[1]);
  seat.control.Reset(sockets[0]);
  SpawnPlan plan;
  plan.path = argv[0];
  plan.argv = argv.data();
  // The launcher's environment is its programs' (bubblewrap's own is the
  // host's: it clears it for the sandbox).
  plan.envp = containment == Containment::kSandbox ? environ : ProgramEnvironmentArray();
  plan.fds[0] = plan.fds[1] = devNull.Get();
  plan.fds[2] = said.Valid() ? said.Get() : devNull.Get();
  plan.fds[3] = theirEnd.Get();
  std::vector<UniqueFd> groups;
  if (containment == Containment::kSandbox && seatGroups) {
    for (int group :
         OpenSeatGroup(seat.user, sandboxOptions.memoryBytes, sandboxOptions.processes)) {
      groups.emplace_back(group);
    }
    if (groups.empty()) {
      seat.startError =
          std::string("cannot make the seat's control group: ") + std::strerror(errno);
      StopSeat(seat);
      return false;
    }
    for (std::size_t i = 0; i < groups.size() && i < 2; ++i) plan.groups[i] = groups[i].Get();
  }
  int flags = 0;
  if (containment == Containment::kUserPidNamespace) {
    // The launcher is the first process of a PID namespace of the seat's own,
    // with no network; inside a user namespace whose root is the host's own
    // user (the launcher's powers end there, and its programs have none),
    // unless the host is root, whose launcher needs none to give each program
    // a user of its own.
    flags = CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | (asRoot ? 0 : CLONE_NEWUSER);
    plan.mapUser = !asRoot;
    std::snprintf(plan.uidMap, sizeof plan.uidMap, "0 %u 1", geteuid());
    std::snprintf(plan.gidMap, sizeof plan.gidMap, "0 %u 1", getegid());
  }
  int spawnError = 0;
  // A stop ends a subreaper's turn by SIGTERM, for it to end its programs
  // first (see launcher.h); the first process of a namespace takes them along.
  pid_t pid = SpawnClaimed(plan, flags, &seat.slot, &spawnError,
                           containment == Containment::kSubreaper ? SIGTERM : SIGKILL);
  groups.clear();
  theirEnd.Reset();
  devNull.Reset();
  if (pid < 0) {
    seat.startError = std::string("cannot start the launcher: ") + std::strerror(spawnError);
    StopSeat(seat);
    return false;
  }
  seat.pid = pid;
  seat.pidFd.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  // The launcher says when it is ready; a sandbox takes some milliseconds.
  if (AwaitPacket(seat.control.Get(), kLauncherReady, 10)) return true;
  const std::string why = FirstLineOf(said.Get());
  seat.startError = containment == Containment::kSandbox ? "the sandbox did not start"
                                                         : "the turn launcher did not start";
  if (!why.empty()) seat.startError += ": " + why;
  StopSeat(seat);
  return false;
}

// A turn by the seat's launcher, which it starts first if it is not running.
ChildResult LauncherTurn(SeatProcess& seat, const std::string& input, const ChildLimits& limits) {
  ChildResult result;
  const double started = Now();
  if (seat.pid < 0 && !StartSeat(seat)) {
    result.startError = seat.startError;
    return result;
  }
  TurnPipes pipes(input, limits, result);
  if (!pipes.Open()) return result;
  const int theirs[3] = {pipes.Theirs(0), pipes.Theirs(1), pipes.Theirs(2)};
  const bool sent = SendRun(seat.control.Get(), theirs, seat.seeded, seat.seed);
  pipes.Handed();
  if (!sent) {
    AbandonSeat(seat);
    result.startError = "the turn launcher is gone";
    return result;
  }
  const double deadline = started + limits.seconds;
  double killDeadline = 0;  // once the launcher was told to kill
  bool done = false;
  int status = 0;
  result.started = true;
  while (!done) {
    const double now = Now();
    if (killDeadline == 0 && (now >= deadline || result.outputOverflow)) {
      result.timedOut = !result.outputOverflow;
      SendPacket(seat.control.Get(), kLauncherKill, 0);
      killDeadline = now + kTurnMarginSeconds / 4;
    } else if (killDeadline > 0 && now >= killDeadline) {
      AbandonSeat(seat);  // a launcher that does not answer goes, with all it holds
      break;
    }
    const double until = killDeadline > 0 ? killDeadline : deadline;
    bool ready[2];
    const int wait = static_cast<int>((until - now) * 1000) + 1;
    if (!pipes.Pump({seat.control.Get(), seat.pidFd.Get()}, ready, wait)) {
      break;
    }
    if (ready[0]) {
      LauncherPacket packet;
      int got;
      while ((got = ReceivePacket(seat.control.Get(), &packet, false)) > 0) {
        if (packet.type == kLauncherFailed) {
          result.started = false;
          result.startError = std::strerror(packet.value);
          done = true;
        } else if (packet.type == kLauncherDone) {
          status = packet.value;
          done = true;
        }
      }
      if (got < 0 && !done) {
        // The launcher died under the turn, and everything in it went too.
        AbandonSeat(seat);
        result.signal = SIGKILL;
        break;
      }
    } else if (ready[1]) {
      AbandonSeat(seat);
      result.signal = SIGKILL;
      break;
    }
  }
  pipes.Finish();
  if (result.signal == 0) {
    DecodeStatus(status, result);
  } else {
    result.exitStatus = -1;
    if (result.timedOut) result.signal = 0;
  }
  result.seconds = Now() - started;
  return result;
}

// How a seat's turns are run, chosen once with the containment: in the
// thread's PID namespace, or by a launcher of the seat's own.
class SeatRunner {
 public:
  virtual ~SeatRunner() = default;
  // Readies the seat for turns; false, with seat.startError set, when it cannot.
  virtual bool Start(SeatProcess& seat) = 0;
  // One turn, the seat started first when it needs to be.
  virtual ChildResult Turn(SeatProcess& seat, const std::string& input,
                           const ChildLimits& limits) = 0;
};

class NamespaceRunner final : public SeatRunner {
 public:
  // In the thread's namespace a seat needs nothing between turns but its program.
  bool Start(SeatProcess& seat) override {
    if (asRoot && !seat.program.Valid() && !seat.argv.empty()) {
      seat.program.Reset(OpenProgram(seat.argv[0]));
    }
    return true;
  }
  ChildResult Turn(SeatProcess& seat, const std::string& input,
                   const ChildLimits& limits) override {
    if (!StartSeat(seat)) {
      ChildResult result;
      result.startError = seat.startError;
      return result;
    }
    return RunInNamespace(seat, input, limits);
  }
};

class LauncherRunner final : public SeatRunner {
 public:
  bool Start(SeatProcess& seat) override { return StartLauncher(seat); }
  ChildResult Turn(SeatProcess& seat, const std::string& input,
                   const ChildLimits& limits) override {
    return LauncherTurn(seat, input, limits);
  }
};

NamespaceRunner namespaceRunner;
LauncherRunner launcherRunner;
SeatRunner* runner = &launcherRunner;  // the one for `containment`, set with it

}  // namespace

bool SetUpContainment(const std::string& launcher, const SandboxOptions& sandbox,
                      std::string* error) {
  // What runs beside the host as its user may not read its memory, its
  // descriptors or its environment through /proc, nor trace it.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (access(launcher.c_str(), X_OK) != 0) {
    *error = "cannot run the turn launcher " + launcher + ": " + std::strerror(errno);
    return false;
  }
  if (!BuildSyscallFilter(&programFilter, true, error) || !FilterHolds(error)) return false;
  launcherPath = launcher;
  sandboxOptions = sandbox;
  asRoot = geteuid() == 0;
  if (asRoot && !ClaimSeatUserBlock(error)) return false;
  std::error_code folderError;
  hostFolder = std::filesystem::current_path(folderError).string();
  if (ownPidNamespace < 0) ownPidNamespace = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  // A program that exits without reading its input closes the pipe the host
  // writes it on: an EPIPE for the turn to take, never a signal that ends the
  // host, whichever command runs the turns.
  signal(SIGPIPE, SIG_IGN);
  ignoredSignals = 0;
  for (int sig = 1; sig < NSIG && sig <= 64; ++sig) {
    KernelSigaction now = {};
    if (syscall(SYS_rt_sigaction, sig, nullptr, &now, sizeof now.mask) == 0 &&
        now.handler == SIG_IGN) {
      ignoredSignals |= 1ULL << (sig - 1);
    }
  }
  if (!sandbox.on) {
    // The fallbacks can be asked for, to try them where the best is at hand.
    const char* forced = std::getenv("MORVAK_HOST_CONTAINMENT");
    const std::string weaker = forced ? forced : "";
    const bool userNamespaces = asRoot ? CanClone(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET, false)
                                       : CanClone(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS, true);
    if (weaker == "subreaper") {
      containment = Containment::kSubreaper;
    } else if (weaker == "user-namespace") {
      if (!userNamespaces) {
        *error = "MORVAK_HOST_CONTAINMENT=user-namespace: this machine makes no user namespace";
        return false;
      }
      containment = Containment::kUserPidNamespace;
    } else if (!weaker.empty()) {
      *error = "MORVAK_HOST_CONTAINMENT=" + weaker + ": only subreaper or user-namespace";
      return false;
    } else if (ownPidNamespace >= 0 && CanClone(CLONE_NEWPID | CLONE_NEWNS, false)) {
      containment = Containment::kPidNamespace;
      namespaceNetwork = CanClone(CLONE_NEWPID | CLONE_NEWNET, false);
    } else if (userNamespaces) {
      containment = Containment::kUserPidNamespace;
    } else {
      containment = Containment::kSubreaper;
    }
    runner = containment == Containment::kPidNamespace ? static_cast<SeatRunner*>(&namespaceRunner)
                                                       : &launcherRunner;
    MakeProgramEnvironment(asRoot, false, sandbox.environment);
    return true;
  }
  for (const char* candidate : {"/usr/bin/bwrap", "/usr/local/bin/bwrap"}) {
    if (access(candidate, X_OK) == 0) {
      bwrapPath = candidate;
      break;
    }
  }
  if (bwrapPath.empty()) {
    *error = "--sandbox needs bubblewrap (/usr/bin/bwrap, Debian's bubblewrap)";
    return false;
  }
  containment = Containment::kSandbox;
  runner = &launcherRunner;
  MakeProgramEnvironment(asRoot, true, sandbox.environment);
  seatGroups = SetUpSeatGroups(&seatGroupsAbsent);
  // The whole chain once, on a program that only exits: what fails here would
  // fail every turn.
  SeatProcess probe;
  probe.argv = {"/bin/true"};
  ChildLimits limits;
  limits.seconds = 10;
  ChildResult run = RunTurn(probe, "", limits);
  StopSeat(probe);
  if (!run.started || run.exitStatus != 0) {
    std::string why = !probe.startError.empty() ? probe.startError
                      : !run.startError.empty() ? run.startError
                      : run.errors.empty()      ? "the sandbox could not run a program"
                                                : run.errors.substr(0, run.errors.find('\n'));
    *error = std::string("--sandbox: this machine cannot sandbox (") +
             (asRoot ? "bubblewrap as root" : "bubblewrap needs user namespaces, or root") +
             "): " + why;
    return false;
  }
  return true;
}

Containment CurrentContainment() { return containment; }

namespace {

// Whether the sandbox may show the program's folder: never the host user's
// home, or a folder above it, nor one that holds the host's records (the
// other seat's --stderr, say). False, with `error` saying what to change.
bool SandboxShowsOnlyTheProgram(const std::vector<std::string>& argv, std::string* error) {
  // The machine's folders it shows whole may not hold the records either.
  for (const std::string& records : sandboxOptions.recordFolders) {
    for (const char* system : kSystemFolders) {
      if (Within(records, system)) {
        *error = "--sandbox shows every program " + std::string(system) +
                 ", which holds the host's records (" + records + "): put them elsewhere";
        return false;
      }
    }
  }
  const std::string folder = ProgramFolder(argv);
  if (folder.empty()) return true;
  const auto within = Within;
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    homes.push_back(home);
  if (const passwd* account = getpwuid(getuid());
      account != nullptr && account->pw_dir != nullptr) {
    homes.push_back(account->pw_dir);
  }
  for (const std::string& named : homes) {
    std::error_code ignored;
    const std::string home = std::filesystem::weakly_canonical(named, ignored).string();
    if (!home.empty() && within(home, folder)) {
      *error = "--sandbox shows a program its own folder, and " + folder +
               (home == folder ? " is " : " holds ") +
               "the home folder of the host's user: put the bot in a folder of its own";
      return false;
    }
  }
  for (const std::string& records : sandboxOptions.recordFolders) {
    if (within(records, folder)) {
      *error = "--sandbox shows a program its own folder, and " + folder +
               " holds the host's records (" + records +
               "), which the other seats' programs would see: put the bot in a folder of its "
               "own, or the records elsewhere";
      return false;
    }
  }
  return true;
}

}  // namespace

void TearDownContainment() {
  for (SeatProcess& seat : idleSandboxes.seats) StopSeat(seat);
  idleSandboxes.seats.clear();
  ReapBuried(true);
  TearDownSeatGroups();
  ReleaseSeatUserBlock();
}

std::string SandboxLimitsNote() {
  if (containment != Containment::kSandbox || seatGroups) return "";
  return "--memory and the process limit hold for each process of a seat, not for all of them "
         "together: no control group here (" +
         seatGroupsAbsent + ")";
}

bool SeatCanRun(const std::vector<std::string>& argv, std::string* error) {
  if (containment == Containment::kSandbox && !SandboxShowsOnlyTheProgram(argv, error)) {
    return false;
  }
  if (!asRoot || argv.empty()) return true;
  namespace fs = std::filesystem;
  // What a seat's user needs, by the files' own permission bits for others:
  // the host starts the program in its folder and runs a compiled program by
  // its descriptor, so only a script needs every folder above it open too.
  const auto others = [](const fs::path& path, mode_t bits) {
    struct stat info;
    return stat(path.c_str(), &info) != 0 || (info.st_mode & bits) == bits;
  };
  const auto refuse = [&](const std::string& what, const fs::path& path, const char* chmod) {
    *error = "as root each program runs as a user of its own (uid " +
             std::to_string(SeatUserId(0)) + " or near), which cannot " + what + " " +
             path.string() + ": chmod " + chmod + " it, or run morvak_host as an ordinary user";
    return false;
  };
  if (containment != Containment::kSandbox && !others(hostFolder, S_IXOTH)) {
    return refuse("enter the host's folder", hostFolder, "o+x");
  }
  int program = OpenProgram(argv[0]);
  const bool compiled = program >= 0;
  CloseFd(program);
  if (!others(argv[0], compiled ? S_IXOTH : S_IXOTH | S_IROTH)) {
    return refuse("run", argv[0], "o+rx");
  }
  if (!compiled && containment != Containment::kSandbox) {
    for (fs::path above = fs::path(argv[0]).parent_path(); above.has_relative_path();
         above = above.parent_path()) {
      if (!others(above, S_IXOTH)) return refuse("reach what is below", above, "o+x");
    }
  }
  // A file its words name may be opened by its whole path (python3 makes a
  // script's path whole), so every folder above it must be open too.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const fs::path path = fs::path(hostFolder) / argv[i];
    std::error_code missing;
    if (!fs::exists(path, missing)) continue;
    const bool folder = fs::is_directory(path, missing);
    if (!others(path, folder ? S_IROTH | S_IXOTH : S_IROTH)) {
      return refuse("read", path, folder ? "o+rx" : "o+r");
    }
    for (fs::path above = path.lexically_normal().parent_path(); above.has_relative_path();
         above = above.parent_path()) {
      if (!others(above, S_IXOTH)) return refuse("reach what is below", above, "o+x");
    }
  }
  return true;
}

bool StopRequested() { return stopRequested.load(); }

void RequestStop() {
  stopRequested.store(true);
  for (int i = 0; i < kSlots; ++i) {
    const pid_t pid = runningLaunchers[i].load();
    if (pid > 0) kill(pid, slotSignals[i].load());
  }
}

bool StartSeat(SeatProcess& seat) {
  seat.startError.clear();
  if (asRoot && seat.user < 0 && (seat.user = ClaimSeatUser()) < 0) {
    seat.startError = "too many programs running";
    return false;
  }
  return runner->Start(seat);
}

IdleSandboxes::~IdleSandboxes() {
  for (SeatProcess& seat : seats) StopSeat(seat);
}

void ReleaseSeat(SeatProcess& seat) {
  std::int32_t left = 1;
  if (containment == Containment::kSandbox && seat.pid > 0 && idleSandboxes.seats.size() < 16 &&
      SendPacket(seat.control.Get(), kLauncherEmpty, 0) &&
      AwaitPacket(seat.control.Get(), kLauncherDone, 1, &left) && left == 0) {
    idleSandboxes.seats.push_back(std::move(seat));
    seat = SeatProcess();
    return;
  }
  StopSeat(seat);
}

void StopSeat(SeatProcess& seat) {
  if (seat.pid > 0) {
    // Closing the socket tells the launcher to end; one that does not end at
    // once is killed, and its namespace with it.
    seat.control.Reset();
    struct pollfd watch = {seat.pidFd.Get(), POLLIN, 0};
    if (seat.pidFd.Valid()) poll(&watch, 1, 100);
  }
  AbandonSeat(seat);
  seat.program.Reset();
  if (seat.user >= 0) {
    // Only without a PID namespace can anything of the seat's user be left
    // beyond what ended with its launcher; the uid is this host's alone.
    if (containment == Containment::kSubreaper) SweepUser(SeatUserId(seat.user));
    FreeSeatUser(seat.user);
  }
  seat.user = -1;
}

ChildResult RunTurn(SeatProcess& seat, const std::string& input, const ChildLimits& limits) {
  return runner->Turn(seat, input, limits);
}

ExitStatus DecodeWaitStatus(int status) {
  ExitStatus exit;
  if (WIFEXITED(status)) {
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

bool StartHelper(const std::vector<std::string>& argv, HelperProcess* helper, std::string* error) {
  return StartHelperProcess(argv, helper, error);
}

ExitStatus WaitHelper(HelperProcess& helper) {
  int status = 0;
  while (helper.pid > 0 && waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (helper.slot >= 0) runningLaunchers[helper.slot].store(0);
  helper.pid = -1;
  helper.slot = -1;
  return DecodeWaitStatus(status);
}

void RunContained(const std::function<void()>& play) {
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  std::thread([&] {
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    play();
  }).join();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace morvak::host
