#include "host/process/sandbox_words.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/process/containment.h"
#include "host/process/launcher_protocol.h"
#include "host/process/program_environment.h"

namespace morvak::host {

namespace {

// What the sandbox shows of the machine's, whole: never a program's folder,
// and never where the host's records may be.
constexpr const char* kSystemFolders[] = {"/usr",   "/etc",   "/bin",    "/sbin", "/lib",
                                          "/lib32", "/lib64", "/libx32", "/dev",  "/proc"};

// Whether `path` is `above` or below it.
bool Within(const std::string& path, const std::string& above) {
  return path == above || above == "/" ||
         (path.size() > above.size() && path.compare(0, above.size(), above) == 0 &&
          path[above.size()] == '/');
}

}  // namespace

std::string ProgramFolder(const std::vector<std::string>& argv) {
  const ContainmentSetup& setup = CurrentSetup();
  namespace fs = std::filesystem;
  const auto system = [](const std::string& folder) {
    if (folder == "/") return true;
    for (const char* shown : kSystemFolders) {
      const std::size_t length = std::strlen(shown);
      if (folder.compare(0, length, shown) == 0 &&
          (folder.size() == length || folder[length] == '/')) {
        return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::error_code error;
    fs::path path = fs::path(setup.hostFolder) / argv[i];
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) continue;
    path = fs::weakly_canonical(path, error);
    if (error) continue;
    const std::string folder = path.parent_path().string();
    if (i == 0 && system(folder)) continue;  // an interpreter: its script's folder, then
    return system(folder) ? "" : folder;
  }
  return "";
}

std::vector<std::string> SandboxWords(const SeatProcess& seat) {
  const ContainmentSetup& setup = CurrentSetup();
  std::vector<std::string> words = {setup.bwrapPath};
  if (setup.asRoot) {
    // Root needs no user namespace, and in one root could not enter what it
    // binds; each program gets a user of its own from the launcher instead.
    words.insert(words.end(), {"--unshare-pid", "--unshare-ipc", "--unshare-net", "--unshare-uts",
                               "--unshare-cgroup-try"});
  } else {
    words.push_back("--unshare-all");
  }
  words.insert(words.end(),
               {"--die-with-parent", "--as-pid-1", "--new-session", "--ro-bind", "/usr", "/usr"});
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code error;
    if (std::filesystem::is_symlink(top, error)) {
      words.insert(words.end(),
                   {"--symlink", std::filesystem::read_symlink(top, error).string(), top});
    } else if (std::filesystem::is_directory(top, error)) {
      words.insert(words.end(), {"--ro-bind", top, top});
    }
  }
  // Folders bubblewrap makes for its mount points are root's alone unless
  // made first, open to the seat's user.
  const std::string scratch = std::to_string(setup.sandboxOptions.scratchBytes);
  words.insert(words.end(), {"--ro-bind-try", "/etc",    "/etc",  "--dev",   "/dev",      "--proc",
                             "/proc",         "--perms", "1777",  "--size",  scratch,     "--tmpfs",
                             "/tmp",          "--perms", "1777",  "--size",  scratch,     "--tmpfs",
                             "/dev/shm",      "--perms", "0755",  "--dir",   "/home",     "--perms",
                             "0700",          "--size",  scratch, "--tmpfs", kSandboxHome});
  // The kernel's list of keys names every key of the reader's user, the host
  // user's own as an ordinary user: an empty file in its place.
  for (const char* list : {"/proc/keys", "/proc/key-users"}) {
    words.insert(words.end(), {"--ro-bind-try", "/dev/null", list});
  }
  std::vector<std::string> shown = {setup.launcherPath};
  if (const std::string folder = ProgramFolder(seat.argv); !folder.empty()) {
    shown.push_back(folder);
  }
  std::sort(shown.begin(), shown.end());  // a folder before what is inside it
  std::vector<std::string> made;
  for (const std::string& path : shown) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      const std::string above = path.substr(0, at);
      if (above == "/tmp" || above == "/home" || above == "/usr" || above.starts_with("/usr/") ||
          std::find(made.begin(), made.end(), above) != made.end()) {
        continue;
      }
      made.push_back(above);
      words.insert(words.end(), {"--perms", "0755", "--dir", above});
    }
  }
  std::string start = kSandboxHome;
  for (const std::string& path : shown) {
    words.insert(words.end(), {"--ro-bind", path, path});
    if (path == setup.hostFolder) start = setup.hostFolder;
  }
  // bubblewrap's own root, and the folders it made there, are not the
  // seat's to fill: read-only too.
  words.insert(words.end(),
               {"--remount-ro", "/", "--chdir", start, "--hostname", "morvak", "--clearenv"});
  for (const std::string& entry : ProgramEnvironment()) {
    const std::size_t equals = entry.find('=');
    words.insert(words.end(), {"--setenv", entry.substr(0, equals), entry.substr(equals + 1)});
  }
  words.insert(words.end(), {"--", setup.launcherPath, "--sandbox", "--new-ipc"});
  return words;
}

bool SandboxShowsOnlyTheProgram(const std::vector<std::string>& argv, std::string* error) {
  const ContainmentSetup& setup = CurrentSetup();
  // The machine's folders it shows whole may not hold the records either.
  for (const std::string& records : setup.sandboxOptions.recordFolders) {
    for (const char* system : kSystemFolders) {
      if (Within(records, system)) {
        *error = "--sandbox shows every program " + std::string(system) +
                 ", which holds the host's records (" + records + "): put them elsewhere";
        return false;
      }
    }
  }
  const std::string folder = ProgramFolder(argv);
  if (folder.empty()) return true;
  const auto within = Within;
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    homes.push_back(home);
  if (const passwd* account = getpwuid(getuid());
      account != nullptr && account->pw_dir != nullptr) {
    homes.push_back(account->pw_dir);
  }
  for (const std::string& named : homes) {
    std::error_code ignored;
    const std::string home = std::filesystem::weakly_canonical(named, ignored).string();
    if (!home.empty() && within(home, folder)) {
      *error = "--sandbox shows a program its own folder, and " + folder +
               (home == folder ? " is " : " holds ") +
               "the home folder of the host's user: put the bot in a folder of its own";
      return false;
    }
  }
  for (const std::string& records : setup.sandboxOptions.recordFolders) {
    if (within(records, folder)) {
      *error = "--sandbox shows a program its own folder, and " + folder +
               " holds the host's records (" + records +
               "), which the other seats' programs would see: put the bot in a folder of its "
               "own, or the records elsewhere";
      return false;
    }
  }
  return true;
}

}  // namespace morvak::host
