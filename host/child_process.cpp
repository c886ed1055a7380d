#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/launcher.h"

extern char** environ;

namespace morvak::host {

namespace {

// The launchers now running, for RequestStop: a pid, -1 for a slot being
// filled, 0 for a free one.
constexpr int kSlots = 1024;
std::atomic<pid_t> runningLaunchers[kSlots];
std::atomic<bool> stopRequested{false};

// Set once by SetUpContainment, before any thread starts a turn.
Containment containment = Containment::kSubreaper;
std::string launcherPath;
std::string bwrapPath;
SandboxOptions sandboxOptions;
std::string sandboxRoot;  // holds the sandboxes' working folders
std::atomic<unsigned> folderCount{0};

// Each sandboxed seat runs as a user of its own: this base plus its slot. No
// such user exists on the machine, so it owns nothing but its working folder.
constexpr uid_t kSeatUserBase = 190000;

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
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
  bool newSession = false;
  int execError = 0;        // set by the child when the exec failed
  int mountNamespace = -1;  // a mount namespace to enter first, or -1
  bool mapUser = false;
  char uidMap[64] = {}, gidMap[64] = {};
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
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
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);
  if (plan.mapUser && (!WriteProcFile("/proc/self/setgroups", "deny") ||
                       !WriteProcFile("/proc/self/uid_map", plan.uidMap) ||
                       !WriteProcFile("/proc/self/gid_map", plan.gidMap))) {
    _exit(126);
  }
  if (plan.mountNamespace >= 0 && setns(plan.mountNamespace, CLONE_NEWNS) != 0) _exit(126);
  if (plan.switchUser &&
      (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, plan.gid) != 0 ||
       syscall(SYS_setuid, plan.uid) != 0)) {
    _exit(126);
  }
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
  syscall(SYS_close_range, static_cast<unsigned>(used), ~0U, 0U);
  if (plan.newSession) syscall(SYS_setsid);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path, plan.argv, plan.envp);
  const_cast<SpawnPlan&>(plan).execError = errno;  // the host reads it: the memory is shared
  _exit(127);
}

// Clones a child with `flags` that follows `plan`; the calling thread waits
// until it has exec'd or failed. Returns its pid, or -1 with errno set.
pid_t Spawn(SpawnPlan& plan, int flags) {
  static constexpr std::size_t kStack = 64 * 1024;
  alignas(64) static thread_local char stack[kStack];
  return clone(SpawnChild, stack + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD | flags, &plan);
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
  std::snprintf(plan.uidMap, sizeof plan.uidMap, "%u %u 1", geteuid(), geteuid());
  std::snprintf(plan.gidMap, sizeof plan.gidMap, "%u %u 1", getegid(), getegid());
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = Spawn(plan, flags);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(devNull);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Receives one message from the launcher without waiting; 0 when there is
// none yet, -1 when the launcher is gone.
int ReceivePacket(int control, LauncherPacket* packet) {
  ssize_t n = recv(control, packet, sizeof *packet, MSG_DONTWAIT);
  if (n == static_cast<ssize_t>(sizeof *packet)) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  return -1;
}

bool SendPacket(int control, char type, const int* fds, int count) {
  LauncherPacket packet{type, 0};
  struct iovec data = {&packet, sizeof packet};
  alignas(struct cmsghdr) char buffer[CMSG_SPACE(3 * sizeof(int))] = {};
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (count > 0) {
    message.msg_control = buffer;
    message.msg_controllen = CMSG_SPACE(static_cast<std::size_t>(count) * sizeof(int));
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(static_cast<std::size_t>(count) * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds, static_cast<std::size_t>(count) * sizeof(int));
  }
  return sendmsg(control, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof packet);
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

// Makes every folder below `folder` the host's to remove, then removes it all.
void RemoveFolder(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  chmod(folder.c_str(), 0700);
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(folder, error);
}

// The words that start the seat's launcher, and the launcher's command line.
std::vector<std::string> LauncherCommand(const SeatProcess& seat) {
  std::vector<std::string> words;
  if (containment == Containment::kSandbox) {
    // Everything read-only but the seat's two folders; /tmp stays the host's
    // (read-only), so that programs kept there are still there.
    const std::string home = seat.workFolder + "/home";
    const std::string temporary = seat.workFolder + "/tmp";
    words = {bwrapPath,
             "--unshare-all",
             "--die-with-parent",
             "--as-pid-1",
             "--new-session",
             "--ro-bind",
             "/",
             "/",
             "--dev",
             "/dev",
             "--proc",
             "/proc"};
    for (const std::string& folder : {home, temporary}) {
      words.insert(words.end(), {"--bind", folder, folder});
    }
    words.insert(words.end(), {"--chdir",
                               home,
                               "--hostname",
                               "morvak",
                               "--clearenv",
                               "--setenv",
                               "PATH",
                               "/usr/local/bin:/usr/bin:/bin",
                               "--setenv",
                               "HOME",
                               home,
                               "--setenv",
                               "TMPDIR",
                               temporary,
                               "--setenv",
                               "LANG",
                               "C.UTF-8",
                               "--",
                               launcherPath,
                               "--limits",
                               std::to_string(sandboxOptions.memoryBytes),
                               std::to_string(sandboxOptions.fileBytes),
                               std::to_string(sandboxOptions.processes),
                               std::to_string(sandboxOptions.openFiles)});
  } else if (containment == Containment::kUserPidNamespace) {
    words = {launcherPath, "--mount-proc"};
  } else {
    words = {launcherPath};
  }
  words.push_back("--");
  words.insert(words.end(), seat.argv.begin(), seat.argv.end());
  return words;
}

// After the turn: everything it started is gone, so the pipes end at once,
// unless a descriptor was handed to a process outside; that gets the margin,
// no more. Closes both.
void DrainRest(int& fromChild, int& errorsFromChild, const ChildLimits& limits,
               ChildResult& result) {
  const double drainDeadline = Now() + kTurnMarginSeconds / 2;
  while ((fromChild >= 0 || errorsFromChild >= 0) && Now() < drainDeadline) {
    struct pollfd fds[2];
    int count = 0, outIndex = -1, errIndex = -1;
    if (fromChild >= 0) fds[outIndex = count++] = {fromChild, POLLIN, 0};
    if (errorsFromChild >= 0) fds[errIndex = count++] = {errorsFromChild, POLLIN, 0};
    int wait = static_cast<int>((drainDeadline - Now()) * 1000) + 1;
    if (poll(fds, static_cast<nfds_t>(count), wait) <= 0) break;
    if (outIndex >= 0 && fds[outIndex].revents &&
        !Drain(fromChild, result.output, limits.outputBytes, &result.outputOverflow)) {
      CloseFd(fromChild);
    }
    if (errIndex >= 0 && fds[errIndex].revents &&
        !Drain(errorsFromChild, result.errors, limits.errorBytes, nullptr)) {
      CloseFd(errorsFromChild);
    }
  }
  CloseFd(fromChild);
  CloseFd(errorsFromChild);
}

// Feeds the program and reads both of its outputs for up to `milliseconds`,
// watching the descriptors `watch` too (-1 for none): `ready[i]` says whether
// watch[i] became readable. False when poll itself failed.
bool PumpPipes(int& toChild, int& fromChild, int& errorsFromChild, const std::string& input,
               std::size_t& written, const int (&watch)[2], bool (&ready)[2], int milliseconds,
               const ChildLimits& limits, ChildResult& result) {
  struct pollfd fds[5];
  int count = 0, inIndex = -1, outIndex = -1, errIndex = -1;
  for (int fd : watch) fds[count++] = {fd, POLLIN, 0};
  if (toChild >= 0 && written < input.size()) fds[inIndex = count++] = {toChild, POLLOUT, 0};
  if (fromChild >= 0) fds[outIndex = count++] = {fromChild, POLLIN, 0};
  if (errorsFromChild >= 0) fds[errIndex = count++] = {errorsFromChild, POLLIN, 0};
  ready[0] = ready[1] = false;
  const int polled = poll(fds, static_cast<nfds_t>(count), std::max(milliseconds, 0));
  if (polled < 0) return errno == EINTR;
  if (polled == 0) return true;
  if (inIndex >= 0 && fds[inIndex].revents) {
    ssize_t n = write(toChild, input.data() + written, input.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    // A program that closed its input or exited takes no more: not its fault.
    if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
        (written == input.size() && !limits.keepInputOpen)) {
      CloseFd(toChild);
    }
  }
  if (outIndex >= 0 && fds[outIndex].revents &&
      !Drain(fromChild, result.output, limits.outputBytes, &result.outputOverflow)) {
    CloseFd(fromChild);
  }
  if (errIndex >= 0 && fds[errIndex].revents &&
      !Drain(errorsFromChild, result.errors, limits.errorBytes, nullptr)) {
    CloseFd(errorsFromChild);
  }
  ready[0] = fds[0].revents != 0;
  ready[1] = fds[1].revents != 0;
  return true;
}

// Waits up to `seconds` for one message from a launcher; false on none.
bool AwaitPacket(int control, char type, double seconds) {
  const double deadline = Now() + seconds;
  for (;;) {
    LauncherPacket packet;
    int got = ReceivePacket(control, &packet);
    if (got > 0 && packet.type == type) return true;
    if (got < 0) return false;
    double left = deadline - Now();
    if (left <= 0) return false;
    struct pollfd watch = {control, POLLIN, 0};
    poll(&watch, 1, static_cast<int>(left * 1000) + 1);
  }
}

// Waits up to 5 s for a launcher's first message.
bool AwaitReady(int control, LauncherPacket* ready) {
  const double deadline = Now() + 5;
  for (;;) {
    int got = ReceivePacket(control, ready);
    if (got > 0) return ready->type == kLauncherReady;
    if (got < 0 || Now() > deadline) return false;
    struct pollfd watch = {control, POLLIN, 0};
    poll(&watch, 1, 100);
  }
}

// The PID namespace in which a host thread starts its turns' programs: the
// thread's children land in it, its first process an init launcher.
struct ThreadNamespace {
  pid_t init = -1;
  int control = -1;
  int slot = -1;
  int mounts = -1;  // the init's mount namespace, with the namespace's own /proc

  void Close() {
    if (init > 0) {
      CloseFd(control);  // the init ends, and the namespace with it
      kill(init, SIGKILL);
      if (slot >= 0) runningLaunchers[slot].store(0);
      while (waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
      }
    } else if (slot >= 0) {
      runningLaunchers[slot].store(0);
    }
    init = -1;
    slot = -1;
    CloseFd(control);
    CloseFd(mounts);
  }
  ~ThreadNamespace() { Close(); }
};
thread_local ThreadNamespace threadNamespace;

// Sandboxes between games, kept by the thread that ran them: a new one costs
// milliseconds, an emptied one nothing.
struct IdleSandboxes {
  std::vector<SeatProcess> seats;
  ~IdleSandboxes();
};
thread_local IdleSandboxes idleSandboxes;

// Removes everything in `folder`, keeping the folder.
void EmptyFolder(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
      RemoveFolder(entry.path().string());
    } else {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

// Makes the calling thread's namespace, or a new one after its init died.
// A thread in a namespace of its own may start no threads: the one-shot
// RunChild gets a thread of its own for that.
bool EnsureThreadNamespace(std::string* error) {
  ThreadNamespace& space = threadNamespace;
  if (space.init > 0) return true;
  if (unshare(CLONE_NEWPID) != 0) {
    *error = std::string("no PID namespace: ") + std::strerror(errno);
    return false;
  }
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
  space.slot = ClaimSlot();
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = space.slot < 0 ? -1 : Spawn(plan, CLONE_NEWNS);
  if (pid > 0) {
    runningLaunchers[space.slot].store(pid);
    if (StopRequested()) kill(pid, SIGKILL);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(sockets[1]);
  close(devNull);
  space.control = sockets[0];
  space.init = pid;
  LauncherPacket ready{};
  if (pid < 0 || plan.execError != 0 || !AwaitReady(space.control, &ready)) {
    *error = "the namespace's init did not start";
    space.Close();
    return false;
  }
  // The programs enter the init's mounts, and so its /proc, when it has one.
  if (ready.value == 1) {
    std::string path = "/proc/" + std::to_string(pid) + "/ns/mnt";
    space.mounts = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  return true;
}

// Whether the thread namespace's init has children: processes a turn left.
// Anything a program started that outlived it was handed to the init when it
// exited. True when that cannot be read, so that the init is asked anyway.
bool TurnLeftProcesses() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", threadNamespace.init,
                threadNamespace.init);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[8];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  return n != 0;
}

// Ends whatever the turn left in the thread's namespace, within half the
// margin; an init that does not answer is killed, and the namespace with it.
void EndLeftovers() {
  if (!TurnLeftProcesses()) return;
  if (!SendPacket(threadNamespace.control, kLauncherKill, nullptr, 0) ||
      !AwaitPacket(threadNamespace.control, kLauncherDone, kTurnMarginSeconds / 2)) {
    threadNamespace.Close();
  }
}

// A turn in the thread's PID namespace: the program is a child of the host,
// whatever it leaves is orphaned to the namespace's init, which kills it.
ChildResult RunInNamespace(const std::vector<std::string>& command, const std::string& input,
                           const ChildLimits& limits) {
  ChildResult result;
  const double started = Now();
  if (!EnsureThreadNamespace(&result.startError)) return result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return result;
  }
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  SpawnPlan plan;
  plan.path = argv[0];
  plan.argv = argv.data();
  plan.envp = environ;
  plan.fds[0] = in[0];
  plan.fds[1] = out[1];
  plan.fds[2] = err[1];
  plan.newSession = true;
  plan.mountNamespace = threadNamespace.mounts;
  const int flags = 0;
  const int slot = ClaimSlot();
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = slot < 0 ? -1 : Spawn(plan, flags);
  int spawnError = slot < 0 ? EAGAIN : errno;
  if (pid > 0) {
    runningLaunchers[slot].store(pid);
    if (StopRequested()) kill(pid, SIGKILL);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(in[0]), close(out[1]), close(err[1]);
  int toChild = in[1], fromChild = out[0], errorsFromChild = err[0];
  if (pid < 0 || plan.execError != 0) {
    result.startError = std::strerror(pid < 0 ? spawnError : plan.execError);
    if (pid > 0) {
      runningLaunchers[slot].store(0);
      waitpid(pid, nullptr, 0);
    } else if (slot >= 0) {
      runningLaunchers[slot].store(0);
    }
    CloseFd(toChild), CloseFd(fromChild), CloseFd(errorsFromChild);
    return result;
  }
  result.started = true;
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  fcntl(toChild, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (input.empty() && !limits.keepInputOpen) CloseFd(toChild);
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
    PumpPipes(toChild, fromChild, errorsFromChild, input, written, {pidFd, -1}, ready, wait, limits,
              result);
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
  // Kill first, then reap: until it is reaped its id cannot be another's.
  kill(pid, SIGKILL);
  runningLaunchers[slot].store(0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  CloseFd(pidFd);
  EndLeftovers();
  CloseFd(toChild);
  DrainRest(fromChild, errorsFromChild, limits, result);
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (result.timedOut) {
    result.exitStatus = -1;
    result.signal = 0;
  }
  result.seconds = Now() - started;
  return result;
}

}  // namespace

bool SetUpContainment(const std::string& launcher, const SandboxOptions& sandbox,
                      std::string* error) {
  if (access(launcher.c_str(), X_OK) != 0) {
    *error = "cannot run the turn launcher " + launcher + ": " + std::strerror(errno);
    return false;
  }
  launcherPath = launcher;
  sandboxOptions = sandbox;
  if (!sandbox.on) {
    // The fallbacks can be asked for, to try them where the best is at hand.
    const char* forced = std::getenv("MORVAK_HOST_CONTAINMENT");
    const std::string weaker = forced ? forced : "";
    if (weaker == "subreaper") {
      containment = Containment::kSubreaper;
    } else if (weaker == "user-namespace" &&
               CanClone(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS, true)) {
      containment = Containment::kUserPidNamespace;
    } else if (!weaker.empty()) {
      *error =
          "MORVAK_HOST_CONTAINMENT=" + weaker + ": not subreaper or user-namespace, or not here";
      return false;
    } else if (CanClone(CLONE_NEWPID, false)) {
      containment = Containment::kPidNamespace;
    } else if (CanClone(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS, true)) {
      containment = Containment::kUserPidNamespace;
    } else {
      containment = Containment::kSubreaper;
    }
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
  char root[] = "/tmp/morvak-sandbox-XXXXXX";
  if (mkdtemp(root) == nullptr || chmod(root, 0711) != 0) {
    *error = std::string("--sandbox: cannot make its working folders: ") + std::strerror(errno);
    return false;
  }
  sandboxRoot = root;
  containment = Containment::kSandbox;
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
    *error = "--sandbox: this machine cannot sandbox (it needs user namespaces, or root): " + why;
    TearDownContainment();
    return false;
  }
  return true;
}

Containment CurrentContainment() { return containment; }

void TearDownContainment() {
  RemoveFolder(sandboxRoot);
  sandboxRoot.clear();
}

bool StopRequested() { return stopRequested.load(); }

void RequestStop() {
  stopRequested.store(true);
  for (auto& slot : runningLaunchers) {
    pid_t pid = slot.load();
    if (pid > 0) kill(pid, SIGKILL);
  }
}

bool StartSeat(SeatProcess& seat) {
  seat.startError.clear();
  // In the thread's namespace a seat needs nothing between turns.
  if (containment == Containment::kPidNamespace) return true;
  if (StopRequested()) {
    seat.startError = "the host is stopping";
    return false;
  }
  seat.slot = ClaimSlot();
  if (seat.slot < 0) {
    seat.startError = "too many programs running";
    return false;
  }
  const bool root = geteuid() == 0;
  SpawnPlan plan;
  if (containment == Containment::kSandbox) {
    // A sandbox that served the same program in an earlier game, its folders emptied.
    std::vector<SeatProcess>& idle = idleSandboxes.seats;
    for (std::size_t i = 0; i < idle.size(); ++i) {
      if (idle[i].argv != seat.argv) continue;
      runningLaunchers[seat.slot].store(0);
      seat = std::move(idle[i]);
      idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    seat.workFolder = sandboxRoot + "/seat" + std::to_string(folderCount++);
    const uid_t user = kSeatUserBase +
                       static_cast<uid_t>(sandboxOptions.userBlock) * static_cast<uid_t>(kSlots) +
                       static_cast<uid_t>(seat.slot);
    bool made = mkdir(seat.workFolder.c_str(), 0700) == 0;
    for (const char* inside : {"/home", "/tmp"}) {
      made = made && mkdir((seat.workFolder + inside).c_str(), 0700) == 0 &&
             (!root || chown((seat.workFolder + inside).c_str(), user, user) == 0);
    }
    if (!made || (root && chown(seat.workFolder.c_str(), user, user) != 0)) {
      seat.startError = std::string("cannot make a working folder: ") + std::strerror(errno);
      runningLaunchers[seat.slot].store(0);
      seat.slot = -1;
      return false;
    }
    plan.switchUser = root;
    plan.uid = user;
    plan.gid = user;
  }
  std::vector<std::string> words = LauncherCommand(seat);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int sockets[2];
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    seat.startError = std::string("cannot start the launcher: ") + std::strerror(errno);
    CloseFd(devNull);
    StopSeat(seat);
    return false;
  }
  plan.path = argv[0];
  plan.argv = argv.data();
  plan.envp = environ;
  plan.fds[0] = plan.fds[1] = plan.fds[2] = devNull;
  plan.fds[3] = sockets[1];
  int flags = 0;
  if (containment == Containment::kUserPidNamespace) {
    // The launcher is the first process of a PID namespace inside a user
    // namespace of the host's own user.
    flags = CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS;
    plan.mapUser = true;
    std::snprintf(plan.uidMap, sizeof plan.uidMap, "%u %u 1", geteuid(), geteuid());
    std::snprintf(plan.gidMap, sizeof plan.gidMap, "%u %u 1", getegid(), getegid());
  }
  // No signal handler may run in this thread between the clone and the
  // claim of the slot; one on another thread finds the slot, or the flag.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = Spawn(plan, flags);
  int spawnError = errno;
  if (pid > 0) {
    runningLaunchers[seat.slot].store(pid);
    if (StopRequested()) kill(pid, SIGKILL);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(sockets[1]);
  close(devNull);
  seat.control = sockets[0];
  if (pid < 0) {
    seat.startError = std::string("cannot start the launcher: ") + std::strerror(spawnError);
    StopSeat(seat);
    return false;
  }
  seat.pid = pid;
  seat.pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  // The launcher says when it is ready; a sandbox takes some milliseconds.
  const double deadline = Now() + 10;
  for (;;) {
    LauncherPacket packet;
    int got = ReceivePacket(seat.control, &packet);
    if (got > 0 && packet.type == kLauncherReady) return true;
    if (got < 0 || Now() > deadline) break;
    struct pollfd watch = {seat.control, POLLIN, 0};
    poll(&watch, 1, 100);
  }
  seat.startError = containment == Containment::kSandbox ? "the sandbox did not start"
                                                         : "the turn launcher did not start";
  StopSeat(seat);
  return false;
}

IdleSandboxes::~IdleSandboxes() {
  for (SeatProcess& seat : seats) StopSeat(seat);
}

void ReleaseSeat(SeatProcess& seat) {
  if (containment == Containment::kSandbox && seat.pid > 0 && idleSandboxes.seats.size() < 16) {
    EmptyFolder(seat.workFolder + "/home");
    EmptyFolder(seat.workFolder + "/tmp");
    idleSandboxes.seats.push_back(std::move(seat));
    seat = SeatProcess();
    return;
  }
  StopSeat(seat);
}

void StopSeat(SeatProcess& seat) {
  if (seat.pid > 0) {
    // Closing the socket tells the launcher to end; a launcher that does not
    // end at once is killed, and its namespace with it.
    CloseFd(seat.control);
    struct pollfd watch = {seat.pidFd, POLLIN, 0};
    if (seat.pidFd < 0 || poll(&watch, 1, 100) <= 0) kill(seat.pid, SIGKILL);
    // Kill first, then reap: until it is reaped, its id cannot be another's.
    runningLaunchers[seat.slot].store(0);
    seat.slot = -1;
    while (waitpid(seat.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    seat.pid = -1;
  }
  if (seat.slot >= 0) runningLaunchers[seat.slot].store(0);
  seat.slot = -1;
  CloseFd(seat.control);
  CloseFd(seat.pidFd);
  RemoveFolder(seat.workFolder);
  seat.workFolder.clear();
}

ChildResult RunTurn(SeatProcess& seat, const std::string& input, const ChildLimits& limits) {
  if (containment == Containment::kPidNamespace) return RunInNamespace(seat.argv, input, limits);
  ChildResult result;
  const double started = Now();
  if (seat.pid < 0 && !StartSeat(seat)) {
    result.startError = seat.startError;
    return result;
  }
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return result;
  }
  const int theirs[3] = {in[0], out[1], err[1]};
  bool sent = SendPacket(seat.control, kLauncherRun, theirs, 3);
  close(in[0]), close(out[1]), close(err[1]);
  int toChild = in[1], fromChild = out[0], errorsFromChild = err[0];
  fcntl(toChild, F_SETFL, O_NONBLOCK);
  if (!sent) {
    CloseFd(toChild), CloseFd(fromChild), CloseFd(errorsFromChild);
    StopSeat(seat);
    result.startError = "the turn launcher is gone";
    return result;
  }
  std::size_t written = 0;
  if (input.empty() && !limits.keepInputOpen) CloseFd(toChild);
  const double deadline = started + limits.seconds;
  double killDeadline = 0;  // once the launcher was told to kill
  bool done = false;
  int status = 0;
  result.started = true;
  while (!done) {
    const double now = Now();
    if (killDeadline == 0 && (now >= deadline || result.outputOverflow)) {
      result.timedOut = !result.outputOverflow;
      SendPacket(seat.control, kLauncherKill, nullptr, 0);
      killDeadline = now + kTurnMarginSeconds / 2;
    } else if (killDeadline > 0 && now >= killDeadline) {
      StopSeat(seat);  // a launcher that does not answer goes, with all it holds
      break;
    }
    const double until = killDeadline > 0 ? killDeadline : deadline;
    bool ready[2];
    const int wait = static_cast<int>((until - now) * 1000) + 1;
    if (!PumpPipes(toChild, fromChild, errorsFromChild, input, written, {seat.control, seat.pidFd},
                   ready, wait, limits, result)) {
      break;
    }
    if (ready[0]) {
      LauncherPacket packet;
      int got;
      while ((got = ReceivePacket(seat.control, &packet)) > 0) {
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
        StopSeat(seat);
        result.signal = SIGKILL;
        break;
      }
    } else if (ready[1]) {
      StopSeat(seat);
      result.signal = SIGKILL;
      break;
    }
  }
  CloseFd(toChild);
  DrainRest(fromChild, errorsFromChild, limits, result);
  if (result.signal == 0 && WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (result.signal == 0 && WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (result.timedOut || result.signal != 0) result.exitStatus = -1;
  if (result.timedOut) result.signal = 0;
  result.seconds = Now() - started;
  return result;
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const ChildLimits& limits) {
  ChildResult result;
  // On a thread of its own: a thread that made a PID namespace can start no thread.
  std::thread([&] {
    SeatProcess seat;
    seat.argv = argv;
    result = RunTurn(seat, input, limits);
    StopSeat(seat);
  }).join();
  return result;
}

}  // namespace morvak::host
