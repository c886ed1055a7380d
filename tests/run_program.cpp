/*
 * Starts a child with posix_spawn, its descriptors 0, 1 and 2 wired as the options ask, and serves
 * all its pipes from one poll loop on the calling thread. The loop ends when both output streams
 * have closed or the time limit passes; the child is then reaped and its exit status or signal
 * recorded. A separate scan of /proc looks for processes by command line, repeating until none is
 * left or its own limit is reached.
 */
#include "tests/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "tests/test_support.h"

extern char** environ;

namespace morvak::testing {

namespace {

// Monotonic seconds, so a change of the system's date cannot move a deadline.
double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Check(int result, const char* what) {
  if (result != 0) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

RunResult RunProgram(const std::string& program, const RunOptions& options) {
  // The player may exit before reading all of its input.
  signal(SIGPIPE, SIG_IGN);

  // An end that is -1 does not exist or is already closed. The loop and closeFd test for this, so
  // modes without a pipe need no further branches.
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int errPipe[2];
  // Close-on-exec keeps the host's ends out of the child; the copies that dup2 makes on 0, 1 and 2
  // do not carry the flag. A child holding the write end of its own input would wait forever for
  // its end.
  Check(pipe2(errPipe, O_CLOEXEC), "pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (options.inputMode) {
    case InputMode::kPipe:
      Check(pipe2(inPipe, O_CLOEXEC), "pipe2");
      posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
      break;
    case InputMode::kClosed:
      posix_spawn_file_actions_addclose(&actions, 0);
      break;
    case InputMode::kDirectory:
      posix_spawn_file_actions_addopen(&actions, 0, "/", O_RDONLY, 0);
      break;
  }
  switch (options.outputMode) {
    case OutputMode::kPipe:
    case OutputMode::kReaderGone:
      Check(pipe2(outPipe, O_CLOEXEC), "pipe2");
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
      break;
    case OutputMode::kClosed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case OutputMode::kDevFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  pid_t pid;
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : options.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // posix_spawn returns the error number itself, so the result is tested rather than errno.
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);

  auto closeFd = [](int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  };
  // The child has its own copies by now. If the host kept these write ends open, its reads would
  // not report the end of output and the loop would run to the limit.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (options.outputMode == OutputMode::kReaderGone) closeFd(outPipe[0]);
  // A blocking write of a long input could stall here while the child stalls on a full output
  // pipe; non-blocking writes send what fits and go back to reading.
  if (inPipe[1] >= 0) fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

  RunResult result;
  std::size_t written = 0;
  // Empty input gives the loop nothing to write, so the close that follows the last byte has to
  // happen here.
  if (inPipe[1] >= 0 && options.input.empty() && !options.keepInputOpen) closeFd(inPipe[1]);
  const double started = Now();
  const double deadline = started + options.timeoutSeconds;
  bool stopped = false;
  while (outPipe[0] >= 0 || errPipe[0] >= 0) {
    const bool watching = options.stopWhen && !stopped;
    if (watching && options.stopWhen()) {
      kill(pid, options.stopSignal);
      stopped = true;
    }
    double left = deadline - Now();
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd fds[3];
    int count = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    // Each index remembers the slot its descriptor got in this pass; -1 means it is not being
    // watched.
    if (outPipe[0] >= 0) fds[outIndex = count++] = {outPipe[0], POLLIN, 0};
    if (errPipe[0] >= 0) fds[errIndex = count++] = {errPipe[0], POLLIN, 0};
    if (inPipe[1] >= 0 && written < options.input.size()) {
      fds[inIndex = count++] = {inPipe[1], POLLOUT, 0};
    }
    // Adding 1 rounds up: with 0.0004 s left the wait is 1 ms, not a busy 0. While stopWhen is
    // pending, 0.5 s left gives min(10, 501) = 10 ms, so the question is soon asked again.
    const int wait = watching ? std::min(10, static_cast<int>(left * 1000) + 1)
                              : static_cast<int>(left * 1000) + 1;
    int ready = poll(fds, static_cast<nfds_t>(count), wait);
    if (ready < 0 && errno == EINTR) continue;
    char buffer[65536];
    auto drain = [&](int index, int& fd, std::string& into) {
      // Hang-up and error flags count too, since the read that follows is what reports the end and
      // closes the descriptor. One read per pass is enough: poll reports any remaining bytes
      // again.
      if (index < 0 || fds[index].revents == 0) return;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeFd(fd);
      }
    };
    drain(outIndex, outPipe[0], result.output);
    drain(errIndex, errPipe[0], result.errors);
    if (inIndex >= 0 && fds[inIndex].revents != 0) {
      ssize_t n = write(inPipe[1], options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        written = options.input.size();  // the reader is gone
      }
      if (written == options.input.size() && !options.keepInputOpen) closeFd(inPipe[1]);
    }
  }
  // After a timeout some ends are still open; for those already closed this does nothing.
  closeFd(inPipe[1]);
  closeFd(outPipe[0]);
  closeFd(errPipe[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A run killed at the limit lands in the second branch: status stays -1, signal is SIGKILL and
  // timedOut is set.
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::vector<int> MarkedProcesses(const std::string& marker) {
  std::vector<int> found;
  // Processes being killed go when the machine gets to it, which under load
  // takes longer than any fixed wait: this waits for the last to go.
  for (const double deadline = Now() + kMarkedProcessesSeconds;;) {
    found.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string command = ReadFile(entry.path() / "cmdline");
      // Arguments in cmdline are separated by zero bytes; as spaces, a marker such as "a b" can
      // match across two arguments.
      std::replace(command.begin(), command.end(), '\0', ' ');
      if (command.find(marker) == std::string::npos) continue;
      std::string stat = ReadFile(entry.path() / "stat");
      // The state letter stands two places after the parenthesis closing the command name. The
      // name may contain one itself, so the last is taken: "42 (a) b) Z" gives Z.
      std::size_t paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' ||
          stat[paren + 2] == 'X') {
        continue;
      }
      found.push_back(std::stoi(name));
    }
    // Tested after a full scan, so the list returned is from the latest pass.
    if (found.empty() || Now() > deadline) break;
    usleep(20000);
  }
  return found;
}

}  // namespace morvak::testing
