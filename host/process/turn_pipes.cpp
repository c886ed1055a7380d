#include "host/process/turn_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/process/spawn.h"

namespace morvak::host {

namespace {

// How long after something from the program the host looks for what comes
// next before it sleeps: a program's end follows its last output within tens
// of microseconds, and a launcher's answer its end.
constexpr double kLookSeconds = 100e-6;
// The most a turn spends looking, all its looks together: a program that
// writes a little every so often through its turn has the host sleep
// between its writes once this is spent, not look through the whole turn.
constexpr double kLookBudgetSeconds = 2e-3;

// Reads what `fd` has into `into`, keeping at most `limit` bytes; false at the end.
bool Drain(int fd, std::string& into, std::size_t limit, bool* overflow) {
  char buffer[16384];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  // With a limit of 10 and 8 bytes kept, a read of 5 has room for 2: those are kept, 3 are dropped
  // and overflow is set. Output that exactly fills the limit doesn't set it. Reading goes on past
  // the limit, so a program with too many errors isn't stuck on a full pipe.
  std::size_t room = into.size() < limit ? limit - into.size() : 0;
  into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  if (static_cast<std::size_t>(n) > room && overflow) *overflow = true;
  return true;
}

}  // namespace

bool TurnPipes::Open() {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return Failed();
  toChild_.Reset(in[1]), theirs_[0].Reset(in[0]);
  if (pipe2(out, O_CLOEXEC) != 0) return Failed();
  fromChild_.Reset(out[0]), theirs_[1].Reset(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return Failed();
  errors_.Reset(err[0]), theirs_[2].Reset(err[1]);
  // The input goes into the empty pipe before the program starts: most
  // turns' fits whole, and the program finds it there, with no poll for it.
  fcntl(toChild_.Get(), F_SETFL, O_NONBLOCK);
  Feed();
  return true;
}

void TurnPipes::Handed() {
  for (UniqueFd& fd : theirs_) fd.Reset();
}

void TurnPipes::Feed() {
  ssize_t n = 0;
  if (written_ < input_.size()) {
    n = write(toChild_.Get(), input_.data() + written_, input_.size() - written_);
    if (n > 0) written_ += static_cast<std::size_t>(n);
  }
  // A program that closed its input or exited takes no more: not its fault.
  if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
      (written_ == input_.size() && !limits_.keepInputOpen)) {
    toChild_.Reset();
  }
}

bool TurnPipes::Pump(const int (&watch)[2], bool (&ready)[2], int milliseconds) {
  struct pollfd fds[5];
  int count = 0, inIndex = -1, outIndex = -1, errIndex = -1;
  for (int fd : watch) fds[count++] = {fd, POLLIN, 0};
  if (toChild_.Valid() && written_ < input_.size()) {
    fds[inIndex = count++] = {toChild_.Get(), POLLOUT, 0};
  }
  if (fromChild_.Valid()) fds[outIndex = count++] = {fromChild_.Get(), POLLIN, 0};
  if (errors_.Valid()) fds[errIndex = count++] = {errors_.Get(), POLLIN, 0};
  ready[0] = ready[1] = false;
  int polled = 0;
  // Soon after what the program wrote comes its end, and then the
  // launcher's answer: looking for them a little while, letting anything
  // else that waits for this processor go first, is quicker than a sleep and
  // a wake-up, which on a virtual machine cost tens of microseconds each.
  if (const double lookUntil = std::exchange(lookUntil_, 0); milliseconds > 0 && lookUntil > 0) {
    const double lookFrom = Now();
    double now = lookFrom;
    while (now < lookUntil && (polled = poll(fds, static_cast<nfds_t>(count), 0)) == 0) {
      sched_yield();
      now = Now();
    }
    looked_ += now - lookFrom;
  }
  if (polled == 0) polled = poll(fds, static_cast<nfds_t>(count), std::max(milliseconds, 0));
  if (polled < 0) return errno == EINTR;
  if (polled == 0) return true;
  if (inIndex >= 0 && fds[inIndex].revents) Feed();
  if (outIndex >= 0 && fds[outIndex].revents) ReadOutput();
  if (errIndex >= 0 && fds[errIndex].revents) ReadErrors();
  ready[0] = fds[0].revents != 0;
  ready[1] = fds[1].revents != 0;
  if ((outIndex >= 0 && fds[outIndex].revents) || (errIndex >= 0 && fds[errIndex].revents) ||
      ready[0] || ready[1]) {
    lookUntil_ = Now() + std::min(kLookSeconds, kLookBudgetSeconds - looked_);
  }
  return true;
}

void TurnPipes::Finish() {
  toChild_.Reset();
  // A turn cut short counts for nothing it writes still: what is there is
  // kept, and nothing waited for, so that what it left holding the pipes,
  // still dying, costs no time.
  const bool cut = result_.timedOut || result_.outputOverflow;
  const double deadline = Now() + (cut ? 0 : kTurnMarginSeconds / 2);
  // When cut, the deadline has already passed, and `first` still grants one pass.
  for (bool first = true; (fromChild_.Valid() || errors_.Valid()) && (first || Now() < deadline);
       first = false) {
    struct pollfd fds[2];
    int count = 0, outIndex = -1, errIndex = -1;
    if (fromChild_.Valid()) fds[outIndex = count++] = {fromChild_.Get(), POLLIN, 0};
    if (errors_.Valid()) fds[errIndex = count++] = {errors_.Get(), POLLIN, 0};
    // Clamped because a negative timeout would make poll wait forever; the added 1 keeps a last
    // fraction of a millisecond from becoming a busy loop.
    const int wait = cut ? 0 : std::max(static_cast<int>((deadline - Now()) * 1000) + 1, 0);
    if (poll(fds, static_cast<nfds_t>(count), wait) <= 0) break;
    if (outIndex >= 0 && fds[outIndex].revents) ReadOutput();
    if (errIndex >= 0 && fds[errIndex].revents) ReadErrors();
  }
  fromChild_.Reset();
  errors_.Reset();
}

bool TurnPipes::Failed() {
  result_.startError = std::string("cannot make the turn's pipes: ") + std::strerror(errno);
  return false;
}

void TurnPipes::ReadOutput() {
  if (!Drain(fromChild_.Get(), result_.output, limits_.outputBytes, &result_.outputOverflow)) {
    fromChild_.Reset();
  }
}

void TurnPipes::ReadErrors() {
  if (!Drain(errors_.Get(), result_.errors, limits_.errorBytes, nullptr)) errors_.Reset();
}

void DecodeStatus(int status, ChildResult& result) {
  const ExitStatus exit = DecodeWaitStatus(status);
  result.exitStatus = exit.code;
  result.signal = exit.signal;
  // Needs `timedOut` set beforehand; a turn ended for overflow keeps its decoded status.
  if (result.timedOut) {
    result.exitStatus = -1;
    result.signal = 0;
  }
}

}  // namespace morvak::host
