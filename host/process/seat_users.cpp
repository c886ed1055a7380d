#include "host/process/seat_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "host/process/user_sweep.h"

namespace morvak::host {

namespace {

// The range seat users come from: above what systemd hands out to containers
// (up to 0x6FFFFFFF) and below its foreign range (0x7FFE0000) and the uids
// some programs take for negative numbers, so that no container's mapping,
// login or service of a usual machine uses it. About four million blocks.
constexpr std::uint64_t kRangeLow = 0x70000000;
constexpr std::uint64_t kRangeHigh = 0x7FF00000;

// Where hosts of one machine (of one file system) lock the blocks they hold,
// the first that is, or can be made, root's alone.
constexpr const char* kLockFolders[] = {"/run/morvak-seat-users", "/dev/shm/.morvak-seat-users",
                                        "/tmp/.morvak-seat-users"};

using Range = std::pair<std::uint64_t, std::uint64_t>;  // [first, end)

std::atomic<bool> taken[kSeatUsers];
std::atomic<bool> spoiled[kSeatUsers];  // a process of another ran as it: never used again
uid_t blockStart = static_cast<uid_t>(kRangeLow);
bool claimed = false;
int lockFolder = -1;
int lockFile = -1;
std::string lockName;

// The ids this user namespace maps, from a uid_map or gid_map; the whole
// range where the file cannot be read (a kernel without user namespaces).
std::vector<Range> Mapped(const char* path) {
  std::ifstream file(path);
  if (!file) return {{0, 0x100000000ULL}};
  std::vector<Range> ranges;
  std::uint64_t inside = 0, outside = 0, count = 0;
  while (file >> inside >> outside >> count) ranges.push_back({inside, inside + count});
  return ranges;
}

std::vector<Range> Intersect(const std::vector<Range>& a, const std::vector<Range>& b) {
  std::vector<Range> both;
  for (const Range& x : a) {
    for (const Range& y : b) {
      const std::uint64_t first = std::max(x.first, y.first), end = std::min(x.second, y.second);
      if (first < end) both.push_back({first, end});
    }
  }
  return both;
}

// What the machine's files name: each account's id in /etc/passwd and
// /etc/group (third field), each subordinate range in /etc/subuid and
// /etc/subgid (name:start:count).
std::vector<Range> Named() {
  std::vector<Range> named;
  for (const char* path : {"/etc/passwd", "/etc/group"}) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
      std::istringstream fields(line);
      std::string name, password, id;
      if (std::getline(fields, name, ':') && std::getline(fields, password, ':') &&
          std::getline(fields, id, ':')) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(id.c_str(), &end, 10);
        if (end != id.c_str()) named.push_back({value, value + 1});
      }
    }
  }
  for (const char* path : {"/etc/subuid", "/etc/subgid"}) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
      std::istringstream fields(line);
      std::string name, start, count;
      if (std::getline(fields, name, ':') && std::getline(fields, start, ':') &&
          std::getline(fields, count)) {
        const unsigned long long first = std::strtoull(start.c_str(), nullptr, 10);
        named.push_back({first, first + std::strtoull(count.c_str(), nullptr, 10)});
      }
    }
  }
  return named;
}

bool Overlaps(std::uint64_t first, std::uint64_t end, const std::vector<Range>& ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const Range& range) { return first < range.second && range.first < end; });
}

// The folder locks go in, opened, or -1 where none can be had: a folder of
// root's that no one else may write, made where it is missing.
int OpenLockFolder() {
  for (const char* path : kLockFolders) {
    mkdir(path, 0700);
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (folder >= 0 && fstat(folder, &info) == 0 && info.st_uid == 0 &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
      return folder;
    }
    if (folder >= 0) close(folder);
  }
  return -1;
}

// Locks the block at `first` for this process: false when another host holds
// it. A lock file that went between its open and its lock (a host giving its
// block back unlinks it) is tried again.
bool LockBlock(std::uint64_t first) {
  if (lockFolder < 0) return true;
  const std::string name = std::to_string(first);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int file =
        openat(lockFolder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) return false;
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
      close(file);
      return false;
    }
    struct stat held, named;
    if (fstat(file, &held) == 0 &&
        fstatat(lockFolder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      lockFile = file;
      lockName = name;
      return true;
    }
    close(file);
  }
  return false;
}

// Whether a process this host can see runs as a user of the block at
// `first`: /proc shows the processes of every PID namespace below the host's,
// a container's among them, by the uid they have here, which the kernel's
// count of a user's processes, kept per user namespace, does not.
bool BlockSeen(std::uint64_t first) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  bool seen = false;
  while (const dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    struct stat info;
    if (fstatat(dirfd(processes), entry->d_name, &info, 0) == 0 && info.st_uid >= first &&
        info.st_uid < first + kSeatUsers) {
      seen = true;
      break;
    }
  }
  closedir(processes);
  return seen;
}

}  // namespace

bool ClaimSeatUserBlock(std::string* error) {
  if (claimed) return true;
  const std::vector<Range> free =
      Intersect(Intersect(Mapped("/proc/self/uid_map"), Mapped("/proc/self/gid_map")),
                {{kRangeLow, kRangeHigh}});
  // The blocks of 64 wholly inside what is free.
  std::vector<Range> blocks;  // first block, end block
  std::uint64_t count = 0;
  for (const Range& range : free) {
    const std::uint64_t first = (range.first + kSeatUsers - 1) / kSeatUsers;
    const std::uint64_t end = range.second / kSeatUsers;
    if (first < end) {
      blocks.push_back({first, end});
      count += end - first;
    }
  }
  if (count == 0) {
    *error =
        "as root each program runs as a user of its own, and this user namespace maps no uid "
        "from " +
        std::to_string(kRangeLow) + " to " + std::to_string(kRangeHigh) +
        " for them: map that range, or run morvak_host as an ordinary user";
    return false;
  }
  const std::vector<Range> named = Named();
  if (lockFolder < 0) lockFolder = OpenLockFolder();
  for (int attempt = 0; attempt < 256; ++attempt) {
    std::uint64_t pick = 0;
    if (getrandom(&pick, sizeof pick, 0) != sizeof pick)
      pick ^= static_cast<std::uint64_t>(getpid());
    pick %= count;
    std::uint64_t first = 0;
    for (const Range& range : blocks) {
      if (pick < range.second - range.first) {
        first = (range.first + pick) * kSeatUsers;
        break;
      }
      pick -= range.second - range.first;
    }
    if (Overlaps(first, first + kSeatUsers, named) || !LockBlock(first)) continue;
    if (BlockSeen(first)) {
      ReleaseSeatUserBlock();
      continue;
    }
    blockStart = static_cast<uid_t>(first);
    claimed = true;
    for (int i = 0; i < kSeatUsers; ++i) {
      taken[i].store(false);
      spoiled[i].store(false);
    }
    return true;
  }
  *error = "no block of seat users is free: too many hosts running";
  return false;
}

void ReleaseSeatUserBlock() {
  if (lockFile >= 0) {
    unlinkat(lockFolder, lockName.c_str(), 0);
    close(lockFile);
  }
  lockFile = -1;
  lockName.clear();
  claimed = false;
}

int ClaimSeatUser() {
  for (int i = 0; i < kSeatUsers; ++i) {
    bool expected = false;
    if (spoiled[i].load() || !taken[i].compare_exchange_strong(expected, true)) continue;
    // A process of it that is not this host's (a host of another machine's
    // view of the block) or one of ours still dying: not this user, then.
    if (!UserRunsProcesses(SeatUserId(i), SeatUserId(i))) return i;
    spoiled[i].store(true);
  }
  return -1;
}

void FreeSeatUser(int index) {
  if (index >= 0 && index < kSeatUsers) taken[index].store(false);
}

uid_t SeatUserId(int index) {
  return blockStart + static_cast<uid_t>(std::clamp(index, 0, kSeatUsers - 1));
}

}  // namespace morvak::host
