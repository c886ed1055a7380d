#include "host/process/containment.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/process/graveyard.h"
#include "host/process/program_environment.h"
#include "host/process/sandbox_words.h"
#include "host/process/seat_groups.h"
#include "host/process/seat_launcher.h"
#include "host/process/seat_users.h"
#include "host/process/spawn.h"
#include "host/process/thread_namespace.h"

extern char** environ;

namespace morvak::host {

namespace {

// Set once by SetUpContainment, before any thread starts a turn.
ContainmentSetup setup;

// A trivial child in the namespaces `flags`: whether the kernel lets the host make them.
bool CanClone(int flags, bool mapUser) {
  SpawnPlan plan;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  plan.path = "/bin/true";
  plan.argv = argv;
  plan.envp = environ;
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  plan.fds[0] = plan.fds[1] = plan.fds[2] = devNull;
  plan.mapUser = mapUser;
  std::snprintf(plan.uidMap, sizeof plan.uidMap, "0 %u 1", geteuid());
  std::snprintf(plan.gidMap, sizeof plan.gidMap, "0 %u 1", getegid());
  int slot = -1, error = 0;
  const pid_t pid = SpawnClaimed(plan, flags, &slot, &error);
  close(devNull);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  FreeSlot(slot);
  return DecodeWaitStatus(status).code == 0;
}

// A compiled program's file, open for a seat's user to run by its descriptor
// though a folder above it is root's alone (as /root is); -1 for anything
// else, a script among them, whose interpreter needs its path.
int OpenProgram(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char magic[4] = {};
  if (fd >= 0 && (pread(fd, magic, sizeof magic, 0) != 4 || std::memcmp(magic,
                                                                        "\x7f"
                                                                        "ELF",
                                                                        4) != 0)) {
    CloseFd(fd);
  }
  return fd;
}

// How a seat's turns are run, chosen once with the containment: in the
// thread's PID namespace, or by a launcher of the seat's own.
class SeatRunner {
 public:
  virtual ~SeatRunner() = default;
  // Readies the seat for turns; false, with seat.startError set, when it cannot.
  virtual bool Start(SeatProcess& seat) = 0;
  // One turn, the seat started first when it needs to be.
  virtual ChildResult Turn(SeatProcess& seat, const ChildTurn& turn) = 0;
};

class NamespaceRunner final : public SeatRunner {
 public:
  // In the thread's namespace a seat needs nothing between turns but its program.
  bool Start(SeatProcess& seat) override {
    if (setup.asRoot && !seat.program.Valid() && !seat.argv.empty()) {
      seat.program.Reset(OpenProgram(seat.argv[0]));
    }
    return true;
  }
  ChildResult Turn(SeatProcess& seat, const ChildTurn& turn) override {
    if (!StartSeat(seat)) {
      ChildResult result;
      result.startError = seat.startError;
      return result;
    }
    return RunInNamespace(seat, turn);
  }
};

class LauncherRunner final : public SeatRunner {
 public:
  bool Start(SeatProcess& seat) override { return StartLauncher(seat); }
  ChildResult Turn(SeatProcess& seat, const ChildTurn& turn) override {
    return LauncherTurn(seat, turn);
  }
};

NamespaceRunner namespaceRunner;
LauncherRunner launcherRunner;
SeatRunner* runner = &launcherRunner;  // the one for `containment`, set with it

}  // namespace

const ContainmentSetup& CurrentSetup() { return setup; }

bool SetUpContainment(const std::string& launcher, const SandboxOptions& sandbox,
                      std::string* error) {
  // What runs beside the host as its user may not read its memory, its
  // descriptors or its environment through /proc, nor trace it.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (access(launcher.c_str(), X_OK) != 0) {
    *error = "cannot run the turn launcher " + launcher + ": " + std::strerror(errno);
    return false;
  }
  if (!SetUpProgramFilter(error)) return false;
  setup.launcherPath = launcher;
  setup.sandboxOptions = sandbox;
  setup.asRoot = geteuid() == 0;
  if (setup.asRoot && !ClaimSeatUserBlock(error)) return false;
  std::error_code folderError;
  setup.hostFolder = std::filesystem::current_path(folderError).string();
  if (setup.ownPidNamespace < 0)
    setup.ownPidNamespace = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  // A program that exits without reading its input closes the pipe the host
  // writes it on: an EPIPE for the turn to take, never a signal that ends the
  // host, whichever command runs the turns.
  signal(SIGPIPE, SIG_IGN);
  NoteSignalDispositions();
  if (!sandbox.on) {
    // The fallbacks can be asked for, to try them where the best is at hand.
    const char* forced = std::getenv("MORVAK_HOST_CONTAINMENT");
    const std::string weaker = forced ? forced : "";
    const bool userNamespaces = setup.asRoot
                                    ? CanClone(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET, false)
                                    : CanClone(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS, true);
    if (weaker == "subreaper") {
      setup.containment = Containment::kSubreaper;
    } else if (weaker == "user-namespace") {
      if (!userNamespaces) {
        *error = "MORVAK_HOST_CONTAINMENT=user-namespace: this machine makes no user namespace";
        return false;
      }
      setup.containment = Containment::kUserPidNamespace;
    } else if (!weaker.empty()) {
      *error = "MORVAK_HOST_CONTAINMENT=" + weaker + ": only subreaper or user-namespace";
      return false;
    } else if (setup.ownPidNamespace >= 0 && CanClone(CLONE_NEWPID | CLONE_NEWNS, false)) {
      setup.containment = Containment::kPidNamespace;
      setup.namespaceNetwork = CanClone(CLONE_NEWPID | CLONE_NEWNET, false);
    } else if (userNamespaces) {
      setup.containment = Containment::kUserPidNamespace;
    } else {
      setup.containment = Containment::kSubreaper;
    }
    runner = setup.containment == Containment::kPidNamespace
                 ? static_cast<SeatRunner*>(&namespaceRunner)
                 : &launcherRunner;
    MakeProgramEnvironment(setup.asRoot, false, sandbox.environment);
    return true;
  }
  for (const char* candidate : {"/usr/bin/bwrap", "/usr/local/bin/bwrap"}) {
    if (access(candidate, X_OK) == 0) {
      setup.bwrapPath = candidate;
      break;
    }
  }
  if (setup.bwrapPath.empty()) {
    *error = "--sandbox needs bubblewrap (/usr/bin/bwrap, Debian's bubblewrap)";
    return false;
  }
  setup.containment = Containment::kSandbox;
  runner = &launcherRunner;
  MakeProgramEnvironment(setup.asRoot, true, sandbox.environment);
  setup.seatGroups = SetUpSeatGroups(&setup.seatGroupsAbsent);
  // The whole chain once, on a program that only exits: what fails here would
  // fail every turn.
  SeatProcess probe;
  probe.argv = {"/bin/true"};
  ChildResult run = RunTurn(probe, {"", ChildLimits(10), std::nullopt});
  StopSeat(probe);
  if (!run.started || run.exitStatus != 0) {
    std::string why = !probe.startError.empty() ? probe.startError
                      : !run.startError.empty() ? run.startError
                      : run.errors.empty()      ? "the sandbox could not run a program"
                                                : run.errors.substr(0, run.errors.find('\n'));
    *error = std::string("--sandbox: this machine cannot sandbox (") +
             (setup.asRoot ? "bubblewrap as root" : "bubblewrap needs user namespaces, or root") +
             "): " + why;
    return false;
  }
  return true;
}

Containment CurrentContainment() { return setup.containment; }

void TearDownContainment() {
  StopIdleLaunchers();
  ReapBuried(true);
  TearDownSeatGroups();
  ReleaseSeatUserBlock();
}

std::string SandboxLimitsNote() {
  if (setup.containment != Containment::kSandbox || setup.seatGroups) return "";
  return "--memory and the process limit hold for each process of a seat, not for all of them "
         "together: no control group here (" +
         setup.seatGroupsAbsent + ")";
}

bool SeatCanRun(const std::vector<std::string>& argv, std::string* error) {
  if (setup.containment == Containment::kSandbox && !SandboxShowsOnlyTheProgram(argv, error)) {
    return false;
  }
  if (!setup.asRoot || argv.empty()) return true;
  namespace fs = std::filesystem;
  // What a seat's user needs, by the files' own permission bits for others:
  // the host starts the program in its folder and runs a compiled program by
  // its descriptor, so only a script needs every folder above it open too.
  const auto others = [](const fs::path& path, mode_t bits) {
    struct stat info;
    return stat(path.c_str(), &info) != 0 || (info.st_mode & bits) == bits;
  };
  const auto refuse = [&](const std::string& what, const fs::path& path, const char* chmod) {
    *error = "as root each program runs as a user of its own (uid " +
             std::to_string(SeatUserId(0)) + " or near), which cannot " + what + " " +
             path.string() + ": chmod " + chmod + " it, or run morvak_host as an ordinary user";
    return false;
  };
  if (setup.containment != Containment::kSandbox && !others(setup.hostFolder, S_IXOTH)) {
    return refuse("enter the host's folder", setup.hostFolder, "o+x");
  }
  int program = OpenProgram(argv[0]);
  const bool compiled = program >= 0;
  CloseFd(program);
  if (!others(argv[0], compiled ? S_IXOTH : S_IXOTH | S_IROTH)) {
    return refuse("run", argv[0], "o+rx");
  }
  if (!compiled && setup.containment != Containment::kSandbox) {
    for (fs::path above = fs::path(argv[0]).parent_path(); above.has_relative_path();
         above = above.parent_path()) {
      if (!others(above, S_IXOTH)) return refuse("reach what is below", above, "o+x");
    }
  }
  // A file its words name may be opened by its whole path (python3 makes a
  // script's path whole), so every folder above it must be open too.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const fs::path path = fs::path(setup.hostFolder) / argv[i];
    std::error_code missing;
    if (!fs::exists(path, missing)) continue;
    const bool folder = fs::is_directory(path, missing);
    if (!others(path, folder ? S_IROTH | S_IXOTH : S_IROTH)) {
      return refuse("read", path, folder ? "o+rx" : "o+r");
    }
    for (fs::path above = path.lexically_normal().parent_path(); above.has_relative_path();
         above = above.parent_path()) {
      if (!others(above, S_IXOTH)) return refuse("reach what is below", above, "o+x");
    }
  }
  return true;
}

bool StartSeat(SeatProcess& seat) {
  seat.startError.clear();
  if (setup.asRoot && seat.user < 0 && (seat.user = ClaimSeatUser()) < 0) {
    seat.startError = "too many programs running";
    return false;
  }
  return runner->Start(seat);
}

ChildResult RunTurn(SeatProcess& seat, const ChildTurn& turn) { return runner->Turn(seat, turn); }

}  // namespace morvak::host
