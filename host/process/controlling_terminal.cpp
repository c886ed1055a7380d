#include "host/process/controlling_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace morvak::host {

bool LeaveTerminal() {
  const int tty =
      static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty < 0) return true;
  const bool left = syscall(SYS_ioctl, tty, TIOCNOTTY, 0) == 0;
  syscall(SYS_close, tty);
  return left;
}

bool NeverHasTerminal() {
  // 1 never, -1 it may have one; a process that has none and leads no
  // session stays without, so the answer holds for good.
  static std::atomic<int> answer{0};
  if (const int known = answer.load(); known != 0) return known > 0;
  bool never = false;
  if (getsid(0) != getpid()) {
    const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    never = tty < 0 && errno == ENXIO;
    if (tty >= 0) close(tty);
  }
  answer.store(never ? 1 : -1);
  return never;
}

}  // namespace morvak::host
