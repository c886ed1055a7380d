#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "turn/os_io.h"

namespace morvak {

bool OsInputOpen() { return fcntl(STDIN_FILENO, F_GETFL) != -1; }

long OsReadInput(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // A pipe whose writer has gone is simply the end of the input.
    if (errno == EPIPE) return 0;
    return -errno;
  }
}

namespace {
mode_t outputMode = 0;  // the file type OsOutputOpen found
}  // namespace

bool OsOutputOpen() {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) return false;
  outputMode = info.st_mode;
  return true;
}

// Only a character device can be a terminal: a pipe or a file is told apart
// without another call.
bool OsOutputIsConsole() { return S_ISCHR(outputMode) && isatty(STDOUT_FILENO) == 1; }

long OsWriteOutput(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void OsWriteError(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void OsIgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void OsModuleName(char* name, std::size_t capacity) {
  if (capacity == 0) return;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  // Without /proc the name the process was started under is the best there is.
  if (*base == '\0') base = program_invocation_short_name;
  std::size_t length = std::min(std::strlen(base), capacity - 1);
  std::memcpy(name, base, length);
  name[length] = '\0';
}

std::uint64_t OsSeedEntropy() {
  struct timespec now;
#if defined(__linux__) && defined(SYS_clock_gettime)
  // Straight to the kernel: the vDSO's clock is quicker for a program that
  // reads it often, but one read would first fault in its two pages.
  if (syscall(SYS_clock_gettime, CLOCK_REALTIME, &now) != 0) clock_gettime(CLOCK_REALTIME, &now);
#else
  clock_gettime(CLOCK_REALTIME, &now);
#endif
  std::uint64_t nanos = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                        static_cast<std::uint64_t>(now.tv_nsec);
  // The process id separates runs that read the same clock tick.
  return nanos ^ (static_cast<std::uint64_t>(getpid()) << 40);
}

void OsExit(int status) { _exit(status); }

}  // namespace morvak
