#include "host/launcher.h"

#include <fcntl.h>
#include <poll.h>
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

namespace morvak::host {

namespace {

// Resource limits for the program; 0 leaves one as it is.
struct Limits {
  unsigned long long addressSpace = 0, fileSize = 0, processes = 0, openFiles = 0;
};

bool Send(char type, std::int32_t value) {
  LauncherPacket packet{type, value};
  return send(kLauncherControlFd, &packet, sizeof packet, MSG_NOSIGNAL) ==
         static_cast<ssize_t>(sizeof packet);
}

// Receives one message and up to three descriptors; false at the end of the socket.
bool Receive(LauncherPacket* packet, int fds[3], int* fdCount) {
  struct iovec data = {packet, sizeof *packet};
  alignas(struct cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(kLauncherControlFd, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof *packet)) return false;
  *fdCount = 0;
  for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    int count = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    for (int i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + static_cast<std::size_t>(i) * sizeof(int), sizeof fd);
      if (*fdCount < 3) {
        fds[(*fdCount)++] = fd;
      } else {
        close(fd);
      }
    }
  }
  return true;
}

// The launcher's children, as the kernel lists them.
int Children(pid_t* children, int most) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  int count = 0;
  if (n <= 0) return 0;
  text[n] = '\0';
  for (char* at = text; *at != '\0' && count < most;) {
    char* end = nullptr;
    long pid = std::strtol(at, &end, 10);
    if (end == at) break;
    children[count++] = static_cast<pid_t>(pid);
    at = end;
  }
  return count;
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
  pid_t children[512];
  int count = Children(children, 512);
  for (int i = 0; i < count; ++i) kill(children[i], SIGKILL);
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

// In the vforked child: the turn's descriptors, a session of its own, default
// signals, the limits, then the program. A failed exec leaves its errno in
// `*execError`, which the launcher shares until the child is gone.
[[noreturn]] void StartProgram(const int fds[3], const Limits& limits, char** argv,
                               volatile int* execError) {
  for (int i = 0; i < 3; ++i) {
    if (dup2(fds[i], 100 + i) < 0) _exit(127);
  }
  for (int i = 0; i < 3; ++i) {
    if (dup2(100 + i, i) < 0) _exit(127);
  }
  syscall(SYS_close_range, 3U, ~0U, 0U);
  setsid();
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
  execv(argv[0], argv);
  *execError = errno;
  _exit(127);
}

// Plays one turn: starts the program, waits for it or for the host's kill,
// ends the rest, answers. False when the host is gone.
bool PlayTurn(const int fds[3], const Limits& limits, char** argv) {
  volatile int execError = 0;
  pid_t pid = vfork();
  if (pid == 0) StartProgram(fds, limits, argv, &execError);
  for (int i = 0; i < 3; ++i) close(fds[i]);
  if (pid < 0) return Send(kLauncherFailed, errno);
  if (execError != 0) {
    waitpid(pid, nullptr, 0);
    return Send(kLauncherFailed, execError);
  }
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool hostThere = true;
  for (;;) {
    struct pollfd watch[2] = {{kLauncherControlFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    int ready = poll(watch, pidFd >= 0 ? 2 : 1, pidFd >= 0 ? -1 : 5);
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
      break;
    }
  }
  // Kill first, then reap: the program's id stays taken until it is reaped.
  kill(pid, SIGKILL);
  KillTurn(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ReapAll();
  if (pidFd >= 0) close(pidFd);
  return hostThere && Send(kLauncherDone, status);
}

// In a mount namespace of its own, as the first process of its PID namespace:
// a /proc of that namespace, so that what runs in it sees itself there under
// the ids it has (a leak checker looking up /proc/<its pid> finds itself) and
// sees nothing outside.
bool MountOwnProc() {
  if (getpid() != 1) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

// --init: the first process of a host thread's PID namespace, in which the
// host starts each turn's program itself. It only reaps what is orphaned to it
// and, when the host says so, kills everything else in the namespace.
int RunInit() {
  if (!Send(kLauncherReady, MountOwnProc() ? 1 : 0)) return 1;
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
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // Without a namespace of its own, whatever a turn detaches still ends up below it.
  if (getpid() != 1) prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && std::strcmp(argv[1], "--init") == 0) return getpid() == 1 ? RunInit() : 2;
  Limits limits;
  int at = 1;
  bool mountProc = false;
  if (at < argc && std::strcmp(argv[at], "--mount-proc") == 0) {
    mountProc = true;
    ++at;
  }
  if (at + 4 < argc && std::strcmp(argv[at], "--limits") == 0) {
    if (!ParseLimit(argv[at + 1], &limits.addressSpace) ||
        !ParseLimit(argv[at + 2], &limits.fileSize) ||
        !ParseLimit(argv[at + 3], &limits.processes) ||
        !ParseLimit(argv[at + 4], &limits.openFiles)) {
      return 2;
    }
    at += 5;
  }
  if (at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc) return 2;
  char** program = argv + at + 1;
  // Every program starts with the default signals; the one the launcher ignores
  // is put back in the child.
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGPIPE) sigaction(sig, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (mountProc) MountOwnProc();
  if (!Send(kLauncherReady, getpid())) return 1;
  for (;;) {
    LauncherPacket packet;
    int fds[3], count = 0;
    if (!Receive(&packet, fds, &count)) break;
    if (packet.type != kLauncherRun || count != 3) {
      for (int i = 0; i < count; ++i) close(fds[i]);
      continue;
    }
    if (!PlayTurn(fds, limits, program)) break;
  }
  ReapAll();
  return 0;
}

}  // namespace morvak::host
