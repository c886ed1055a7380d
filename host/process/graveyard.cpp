#include "host/process/graveyard.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "host/process/spawn.h"

namespace morvak::host {

namespace {

struct Buried {
  pid_t pid;
  int slot;
};
std::mutex buriedLock;
std::vector<Buried>* buried = new std::vector<Buried>;  // never freed: any thread may bury at exit

}  // namespace

void Bury(pid_t pid, int slot) {
  std::lock_guard<std::mutex> hold(buriedLock);
  buried->push_back({pid, slot});
}

void ReapBuried(bool wait) {
  std::lock_guard<std::mutex> hold(buriedLock);
  std::erase_if(*buried, [wait](const Buried& dead) {
    pid_t got;
    do {
      got = waitpid(dead.pid, nullptr, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // Zero comes only with WNOHANG: still dying, so kept. An error such as ECHILD drops the entry,
    // which would otherwise stay for good.
    if (got == 0) return false;
    FreeSlot(dead.slot);
    return true;
  });
}

bool EndChild(pid_t pid, int pidFd, int slot, double seconds, int* status) {
  // A program that exited, the usual end of a turn, is only reaped; one
  // still running is killed first.
  double deadline = 0;
  for (;;) {
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) {
      FreeSlot(slot);
      return true;
    }
    if (deadline == 0) {
      kill(pid, SIGKILL);
      deadline = Now() + seconds;
      continue;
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

}  // namespace morvak::host
