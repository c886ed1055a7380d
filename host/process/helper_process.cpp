/*
 * Starts helper processes, passes on what they write to standard output, and reaps them. A helper
 * goes from StartHelper through repeated ReadHelpers calls, until its pipe closes, to WaitHelper,
 * which reaps it and frees its slot. The HelperProcess the caller keeps carries its pid, slot and
 * pipe end between these calls. Stopping is one process-wide flag, and RunContained keeps stop
 * signals off the calling thread while another does the work.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "host/process/child_process.h"
#include "host/process/spawn.h"

extern char** environ;

namespace morvak::host {

namespace {

std::atomic<bool> stopRequested{false};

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
  // The host's copy of the write end closes when this function returns; were it kept open, the
  // reader would never see end of file after the helper exits.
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
  // A helper (a worker) reads no terminal, and without one the programs it
  // starts need not each let go of it.
  plan.leaveTerminal = true;
  int spawnError = 0;
  const pid_t pid = SpawnClaimed(plan, 0, &helper->slot, &spawnError, SIGTERM);
  if (pid < 0 || plan.execError != 0) {
    *error = std::strerror(pid < 0 ? spawnError : plan.execError);
    // A failed exec still leaves a child to reap, and its slot is freed only after that, while the
    // pid cannot yet be another's.
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      FreeSlot(helper->slot);
      helper->slot = -1;
    }
    return false;
  }
  helper->pid = pid;
  helper->output = std::move(reader);
  return true;
}

}  // namespace

bool StopRequested() { return stopRequested.load(); }

void RequestStop() {
  // Set before the signals go out, so whoever sees a process end from one already finds the flag
  // set.
  stopRequested.store(true);
  SignalEverySlot();
}

// On Linux a status of 256 gives code 1, and a status of 9 gives signal 9.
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

void StopHelper(const HelperProcess& helper) {
  // A pid of 0 or -1 would make kill reach a whole group or more.
  if (helper.pid > 0) kill(helper.pid, SIGTERM);
}

bool ReadHelpers(const std::vector<HelperProcess*>& helpers, int timeoutMs,
                 const std::function<void(HelperProcess& helper, std::string_view bytes)>& got) {
  std::vector<pollfd> fds;
  std::vector<HelperProcess*> owners;
  for (HelperProcess* helper : helpers) {
    if (!helper->output.Valid()) continue;
    fds.push_back({helper->output.Get(), POLLIN, 0});
    owners.push_back(helper);
  }
  if (fds.empty()) return false;
  const int ready = poll(fds.data(), fds.size(), timeoutMs);
  // An interrupted poll counts as a round without output, so the caller gets control back and may
  // call again.
  if (ready < 0) return errno == EINTR;
  for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    HelperProcess& helper = *owners[i];
    char buffer[65536];
    const ssize_t n = read(helper.output.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      helper.output.Reset();
      continue;
    }
    got(helper, std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return true;
}

ExitStatus WaitHelper(HelperProcess& helper) {
  int status = 0;
  while (helper.pid > 0 && waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
  }
  FreeSlot(helper.slot);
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
    // The new thread inherits the blocked mask, so it must unblock these signals to receive them.
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    play();
  }).join();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace morvak::host
