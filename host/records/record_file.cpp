/*
 * Writes the host's files, reaching records through open folder descriptors so that a folder
 * swapped later does not redirect them. HoldRecordFolder adds to a mutex-guarded list and must run
 * before the records that rely on it are opened. OpenRecord, OpenAppend and MakeRecordFolder find
 * their folder through OpenFolderOf, which consults that list. A record passes through OpenRecord,
 * AppendRecord and CommitRecord, which renames it into place; DropRecord, also run by the
 * destructor and move assignment, discards one left uncommitted. OpenStream and OpenAppend leave
 * tempPath empty, so their files are written in place and commit only closes them.
 */
#include "host/records/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace morvak::host {

namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A suffix no other record of this process or any other is using.
std::string TemporarySuffix() {
  static std::atomic<unsigned> counter{0};
  auto clock =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(clock % 1000000007ULL);
}

// A path's folders, "" first for an absolute path; "." and empty parts dropped.
std::vector<std::string> Parts(const std::string& path) {
  // "/out//games/./7" gives "", "out", "games", "7", while "out/games" gives "out", "games", so an
  // absolute and a relative spelling of one folder do not match.
  std::vector<std::string> parts;
  if (path.starts_with('/')) parts.push_back("");
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = end + 1;
  }
  return parts;
}

// A folder opened without following a link in its place. O_PATH, so that a
// folder the host may write but not list still serves.
int OpenFolderAt(int at, const std::string& name) {
  int fd = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))) {
    close(fd);
    // Set after close, which may change errno; a successful fstat would have left no error for the
    // caller to report.
    errno = ENOTDIR;
    return -1;
  }
  return fd;
}

struct HeldFolder {
  std::vector<std::string> parts;
  int fd = -1;
};

std::mutex heldMutex;
// Guarded by heldMutex. Entries are only ever added, so their descriptors stay open as long as the
// process runs.
std::vector<HeldFolder> held;

// The folder `path` goes in, opened: below the held folder that holds it,
// each folder on the way opened without following a link, or else the folder
// as named. -1, with errno set, when it cannot be opened.
int OpenFolderOf(const std::string& path) {
  const std::vector<std::string> parts = Parts(FolderOf(path));
  std::size_t depth = 0;
  int fd = -1;
  {
    std::lock_guard lock(heldMutex);
    const HeldFolder* best = nullptr;
    // The longest matching prefix wins: with /out and /out/games held, a record in /out/games/7
    // starts at /out/games and opens only "7" below it. The match is on path text, so the spelling
    // of a path matters.
    for (const HeldFolder& folder : held) {
      if (folder.parts.size() <= parts.size() &&
          std::equal(folder.parts.begin(), folder.parts.end(), parts.begin()) &&
          (best == nullptr || folder.parts.size() > best->parts.size())) {
        best = &folder;
      }
    }
    // Not a record folder of a game (a page `view` writes, say): as named.
    if (best == nullptr) return open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    depth = best->parts.size();
    // A duplicate, since the loop below closes each descriptor it steps from and the held one must
    // stay open.
    fd = fcntl(best->fd, F_DUPFD_CLOEXEC, 0);
  }
  for (; fd >= 0 && depth < parts.size(); ++depth) {
    const int next = OpenFolderAt(fd, parts[depth]);
    const int saved = errno;
    close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

// The name `path` ends in, within its folder.
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool OthersMayWrite(const std::string& folder) {
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) != 0;
}

bool HoldRecordFolder(const std::string& folder, std::string* error) {
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const int fd = OpenFolderAt(AT_FDCWD, trimmed);
  struct stat info;
  if (fd < 0 && lstat(trimmed.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    *error = "the folder " + folder + " is a link; name the folder itself";
    return false;
  }
  if (fd < 0) {
    *error = SystemError("cannot open the folder " + folder);
    return false;
  }
  std::lock_guard lock(heldMutex);
  held.push_back({Parts(trimmed), fd});
  return true;
}

std::string HeldRecordFolders() {
  std::lock_guard lock(heldMutex);
  std::string identity;
  for (const HeldFolder& folder : held) {
    struct stat info;
    // One failing folder empties the whole answer, so a partial list is not taken for a full one.
    // With no folder held it is empty too.
    if (fstat(folder.fd, &info) != 0) return "";
    identity += std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + " ";
  }
  return identity;
}

bool OpenRecord(const std::string& path, RecordFile* file, std::string* error) {
  const int folder = OpenFolderOf(path);
  if (folder < 0) {
    *error = SystemError("cannot write " + path);
    return false;
  }
  const std::string name = NameOf(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = name + TemporarySuffix();
    int fd =
        openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // The record takes the folder over, so that commit renames in the very folder the file was
      // made in, whatever the path leads to by then. The failure paths still own the descriptor
      // and close it themselves.
      file->fd.Reset(fd);
      file->path = path;
      file->tempPath = temp;
      file->folder.Reset(folder);
      return true;
    }
    if (errno != EEXIST) {
      *error = SystemError("cannot write " + path);
      close(folder);
      return false;
    }
  }
  close(folder);
  *error = "cannot write " + path + ": no free temporary name";
  return false;
}

bool AppendRecord(RecordFile& file, std::string_view text, std::string* error) {
  while (!text.empty()) {
    ssize_t n = write(file.fd.Get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = SystemError("cannot write " + file.path);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool CommitRecord(RecordFile& file, std::string* error) {
  // Release comes first so that the record no longer holds the number: closing it again could hit
  // a descriptor opened since. The result counts because close may report a write that failed
  // late.
  bool ok = close(file.fd.Release()) == 0;
  if (!ok) *error = SystemError("cannot write " + file.path);
  // rename replaces whatever stands at the path, a planted link or FIFO
  // included, and never writes through it. A stream is written in place.
  if (ok && !file.tempPath.empty() &&
      renameat(file.folder.Get(), file.tempPath.c_str(), file.folder.Get(),
               NameOf(file.path).c_str()) != 0) {
    *error = SystemError("cannot write " + file.path);
    ok = false;
  }
  if (!ok && !file.tempPath.empty()) unlinkat(file.folder.Get(), file.tempPath.c_str(), 0);
  // Cleared so that the destructor's DropRecord finds no temporary file to remove.
  file.tempPath.clear();
  file.folder.Reset();
  return ok;
}

// May run repeatedly or on an empty record, since each step checks or clears its field. The folder
// check covers a record moved from, whose folder is -1 whatever its tempPath holds.
void DropRecord(RecordFile& file) {
  file.fd.Reset();
  if (!file.tempPath.empty() && file.folder.Valid()) {
    unlinkat(file.folder.Get(), file.tempPath.c_str(), 0);
  }
  file.tempPath.clear();
  file.folder.Reset();
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    // The record being replaced is dropped first, while its folder is still open for removing the
    // temporary file; moving the new folder in earlier would close it.
    DropRecord(*this);
    fd = std::move(other.fd);
    path = std::move(other.path);
    tempPath = std::exchange(other.tempPath, "");
    folder = std::move(other.folder);
  }
  return *this;
}

RecordFile::~RecordFile() { DropRecord(*this); }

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
  // O_NONBLOCK keeps the open from waiting on a FIFO without a reader; one with a reader opens and
  // is refused by the check below.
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
  if (fcntl(fd, F_SETFL, O_APPEND) != 0 || (keep >= 0 && ftruncate(fd, keep) != 0)) {
    *error = SystemError("cannot write " + path);
    close(fd);
    return false;
  }
  *file = RecordFile();
  file->fd.Reset(fd);
  file->path = path;
  return true;
}

bool OpenAppend(const std::string& path, RecordFile* file, std::string* error) {
  const int folder = OpenFolderOf(path);
  if (folder < 0) {
    *error = SystemError("cannot write " + path);
    return false;
  }
  const std::string name = NameOf(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The file as it is, when it is the host's own: a regular file of one link.
    int fd =
        openat(folder, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
        fcntl(fd, F_SETFL, O_APPEND) == 0) {
      *file = RecordFile();
      file->fd.Reset(fd);
      file->path = path;
      file->folder.Reset(folder);
      return true;
    }
    if (fd >= 0) close(fd);
    // Anything else there goes; a new file takes its place.
    if (fd >= 0 || errno != ENOENT) {
      // fd is by now a closed descriptor's old number, kept as a sign that something unfit was
      // opened. Failed opens come here too, such as ELOOP for a link or ENXIO for a FIFO without a
      // reader. A folder cannot be removed this way, so it ends the loop.
      if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) break;
    }
    // The host's user's alone: a seat's standard error, which another seat's
    // user may not read as it is written.
    fd = openat(folder, name.c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *file = RecordFile();
      file->fd.Reset(fd);
      file->path = path;
      file->folder.Reset(folder);
      return true;
    }
    // EEXIST means another entry took the name after the first open or the removal, so the next
    // round examines that one.
    if (errno != EEXIST) break;
  }
  *error = SystemError("cannot write " + path);
  close(folder);
  return false;
}

bool MakeRecordFolder(const std::string& path, std::string* error) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Without the trimming above, "out/games/" would end in an empty name and count "out/games" as
  // its own parent.
  const int folder = OpenFolderOf(trimmed);
  if (folder < 0) {
    *error = SystemError("cannot make " + path);
    return false;
  }
  const std::string name = NameOf(trimmed);
  bool ok = false;
  for (int attempt = 0; attempt < 16 && !ok; ++attempt) {
    if (mkdirat(folder, name.c_str(), 0755) == 0) {
      ok = true;
      break;
    }
    if (errno != EEXIST) break;
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      // An existing folder is accepted as it is, its mode unchanged; anything else is removed and
      // mkdirat tried again.
      ok = true;
    } else if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      break;
    }
  }
  if (!ok) *error = SystemError("cannot make " + path);
  close(folder);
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
  // Making an entry needs both write and search permission. Nothing is created here, so a later
  // open can still fail.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *why = SystemError("folder " + folder);
    return false;
  }
  if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *why = "a folder";
    return false;
  }
  return true;
}

}  // namespace morvak::host
