#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern char** environ;

namespace morvak::host {

namespace {

// The process groups of the children now running, for KillRunningChildren.
constexpr int kGroupSlots = 1024;
std::atomic<pid_t> runningGroups[kGroupSlots];
std::atomic<bool> stopRequested{false};

int ClaimGroupSlot(pid_t group) {
  for (int i = 0; i < kGroupSlots; ++i) {
    pid_t expected = 0;
    if (runningGroups[i].compare_exchange_strong(expected, group)) return i;
  }
  return -1;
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

// The host's ends of the child's three pipes; -1 once closed.
struct Pipes {
  int toChild;
  int fromChild;
  int errorsFromChild;
};

// Waits up to `milliseconds` for the pipes, and for `pidFd` when it is not -1;
// writes what the child will take of `input` and reads what it wrote. Returns
// whether `pidFd` says the child has exited.
bool Pump(Pipes& pipes, const std::string& input, std::size_t& written, int pidFd, int milliseconds,
          const ChildLimits& limits, ChildResult& result) {
  struct pollfd fds[4];
  int count = 0, inIndex = -1, outIndex = -1, errIndex = -1, pidIndex = -1;
  if (pipes.toChild >= 0) fds[inIndex = count++] = {pipes.toChild, POLLOUT, 0};
  if (pipes.fromChild >= 0) fds[outIndex = count++] = {pipes.fromChild, POLLIN, 0};
  if (pipes.errorsFromChild >= 0) fds[errIndex = count++] = {pipes.errorsFromChild, POLLIN, 0};
  if (pidFd >= 0) fds[pidIndex = count++] = {pidFd, POLLIN, 0};
  if (poll(fds, static_cast<nfds_t>(count), milliseconds) <= 0) return false;
  if (inIndex >= 0 && fds[inIndex].revents) {
    ssize_t n = write(pipes.toChild, input.data() + written, input.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    // A child that closed its input or exited takes no more: not its fault.
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
      CloseFd(pipes.toChild);
    }
  }
  if (outIndex >= 0 && fds[outIndex].revents &&
      !Drain(pipes.fromChild, result.output, limits.outputBytes, &result.outputOverflow)) {
    CloseFd(pipes.fromChild);
  }
  if (errIndex >= 0 && fds[errIndex].revents &&
      !Drain(pipes.errorsFromChild, result.errors, limits.errorBytes, nullptr)) {
    CloseFd(pipes.errorsFromChild);
  }
  return pidIndex >= 0 && fds[pidIndex].revents != 0;
}

}  // namespace

bool StopRequested() { return stopRequested.load(); }

void RequestStop() {
  stopRequested.store(true);
  for (auto& slot : runningGroups) {
    pid_t group = slot.load();
    if (group > 0) kill(-group, SIGKILL);
  }
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const ChildLimits& limits) {
  ChildResult result;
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that everything it starts can be killed with it;
  // and the default signal dispositions, whatever the host ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Pipes pipes = {in[1], out[0], err[0]};
  if (spawned != 0) {
    CloseFd(pipes.toChild), CloseFd(pipes.fromChild), CloseFd(pipes.errorsFromChild);
    return result;
  }
  result.started = true;
  int slot = ClaimGroupSlot(pid);
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  fcntl(pipes.toChild, F_SETFL, O_NONBLOCK);

  std::size_t written = 0;
  if (input.empty()) CloseFd(pipes.toChild);
  const double started = Now();
  const double deadline = started + limits.seconds;
  bool exited = false;
  int status = 0;
  // Until the child exits: feed it, drain both of its outputs, watch the clock.
  while (!exited) {
    double left = deadline - Now();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    // Without a pid descriptor, look at the child every few milliseconds.
    int wait = pidFd >= 0 ? static_cast<int>(left * 1000) + 1 : 5;
    bool ended = Pump(pipes, input, written, pidFd, wait, limits, result);
    if (result.outputOverflow) break;
    if (pidFd < 0 || ended) exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  // Whatever it left running goes with it; then what is still in the pipes.
  kill(-pid, SIGKILL);
  if (!exited) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(pipes.toChild);
  const double drainDeadline = Now() + 0.5;
  while ((pipes.fromChild >= 0 || pipes.errorsFromChild >= 0) && Now() < drainDeadline) {
    Pump(pipes, input, written, -1, 50, limits, result);
  }
  CloseFd(pipes.fromChild);
  CloseFd(pipes.errorsFromChild);
  CloseFd(pidFd);
  if (slot >= 0) runningGroups[slot].store(0);

  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (result.timedOut) result.exitStatus = -1;
  result.seconds = Now() - started;
  return result;
}

}  // namespace morvak::host
