#include "host/process/seat_groups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvak::host {

namespace {

// One hierarchy the seats' groups live in: its folder for this host, and the
// files that set its limit.
struct Hierarchy {
  std::string folder;      // the host's own group below which the seats' are made
  std::string memoryFile;  // "" where it has no memory controller
  std::string pidsFile;    // "" where it has no pids controller
};
std::vector<Hierarchy> hierarchies;

bool WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The host's group in the hierarchy whose /proc/self/cgroup line names
// `controller` ("" for v2's), or "" where it has none.
std::string OwnGroup(const std::string& controller) {
  std::istringstream lines(ReadText("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::istringstream names(line.substr(first + 1, second - first - 1));
    for (std::string name; std::getline(names, name, ',');) {
      if (name == controller) return line.substr(second + 1);
    }
    if (controller.empty() && second == first + 1) return line.substr(second + 1);
  }
  return "";
}

// A folder of the host's own below `parent`, removed at the end.
bool MakeHostFolder(const std::string& parent, std::string* folder) {
  *folder = parent + "/morvak-" + std::to_string(getpid());
  return mkdir(folder->c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

bool SetUpSeatGroups(std::string* why) {
  hierarchies.clear();
  if (geteuid() != 0) {
    *why = "not root";
    return false;
  }
  // cgroup v2: a group may hand its controllers on to the groups below it
  // only while it holds no process itself (the root group excepted), which
  // the host's own group mostly does: then the per-process limits do.
  const std::string unified = "/sys/fs/cgroup";
  const std::string controllers = ReadText(unified + "/cgroup.controllers");
  if (controllers.find("memory") != std::string::npos &&
      controllers.find("pids") != std::string::npos) {
    std::string own = OwnGroup("");
    std::string parent = unified + (own == "/" ? "" : own);
    std::string folder;
    if (MakeHostFolder(parent, &folder) &&
        WriteText(folder + "/cgroup.subtree_control", "+memory +pids")) {
      hierarchies.push_back({folder, "memory.max", "pids.max"});
      return true;
    }
    rmdir(folder.c_str());
    *why = "cgroup v2 without a subtree the host may use";
    return false;
  }
  // cgroup v1: a hierarchy each.
  for (const char* controller : {"memory", "pids"}) {
    const std::string root = unified + "/" + controller;
    const std::string own = OwnGroup(controller);
    std::string folder;
    if (own.empty() || access((root + "/cgroup.procs").c_str(), W_OK) != 0 ||
        !MakeHostFolder(root + (own == "/" ? "" : own), &folder)) {
      TearDownSeatGroups();
      *why = std::string("no cgroup v1 ") + controller + " hierarchy the host may use";
      return false;
    }
    hierarchies.push_back({folder,
                           controller == std::string("memory") ? "memory.limit_in_bytes" : "",
                           controller == std::string("pids") ? "pids.max" : ""});
  }
  return true;
}

std::vector<int> OpenSeatGroup(int index, std::uint64_t memoryBytes, std::uint64_t processes) {
  std::vector<int> joins;
  for (const Hierarchy& hierarchy : hierarchies) {
    const std::string seat = hierarchy.folder + "/seat" + std::to_string(index);
    bool ok = mkdir(seat.c_str(), 0755) == 0 || errno == EEXIST;
    if (ok && !hierarchy.memoryFile.empty()) {
      ok = WriteText(seat + "/" + hierarchy.memoryFile, std::to_string(memoryBytes));
      // No swap beyond it, where the machine has swap to count.
      WriteText(seat + (hierarchy.memoryFile == "memory.max" ? "/memory.swap.max"
                                                             : "/memory.memsw.limit_in_bytes"),
                hierarchy.memoryFile == "memory.max" ? "0" : std::to_string(memoryBytes));
    }
    if (ok && !hierarchy.pidsFile.empty()) {
      ok = WriteText(seat + "/" + hierarchy.pidsFile, std::to_string(processes));
    }
    int join = ok ? open((seat + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (join < 0) {
      for (int fd : joins) close(fd);
      return {};
    }
    joins.push_back(join);
  }
  return joins;
}

void TearDownSeatGroups() {
  for (const Hierarchy& hierarchy : hierarchies) {
    for (int index = 0; index < 64; ++index) {
      rmdir((hierarchy.folder + "/seat" + std::to_string(index)).c_str());
    }
    rmdir(hierarchy.folder.c_str());
  }
  hierarchies.clear();
}

}  // namespace morvak::host
