#include "host/process/launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/process/controlling_terminal.h"
#include "host/process/ipc_namespace.h"
#include "host/process/syscall_filter.h"
#include "host/process/user_sweep.h"

extern char** environ;

namespace morvak::host {

namespace {

// Resource limits for the program; 0 leaves one as it is.
struct Limits {
  unsigned long long addressSpace = 0, fileSize = 0, processes = 0, openFiles = 0;
};

// Where the program's file is kept open, for a seat's user to run by its
// descriptor though a folder above it is root's alone.
constexpr int kProgramFd = 199;

// How each turn's program is started, beyond the limits.
struct Start {
  bool newIpc = false;                // an IPC namespace of its own
  bool switchUser = false;            // as `uid`/`gid`, without capabilities
  bool byDescriptor = false;          // from kProgramFd
  bool mayHaveTerminal = true;        // the launcher may have a terminal to let go of
  unsigned long lastCapability = 63;  // the kernel's highest capability number
  uid_t uid = 0;
  gid_t gid = 0;
};

// With --new-ipc, the IPC namespace the launcher holds for its programs, which
// they share for as long as each turn leaves it empty; a turn that leaves an
// object in it costs the next turn a new one.
IpcNamespace ipcSpace;

// What every program starts under, built once (see syscall_filter.h).
SyscallFilter programFilter;

// Without a namespace of its own the launcher ends its turn itself when told
// to stop (SIGTERM, from the host or at its host's death): killed outright,
// it would leave what the turn started to the machine's init.
volatile sig_atomic_t stopped = 0;
void OnStop(int) { stopped = 1; }

// Waits until the host says something or the launcher is told to stop; false for a stop.
bool AwaitHost() {
  for (;;) {
    struct pollfd watch = {kLauncherControlFd, POLLIN, 0};
    if (stopped) return false;
    if (poll(&watch, 1, -1) >= 0 || errno != EINTR) return !stopped;
  }
}
bool ipcOwn = false;  // the launcher is in a namespace of its own that holds nothing

bool Send(char type, std::int32_t value) { return SendPacket(kLauncherControlFd, type, value); }

// Receives one message and up to three descriptors; false at the end of the socket.
bool Receive(LauncherPacket* packet, int fds[3], int* fdCount) {
  return ReceivePacket(kLauncherControlFd, packet, true, fds, fdCount) > 0;
}

// Kills the launcher's children, as the kernel lists them, all of them: a
// turn may have left thousands.
void KillChildren() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static char text[1 << 16];
  std::size_t kept = 0;
  for (;;) {
    ssize_t n = read(fd, text + kept, sizeof text - 1 - kept);
    if (n <= 0) break;
    kept += static_cast<std::size_t>(n);
    text[kept] = '\0';
    // Every whole number read so far; a part of one waits for the next read.
    char* at = text;
    for (char* end = nullptr;; at = end) {
      long pid = std::strtol(at, &end, 10);
      if (end == at || *end == '\0') break;
      kill(static_cast<pid_t>(pid), SIGKILL);
    }
    kept = static_cast<std::size_t>(text + kept - at);
    std::memmove(text, at, kept);
  }
  close(fd);
  text[kept] = '\0';
  if (long pid = std::strtol(text, nullptr, 10); pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
}

// Whether the launcher has a child, as the kernel lists them; true when that
// cannot be read. The list is made anew at each read from its start.
bool HasChildren() {
  static const int list = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  char text[8];
  return list < 0 || pread(list, text, sizeof text, 0) != 0;
}

// Ends everything the turn started, `program` included, without reaping it.
// As the first process of its namespace the launcher reaches every other
// process in it, whatever group or session they made. Without a namespace it
// is their subreaper: whatever detached from the program is still below it.
void KillTurn(pid_t program) {
  if (getpid() == 1) {
    kill(-1, SIGKILL);
    return;
  }
  if (program > 0) kill(-program, SIGKILL);
  KillChildren();
}

// Kills and reaps until the launcher has no child left: a process that was
// forking as the kill went out leaves a new child to kill.
void ReapAll() {
  for (int round = 0; round < 10000; ++round) {
    KillTurn(0);
    bool reaped = false;
    pid_t child;
    while ((child = waitpid(-1, nullptr, WNOHANG)) > 0) reaped = true;
    if (child < 0 && errno == ECHILD) return;
    if (!reaped) usleep(200);
  }
}

// In the vforked child: the turn's descriptors, a group of its own, default
// signals, the limits, then the program. A failed exec leaves its errno in
// `*execError`, which the launcher shares until the child is gone.
[[noreturn]] void StartProgram(const int fds[3], const Limits& limits, const Start& start,
                               char** argv, char** envp, volatile int* execError) {
  // Straight to 0 to 2 when none of the three is there already (they came
  // in a message, above the launcher's own 0 to 2), else by way of 100 to 102.
  const bool above = fds[0] > 2 && fds[1] > 2 && fds[2] > 2;
  for (int i = 0; i < 3 && !above; ++i) {
    if (dup2(fds[i], 100 + i) < 0) _exit(127);
  }
  for (int i = 0; i < 3; ++i) {
    if (dup2(above ? fds[i] : 100 + i, i) < 0) _exit(127);
  }
  syscall(SYS_close_range, 3U, kProgramFd - 1U, 0U);
  syscall(SYS_close_range, kProgramFd + 1U, ~0U, 0U);
  // A process group of its own and no controlling terminal, what a session of
  // its own gives but for the session's id, without the scheduler group the
  // kernel makes for every new session.
  setpgid(0, 0);
  if (start.mayHaveTerminal && !LeaveTerminal()) _exit(127);
  signal(SIGPIPE, SIG_DFL);  // the launcher's only change; it reset the rest at start
  const auto limit = [](int resource, unsigned long long value) {
    if (value == 0) return;
    struct rlimit bound = {value, value};
    setrlimit(resource, &bound);
  };
  limit(RLIMIT_AS, limits.addressSpace);
  limit(RLIMIT_FSIZE, limits.fileSize);
  limit(RLIMIT_NPROC, limits.processes);
  limit(RLIMIT_NOFILE, limits.openFiles);
  limit(RLIMIT_CORE, 1);  // no core files in the working folder
  // Not even an IPC object of an earlier turn: where the launcher may not
  // make the namespace the turn goes on without it.
  if (start.newIpc && !ipcOwn) unshare(CLONE_NEWIPC);
  // No way back to root's powers: no capability in the bounding set (the
  // launcher emptied its own, which the child inherits), no set-user-id
  // program that could give one, then the seat's own user, or, as root of the
  // seat's user namespace, no capability and no root's rule that would give
  // them back at the next exec. Raw system calls: the child shares the
  // launcher's memory.
  syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL);
  if (start.switchUser) {
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, start.gid) != 0 ||
        syscall(SYS_setuid, start.uid) != 0) {
      *execError = errno;
      _exit(127);
    }
  } else if (getuid() == 0) {
    syscall(
        SYS_prctl, PR_SET_SECUREBITS,
        static_cast<unsigned long>(SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                   SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED),
        0UL, 0UL, 0UL);
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct none[2] = {};
    syscall(SYS_capset, &header, none);
  }
  if (start.byDescriptor) {
    syscall(SYS_execveat, kProgramFd, "", argv, envp, AT_EMPTY_PATH);
  } else {
    execve(argv[0], argv, envp);
  }
  *execError = errno;
  _exit(127);
}

// The programs' environment, the launcher's own but for the seed, with room
// for a turn's seed entry at the end; made once.
std::vector<char*> turnEnvironment;
std::size_t seedSlot = 0;  // where the seed's entry goes, or the end

void MakeTurnEnvironment() {
  const std::size_t nameLength = std::strlen(kSeedVariable);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kSeedVariable, nameLength) == 0 && (*entry)[nameLength] == '=') {
      continue;
    }
    turnEnvironment.push_back(*entry);
  }
  seedSlot = turnEnvironment.size();
  turnEnvironment.resize(seedSlot + 2, nullptr);
}

// What the child below leaves the launcher: whether it took a turn.
struct Waited {
  bool tookTurn = false;
};

// In a child vforked while the launcher waits for its host, before the host
// asks: it waits for the host's next message, and for a turn takes it and
// starts its program, so that the launcher's own start of a process is not
// part of the turn. Any other message it leaves on the socket for the
// launcher, and exits. Everything it writes of the launcher's memory (the
// seed's entry, `waited`, `execError`) the launcher reads only once it
// exec'd or exited.
[[noreturn]] void AwaitTurn(const Limits& limits, const Start& start, char** argv,
                            volatile Waited* waited, volatile int* execError) {
  for (;;) {
    LauncherPacket peek;
    const ssize_t n = recv(kLauncherControlFd, &peek, sizeof peek, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof peek) || peek.type != kLauncherRun) _exit(0);
    LauncherPacket run;
    int fds[3], count = 0;
    if (ReceivePacket(kLauncherControlFd, &run, true, fds, &count) <= 0 || count != 3) {
      for (int i = 0; i < count; ++i) close(fds[i]);
      continue;
    }
    // The turn's seed, or none: an earlier turn's is never left behind.
    static char entry[40];
    turnEnvironment[seedSlot] = nullptr;
    if (run.seeded) {
      SeedEntry(run.seed, entry);
      turnEnvironment[seedSlot] = entry;
    }
    waited->tookTurn = true;
    StartProgram(fds, limits, start, argv, turnEnvironment.data(), execError);
  }
}

// Plays the next turn, or leaves the next message to the launcher: starts the
// program as the host asks, waits for it or for the host's kill, ends the
// rest, answers. False when the host is gone; `*tookTurn` whether a turn was
// played.
bool PlayTurn(const Limits& limits, const Start& start, char** argv, bool* tookTurn) {
  volatile int execError = 0;
  volatile Waited waited;
  pid_t pid = vfork();
  if (pid == 0) AwaitTurn(limits, start, argv, &waited, &execError);
  *tookTurn = waited.tookTurn;
  if (pid < 0) {
    // Without the child the launcher waits itself, and fails the turn with
    // the error.
    const int forkError = errno;
    if (!AwaitHost()) return false;
    LauncherPacket packet;
    int fds[3], count = 0;
    if (!Receive(&packet, fds, &count)) return false;
    for (int i = 0; i < count; ++i) close(fds[i]);
    *tookTurn = packet.type == kLauncherRun;
    return !*tookTurn || Send(kLauncherFailed, forkError);
  }
  if (!waited.tookTurn || execError != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!waited.tookTurn) return true;
    return Send(kLauncherFailed, execError);
  }
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool hostThere = true, exited = false;
  for (;;) {
    struct pollfd watch[2] = {{kLauncherControlFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    // A stop that came while the launcher waited for its child is seen before
    // the wait.
    int ready = stopped ? 0 : poll(watch, pidFd >= 0 ? 2 : 1, pidFd >= 0 ? -1 : 5);
    if (stopped) {
      hostThere = false;
      break;
    }
    if (ready < 0 && errno != EINTR) break;
    if (watch[0].revents != 0) {
      LauncherPacket packet;
      int extra[3], count = 0;
      hostThere = Receive(&packet, extra, &count);
      for (int i = 0; i < count; ++i) close(extra[i]);
      if (!hostThere || packet.type == kLauncherKill) break;
    }
    siginfo_t info;
    info.si_pid = 0;
    if (pidFd >= 0
            ? watch[1].revents != 0
            : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == pid) {
      exited = true;
      break;
    }
  }
  int status = 0;
  // A program that exited handed whatever it left to the launcher, the first
  // process of its namespace or their subreaper, before its exit showed: once
  // it is reaped, a launcher without a child has nothing of the turn left.
  // Sweeping walks every process of the machine (twice in a namespace, and
  // reads the list of children in a subreaper). Once reaped, its id may be
  // another's: it is neither signalled nor waited for again.
  const bool reaped = exited;
  if (reaped) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!reaped || HasChildren()) {
    // Kill first, then reap: the program's id stays taken until it is reaped.
    if (!reaped) kill(pid, SIGKILL);
    KillTurn(reaped ? 0 : pid);
    while (!reaped && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ReapAll();
  }
  if (start.switchUser && getpid() != 1) {
    // As root without a namespace, whatever the turn started is the seat
    // user's, wherever it went: the ones no longer below the launcher too.
    SweepUser(start.uid, start.gid);
    if (HasChildren()) ReapAll();
  }
  const bool answered = hostThere && Send(kLauncherDone, status);
  if (pidFd >= 0) close(pidFd);  // after the answer, which the host waits for
  // Everything the turn started is gone: the next turn may have the namespace
  // if this one left it as it found it.
  if (start.newIpc && (!ipcOwn || !IpcNamespaceEmpty(ipcSpace))) {
    ipcOwn = EnterNewIpcNamespace(ipcSpace);
  }
  return answered;
}

// In a mount namespace of its own, as the first process of its PID namespace:
// a /proc of that namespace, so that what runs in it sees itself there under
// the ids it has (a leak checker looking up /proc/<its pid> finds itself) and
// sees nothing outside.
bool MountOwnProc() {
  if (getpid() != 1) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return false;
  // The kernel's list of keys names every key of the reader's user, the host
  // user's own as an ordinary user: an empty file in its place.
  for (const char* list : {"/proc/keys", "/proc/key-users"}) {
    mount("/dev/null", list, nullptr, MS_BIND, nullptr);
  }
  return true;
}

// Removes what nftw finds, folders after their contents; errors are ignored,
// as a folder still holding a mount point cannot go.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW* at) {
  if (at->level > 0) remove(path);
  return 0;
}

// The sandbox's own folders: made the seat user's, and emptied between games.
constexpr const char* kSandboxFolders[] = {kSandboxHome, "/tmp", "/dev/shm"};

// Whether all of them are empty after: a folder too deep or closed to the
// launcher stays, and then the sandbox is not kept for another game.
bool EmptySandboxFolders() {
  bool empty = true;
  for (const char* folder : kSandboxFolders) {
    // Physical, and within the folder's own file system: never into a
    // program's folder bound inside it.
    nftw(folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    if (DIR* listing = opendir(folder)) {
      while (dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
          empty = false;
        }
      }
      closedir(listing);
    }
  }
  return empty;
}

// --init: the first process of a host thread's PID namespace, in which the
// host starts each turn's program itself. It only reaps what is orphaned to it
// and, when the host says so, kills everything else in the namespace.
int RunInit() {
  const bool ownProc = MountOwnProc();
  // A /dev/shm of the namespace's own, of bounded size: the machine's is
  // shared with everything else that runs on it.
  if (ownProc) {
    mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=1777");
  }
  if (!Send(kLauncherReady, ownProc ? 1 : 0)) return 1;
  for (;;) {
    LauncherPacket packet;
    int fds[3], count = 0;
    if (!Receive(&packet, fds, &count)) break;
    for (int i = 0; i < count; ++i) close(fds[i]);
    if (packet.type != kLauncherKill) continue;
    ReapAll();
    if (!Send(kLauncherDone, 0)) break;
  }
  ReapAll();
  return 0;
}

bool ParseLimit(const char* text, unsigned long long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int RunLauncher(int argc, char** argv) {
  // Nothing in the namespace may trace it or read its memory.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The first process of a namespace takes everything in it along; a
  // subreaper must end its turn first.
  const bool subreaper = getpid() != 1;
  if (subreaper) {
    struct sigaction stop = {};
    stop.sa_handler = OnStop;  // no SA_RESTART: a wait ends, and sees it
    sigaction(SIGTERM, &stop, nullptr);
  }
  prctl(PR_SET_PDEATHSIG, subreaper ? SIGTERM : SIGKILL, 0, 0, 0);
  // Without a namespace of its own, whatever a turn detaches still ends up below it.
  if (getpid() != 1) prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && std::strcmp(argv[1], "--init") == 0) return getpid() == 1 ? RunInit() : 2;
  Limits limits;
  Start start;
  bool mountProc = false, sandbox = false;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    const char* flag = argv[at];
    if (std::strcmp(flag, "--mount-proc") == 0) {
      mountProc = true;
    } else if (std::strcmp(flag, "--new-ipc") == 0) {
      start.newIpc = true;
    } else if (std::strcmp(flag, "--sandbox") == 0) {
      sandbox = true;
    } else if (std::strcmp(flag, "--user") == 0 && at + 2 < argc) {
      unsigned long long uid = 0, gid = 0;
      if (!ParseLimit(argv[at + 1], &uid) || !ParseLimit(argv[at + 2], &gid)) return 2;
      start.switchUser = true;
      start.uid = static_cast<uid_t>(uid);
      start.gid = static_cast<gid_t>(gid);
      at += 2;
    } else if (std::strcmp(flag, "--limits") == 0 && at + 4 < argc) {
      if (!ParseLimit(argv[at + 1], &limits.addressSpace) ||
          !ParseLimit(argv[at + 2], &limits.fileSize) ||
          !ParseLimit(argv[at + 3], &limits.processes) ||
          !ParseLimit(argv[at + 4], &limits.openFiles)) {
        return 2;
      }
      at += 4;
    } else {
      return 2;
    }
  }
  if (at >= argc || at + 1 >= argc) return 2;
  char** program = argv + at + 1;
  if (std::string why; !BuildSyscallFilter(&programFilter, &why)) {
    std::fprintf(stderr, "morvak_launcher: %s\n", why.c_str());
    return 1;
  }
  if (std::FILE* file = std::fopen("/proc/sys/kernel/cap_last_cap", "r")) {
    if (std::fscanf(file, "%lu", &start.lastCapability) != 1 || start.lastCapability > 63) {
      start.lastCapability = 63;
    }
    std::fclose(file);
  }
  // Once for every program it starts, which inherits both sets empty: the
  // launcher's own powers are in its effective set, which stays.
  for (unsigned long capability = 0; capability <= start.lastCapability; ++capability) {
    prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  // A compiled program is kept open while the launcher is still root; a
  // script's interpreter needs its path.
  if (start.switchUser) {
    int fd = open(program[0], O_RDONLY | O_CLOEXEC);
    char magic[4] = {};
    if (fd >= 0 && pread(fd, magic, sizeof magic, 0) == 4 &&
        std::memcmp(magic,
                    "\x7f"
                    "ELF",
                    4) == 0 &&
        dup3(fd, kProgramFd, O_CLOEXEC) == kProgramFd) {
      start.byDescriptor = true;
    }
    if (fd >= 0) close(fd);
  }
  // Every program starts with the default signals; the one the launcher ignores
  // is put back in the child.
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGPIPE && !(subreaper && sig == SIGTERM)) sigaction(sig, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The host started it without a terminal; one that leads no session can
  // never get one, and neither can its programs, which then need not each
  // let go of it (a sandbox's bubblewrap gives it a session of its own).
  start.mayHaveTerminal = !NeverHasTerminal();
  if (mountProc) MountOwnProc();
  if (sandbox && start.switchUser) {
    for (const char* folder : kSandboxFolders) {
      if (chown(folder, start.uid, start.gid) != 0) return 1;
    }
  }
  if (start.newIpc) ipcOwn = EnterNewIpcNamespace(ipcSpace);
  // Every program shares a session keyring of the launcher's own, empty, in
  // which the filter lets none of them put anything (one a program would cost
  // an ordinary user's key quota a keyring a turn); and inherits the filter,
  // installed here once (see syscall_filter.h).
  JoinOwnSessionKeyring();
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  if (const int refused = InstallSyscallFilter(
          programFilter.code.data(), static_cast<unsigned short>(programFilter.code.size()));
      refused != 0) {
    std::fprintf(stderr, "morvak_launcher: cannot filter the programs' system calls: %s\n",
                 std::strerror(refused));
    return 1;
  }
  if (!Send(kLauncherReady, getpid())) return 1;
  MakeTurnEnvironment();
  for (;;) {
    bool tookTurn = false;
    if (!PlayTurn(limits, start, program, &tookTurn)) break;
    if (tookTurn) continue;
    LauncherPacket packet;
    int fds[3], count = 0;
    if (!AwaitHost() || !Receive(&packet, fds, &count)) break;
    if (packet.type == kLauncherEmpty && sandbox) {
      if (!Send(kLauncherDone, EmptySandboxFolders() ? 0 : 1)) break;
      continue;
    }
    // Anything else, a turn's kill that came as its program ended say, is
    // passed over.
    for (int i = 0; i < count; ++i) close(fds[i]);
  }
  ReapAll();
  return 0;
}

}  // namespace morvak::host
