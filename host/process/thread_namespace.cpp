#include "host/process/thread_namespace.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/process/containment.h"
#include "host/process/controlling_terminal.h"
#include "host/process/graveyard.h"
#include "host/process/ipc_namespace.h"
#include "host/process/launcher_protocol.h"
#include "host/process/program_environment.h"
#include "host/process/seat_launcher.h"
#include "host/process/seat_users.h"
#include "host/process/spawn.h"
#include "host/process/syscall_filter.h"
#include "host/process/turn_pipes.h"

namespace morvak::host {

namespace {

// The kernel's highest capability number, read once: a turn drops each one.
unsigned long LastCapability() {
  static const unsigned long last = [] {
    unsigned long number = 63;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/cap_last_cap", "r")) {
      if (std::fscanf(file, "%lu", &number) != 1 || number > 63) number = 63;
      std::fclose(file);
    }
    return number;
  }();
  return last;
}

// As root, the calling thread empties its own bounding set, once, so that
// every program it starts inherits the set empty instead of dropping each
// capability itself (a new set of credentials a capability, a turn). The
// thread's own powers, in its effective set, stay. An init the thread starts
// as root still gets root's: they come from the inheritable set too, which
// the thread fills with what it holds before it empties the bounding set
// (and which each program empties once it is its seat's user). Whether the
// bounding set is empty.
bool EmptyThreadBoundingSet() {
  thread_local int state = 0;  // 1 empty, -1 it cannot be
  if (state != 0) return state > 0;
  state = -1;
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct caps[2] = {};
  if (syscall(SYS_capget, &header, caps) != 0) return false;
  for (auto& set : caps) set.inheritable = set.permitted;
  if (syscall(SYS_capset, &header, caps) != 0) return false;
  for (unsigned long capability = 0; capability <= LastCapability(); ++capability) {
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  }
  state = 1;
  return true;
}

// The PID namespace in which a host thread starts its turns' programs, its
// first process an init launcher, with a mount namespace of its own (its own
// /proc and /dev/shm) and a network namespace with nothing in it. A turn that
// leaves more than the init can end in time costs the namespace: it is killed
// whole and the next turn gets a new one.
struct ThreadNamespace {
  pid_t init = -1;
  UniqueFd control;
  int slot = -1;
  UniqueFd pids, mounts, network;  // its namespaces, for the programs to enter
  UniqueFd root;                   // the init's root, which the programs take
  UniqueFd children;               // the init's list of children, read each turn

  void Close() {
    control.Reset();  // the init ends, and the namespace with it
    if (init > 0) {
      kill(init, SIGKILL);
      Bury(init, slot);
    } else {
      FreeSlot(slot);
    }
    init = -1;
    slot = -1;
    pids.Reset();
    mounts.Reset();
    network.Reset();
    root.Reset();
    children.Reset();
  }
  ~ThreadNamespace() { Close(); }
};
thread_local ThreadNamespace threadNamespace;
// The thread's IPC namespace, which its programs share for as long as each
// turn leaves nothing in it: a new namespace costs a turn some 50 us. One a
// turn left an object in, or that a process of a turn may still be in, is
// given up for a new one before the next turn.
struct ThreadIpc {
  IpcNamespace space;
  bool own = false;  // the thread is in a namespace of its own that holds nothing
};
thread_local ThreadIpc threadIpc;

std::string NamespaceFile(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/ns/" + name;
}

// Makes the calling thread's namespace, or a new one after the last was killed.
bool EnsureThreadNamespace(std::string* error) {
  const ContainmentSetup& setup = CurrentSetup();
  ThreadNamespace& space = threadNamespace;
  if (space.init > 0) return true;
  int sockets[2];
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    *error = std::string("cannot start the namespace: ") + std::strerror(errno);
    CloseFd(devNull);
    return false;
  }
  std::string init = "--init";
  char* argv[] = {const_cast<char*>(setup.launcherPath.c_str()), init.data(), nullptr};
  SpawnPlan plan;
  plan.path = argv[0];
  plan.argv = argv;
  plan.envp = environ;
  plan.fds[0] = plan.fds[1] = plan.fds[2] = devNull;
  plan.fds[3] = sockets[1];
  int spawnError = 0;
  pid_t pid =
      SpawnClaimed(plan, CLONE_NEWPID | CLONE_NEWNS | (setup.namespaceNetwork ? CLONE_NEWNET : 0),
                   &space.slot, &spawnError);
  close(sockets[1]);
  close(devNull);
  space.control.Reset(sockets[0]);
  space.init = pid;
  std::int32_t ownProc = 0;
  if (pid < 0 || plan.execError != 0 ||
      !AwaitPacket(space.control.Get(), kLauncherReady, 5, &ownProc)) {
    *error = std::string("the namespace's init did not start") +
             (pid < 0 ? std::string(": ") + std::strerror(spawnError) : "");
    space.Close();
    return false;
  }
  space.pids.Reset(open(NamespaceFile(pid, "pid").c_str(), O_RDONLY | O_CLOEXEC));
  // The programs enter the init's mounts, and so its /proc, when it has one.
  if (ownProc == 1) {
    space.mounts.Reset(open(NamespaceFile(pid, "mnt").c_str(), O_RDONLY | O_CLOEXEC));
    const std::string root = "/proc/" + std::to_string(pid) + "/root";
    space.root.Reset(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (setup.namespaceNetwork) {
    space.network.Reset(open(NamespaceFile(pid, "net").c_str(), O_RDONLY | O_CLOEXEC));
  }
  const std::string children =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  space.children.Reset(open(children.c_str(), O_RDONLY | O_CLOEXEC));
  if (!space.pids.Valid() || (setup.namespaceNetwork && !space.network.Valid()) ||
      (space.mounts.Valid() && !space.root.Valid())) {
    *error = std::string("cannot open the namespace: ") + std::strerror(errno);
    space.Close();
    return false;
  }
  return true;
}

// Whether the thread namespace's init has children: processes a turn left.
// Anything a program started that outlived it was handed to the init when it
// exited. True when that cannot be read, so that the init is asked anyway.
// The list is made anew at each read from its start, so the file opened with
// the namespace serves every turn.
bool TurnLeftProcesses() {
  char text[8];
  return !threadNamespace.children.Valid() ||
         pread(threadNamespace.children.Get(), text, sizeof text, 0) != 0;
}

// Ends whatever the turn left in the thread's namespace, within a quarter of
// the margin; an init that does not answer by then is killed, and the
// namespace with it, without waiting for it to go. `anyway`: the program
// was killed, or is still dying, so its children are not the init's yet.
void EndLeftovers(bool anyway) {
  if (!anyway && !TurnLeftProcesses()) return;
  if (!SendPacket(threadNamespace.control.Get(), kLauncherKill, 0) ||
      !AwaitPacket(threadNamespace.control.Get(), kLauncherDone, kTurnMarginSeconds / 4)) {
    threadNamespace.Close();
  }
}

}  // namespace

ChildResult RunInNamespace(const SeatProcess& seat, const ChildTurn& turn) {
  const ContainmentSetup& setup = CurrentSetup();
  ChildResult result;
  const double started = Now();
  ReapBuried(false);
  if (!EnsureThreadNamespace(&result.startError)) return result;
  // Where the thread may not have an IPC namespace it can see into, each
  // program gets a new one as it starts.
  if (!threadIpc.own) threadIpc.own = EnterNewIpcNamespace(threadIpc.space);
  TurnPipes pipes(turn.input, turn.limits, result);
  if (!pipes.Open()) return result;
  std::vector<char*> argv;
  for (const std::string& word : seat.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // The programs' environment, and the turn's seed.
  std::vector<char*> environment;
  char seedEntry[40];
  for (const std::string& entry : ProgramEnvironment()) {
    environment.push_back(const_cast<char*>(entry.c_str()));
  }
  if (turn.seed) {
    SeedEntry(*turn.seed, seedEntry);
    environment.push_back(seedEntry);
  }
  environment.push_back(nullptr);
  SpawnPlan plan;
  plan.path = argv[0];
  plan.argv = argv.data();
  plan.envp = environment.data();
  for (int i = 0; i < 3; ++i) plan.fds[i] = pipes.Theirs(i);
  plan.ownGroup = true;
  plan.leaveTerminal = !NeverHasTerminal();
  plan.mountNamespace = threadNamespace.mounts.Get();
  plan.lastCapability = LastCapability();
  plan.root = threadNamespace.root.Get();
  plan.program = seat.program.Get();
  plan.netNamespace = threadNamespace.network.Get();
  plan.folder = setup.hostFolder.c_str();
  if (setup.asRoot) {
    plan.switchUser = true;
    plan.uid = plan.gid = SeatUserId(seat.user);
    plan.boundingEmpty = EmptyThreadBoundingSet();
  }
  // The thread's next child lands in the namespace, in the thread's IPC
  // namespace or else one of its own; the thread goes back to its own at
  // once, so that it may still start threads and a new namespace.
  int slot = -1, spawnError = 0;
  pid_t pid = -1;
  // The thread's programs inherit its filter, installed once (see
  // syscall_filter.h), and share a new, empty session keyring of the
  // thread's, joined before it, in which the filter lets them put nothing:
  // what the host's user keeps in its own stays out of their reach.
  thread_local int filtered = -1;  // 0 installed, else why not
  if (filtered != 0) {
    JoinOwnSessionKeyring();
    filtered = InstallSyscallFilter(ProgramFilter().code.data(),
                                    static_cast<unsigned short>(ProgramFilter().code.size()));
  }
  if (filtered != 0) {
    result.startError =
        std::string("cannot filter the program's system calls: ") + std::strerror(filtered);
    return result;
  }
  if (setns(threadNamespace.pids.Get(), CLONE_NEWPID) != 0) {
    spawnError = errno;
  } else {
    pid = SpawnClaimed(plan, threadIpc.own ? 0 : CLONE_NEWIPC, &slot, &spawnError);
    setns(setup.ownPidNamespace, CLONE_NEWPID);
  }
  pipes.Handed();
  if (pid < 0 || plan.execError != 0) {
    const int why = pid < 0 ? spawnError : plan.execError;
    result.startError = plan.folderFailed
                            ? "cannot start in " + setup.hostFolder + ": " + std::strerror(why)
                            : std::strerror(why);
    if (pid > 0) EndChild(pid, -1, slot, 1, nullptr);
    return result;
  }
  result.started = true;
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const double deadline = started + turn.limits.seconds;
  for (;;) {
    double left = deadline - Now();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    // Without a pid descriptor, look at the child every few milliseconds.
    int wait = pidFd >= 0 ? static_cast<int>(left * 1000) + 1 : 5;
    bool ready[2];
    pipes.Pump({pidFd, -1}, ready, wait);
    const bool ended = ready[0];
    if (result.outputOverflow) break;
    siginfo_t info;
    info.si_pid = 0;
    if (pidFd >= 0
            ? ended
            : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == pid) {
      break;
    }
  }
  int status = SIGKILL;  // as killed, unless it is reaped with a status of its own
  const bool reaped = EndChild(pid, pidFd, slot, kTurnMarginSeconds / 4, &status);
  CloseFd(pidFd);
  EndLeftovers(!reaped || result.timedOut || result.outputOverflow);
  // Every process of the turn is gone now, unless the namespace went with one
  // still dying: the next turn may have the IPC namespace if this one left it
  // as it found it.
  if (threadIpc.own &&
      (!reaped || threadNamespace.init < 0 || !IpcNamespaceEmpty(threadIpc.space))) {
    threadIpc.own = false;
  }
  pipes.Finish();
  DecodeStatus(status, result);
  result.seconds = Now() - started;
  return result;
}

}  // namespace morvak::host
