/*
 * Replaces whole files in one step and also appends to files in place. OpenRecord creates a
 * temporary file, AppendRecord fills it, and CommitRecord renames it over the target, while
 * DropRecord gives it up; WriteRecord runs that sequence in one call. An empty tempPath marks a
 * file written in place, as OpenStream leaves it, and commit and drop then only close it. A
 * RecordFile has no destructor that closes it, so each opened one must end in CommitRecord or
 * DropRecord.
 */
#include "host/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace morvak::host {

namespace {

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A suffix no other record of this process or any other is using.
std::string TemporarySuffix() {
  static std::atomic<unsigned> counter{0};
  auto clock =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(clock % 1000000007ULL);
}

}  // namespace

bool OpenRecord(const std::string& path, RecordFile* file, std::string* error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = path + TemporarySuffix();
    // O_EXCL fails on whatever already has the name, a link included, so the descriptor is of a
    // file made here. Only EEXIST leads to another suffix; other errors end the attempt at once.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *file = {fd, path, temp};
      return true;
    }
    if (errno != EEXIST) {
      *error = SystemError("cannot write " + path);
      return false;
    }
  }
  *error = "cannot write " + path + ": no free temporary name";
  return false;
}

bool AppendRecord(RecordFile& file, std::string_view text, std::string* error) {
  while (!text.empty()) {
    ssize_t n = write(file.fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = SystemError("cannot write " + file.path);
      return false;
    }
    // A write may take only part of the text: of 10 bytes with 4 written, the loop goes on with
    // the last 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool CommitRecord(RecordFile& file, std::string* error) {
  bool ok = close(file.fd) == 0;
  file.fd = -1;
  if (!ok) *error = SystemError("cannot write " + file.path);
  // rename replaces whatever stands at the path, a planted link or FIFO
  // included, and never writes through it. A stream is written in place.
  if (ok && !file.tempPath.empty() && rename(file.tempPath.c_str(), file.path.c_str()) != 0) {
    *error = SystemError("cannot write " + file.path);
    ok = false;
  }
  // After a failed close or rename the target keeps its earlier content, and only the temporary
  // file is removed.
  if (!ok && !file.tempPath.empty()) unlink(file.tempPath.c_str());
  return ok;
}

void DropRecord(RecordFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (!file.tempPath.empty()) unlink(file.tempPath.c_str());
}

bool WriteRecord(const std::string& path, std::string_view text, std::string* error) {
  RecordFile file;
  if (!OpenRecord(path, &file, error)) return false;
  if (!AppendRecord(file, text, error)) {
    DropRecord(file);
    return false;
  }
  return CommitRecord(file, error);
}

bool OpenStream(const std::string& path, long long keep, RecordFile* file, std::string* error) {
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = SystemError("cannot write " + path);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "cannot write " + path + ": not a regular file";
    close(fd);
    return false;
  }
  // O_NONBLOCK served only to keep the open from hanging on a FIFO; setting the flags to O_APPEND
  // alone clears it. Cutting waits until the file is known to be regular: keep = 0 empties it,
  // keep = -1 leaves it whole.
  if (fcntl(fd, F_SETFL, O_APPEND) != 0 || (keep >= 0 && ftruncate(fd, keep) != 0)) {
    *error = SystemError("cannot write " + path);
    close(fd);
    return false;
  }
  *file = {fd, path, ""};
  return true;
}

bool AppendToFile(const std::string& path, std::string_view text, std::string* error) {
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = SystemError("cannot write " + path);
    return false;
  }
  struct stat info;
  RecordFile file{fd, path, ""};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!ok) {
    *error = "cannot write " + path + ": not a regular file";
  } else {
    ok = AppendRecord(file, text, error);
  }
  close(fd);
  return ok;
}

bool RecordPathUsable(const std::string& path, std::string* why) {
  if (path.empty() || path.back() == '/') {
    *why = "not a file name";
    return false;
  }
  struct stat info;
  std::string folder = FolderOf(path);
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *why = "no folder " + folder;
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *why = SystemError("folder " + folder);
    return false;
  }
  // lstat looks at the entry itself, so a link to a folder passes: rename would replace the link.
  // A path with nothing there passes too.
  if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *why = "a folder";
    return false;
  }
  return true;
}

}  // namespace morvak::host
