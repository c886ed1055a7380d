#include "host/process/seat_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "host/process/containment.h"
#include "host/process/graveyard.h"
#include "host/process/launcher_protocol.h"
#include "host/process/program_environment.h"
#include "host/process/sandbox_words.h"
#include "host/process/seat_groups.h"
#include "host/process/seat_users.h"
#include "host/process/spawn.h"
#include "host/process/turn_pipes.h"
#include "host/process/user_sweep.h"
#include "host/text/terminal_text.h"

extern char** environ;

namespace morvak::host {

namespace {

// Launchers between games, kept by the thread that ran them for the same
// program's next game: a new one costs a PID namespace (a network namespace
// too, where there is one) and the launcher's own start, or bubblewrap's
// sandbox, some milliseconds; an idle one, left empty by its last turn (a
// sandbox's folders emptied too), nothing.
struct IdleLaunchers {
  std::vector<SeatProcess> seats;
  ~IdleLaunchers();
};
thread_local IdleLaunchers idleLaunchers;

// How many launchers a thread keeps between games.
constexpr std::size_t kIdleLaunchers = 16;

// Whether an idle launcher is still there and has said nothing since its last
// answer: one that ended, or speaks out of turn, is not taken.
bool StillIdle(const SeatProcess& seat) {
  struct pollfd watch[2] = {{seat.pidFd.Get(), POLLIN, 0}, {seat.control.Get(), POLLIN, 0}};
  return seat.pid > 0 && seat.pidFd.Valid() && seat.control.Valid() && poll(watch, 2, 0) == 0;
}

// The words that start the seat's launcher, and the launcher's command line.
std::vector<std::string> LauncherCommand(const SeatProcess& seat) {
  const ContainmentSetup& setup = CurrentSetup();
  std::vector<std::string> words;
  if (setup.containment == Containment::kSandbox) {
    words = SandboxWords(seat);
    // Memory and processes per process, where no control group holds the seat's total.
    words.insert(
        words.end(),
        {"--limits", std::to_string(setup.seatGroups ? 0 : setup.sandboxOptions.memoryBytes),
         std::to_string(setup.sandboxOptions.fileBytes),
         std::to_string(setup.seatGroups ? 0 : setup.sandboxOptions.processes),
         std::to_string(setup.sandboxOptions.openFiles)});
  } else if (setup.containment == Containment::kUserPidNamespace) {
    words = {setup.launcherPath, "--mount-proc", "--new-ipc"};
  } else {
    words = {setup.launcherPath};
    if (setup.asRoot) words.push_back("--new-ipc");
  }
  if (setup.asRoot) {
    const std::string id = std::to_string(SeatUserId(seat.user));
    words.insert(words.end(), {"--user", id, id});
  }
  words.push_back("--");
  words.insert(words.end(), seat.argv.begin(), seat.argv.end());
  return words;
}

// Reads what a launcher or bubblewrap said on its standard error (a memory
// file), its first line, for the reason it did not start.
std::string FirstLineOf(int file) {
  char text[512] = {};
  ssize_t n = file >= 0 ? pread(file, text, sizeof text - 1, 0) : 0;
  std::string line(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  line = line.substr(0, line.find('\n'));
  return TerminalSafe(line);
}

// Kills a seat's launcher, and its namespace with it, without waiting for it to go.
void AbandonSeat(SeatProcess& seat) {
  const ContainmentSetup& setup = CurrentSetup();
  if (seat.pid > 0) {
    seat.control.Reset();
    if (setup.containment == Containment::kSubreaper && !setup.asRoot) {
      // Without a namespace, killing the launcher would hand what it has not
      // killed yet to the machine's init: told to stop by its closed socket,
      // it ends the turn's processes first, and is reaped later.
      Bury(seat.pid, seat.slot);
    } else {
      // A namespace ends with its first process; as root without one, what
      // the launcher leaves is its seat user's, for the host to end.
      EndChild(seat.pid, seat.pidFd.Get(), seat.slot, 0, nullptr);
      if (setup.containment == Containment::kSubreaper && seat.user >= 0) {
        SweepUser(SeatUserId(seat.user), SeatUserId(seat.user));
      }
    }
    seat.slot = -1;
    seat.pid = -1;
  }
  seat.control.Reset();
  seat.pidFd.Reset();
  FreeSlot(seat.slot);
  seat.slot = -1;
}

}  // namespace

bool AwaitPacket(int control, char type, double seconds, std::int32_t* value) {
  const double deadline = Now() + seconds;
  for (;;) {
    LauncherPacket packet;
    int got = ReceivePacket(control, &packet, false);
    if (got > 0 && packet.type == type) {
      if (value != nullptr) *value = packet.value;
      return true;
    }
    if (got < 0) return false;
    double left = deadline - Now();
    if (left <= 0) return false;
    struct pollfd watch = {control, POLLIN, 0};
    poll(&watch, 1, static_cast<int>(left * 1000) + 1);
  }
}

bool StartLauncher(SeatProcess& seat) {
  const ContainmentSetup& setup = CurrentSetup();
  if (StopRequested()) {
    seat.startError = "the host is stopping";
    return false;
  }
  // A launcher that served the same program in an earlier game: the seat
  // takes it and its user (each turn brings its own seed).
  std::vector<SeatProcess>& idle = idleLaunchers.seats;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    if (idle[i].argv != seat.argv) continue;
    SeatProcess taken = std::move(idle[i]);
    idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
    if (!StillIdle(taken)) {
      StopSeat(taken);
      break;
    }
    FreeSeatUser(seat.user);
    seat = std::move(taken);
    return true;
  }
  std::vector<std::string> words = LauncherCommand(seat);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // What the launcher, or bubblewrap, says goes to a memory file, for the
  // reason when it does not start.
  int sockets[2] = {-1, -1};
  UniqueFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
  UniqueFd said(static_cast<int>(syscall(SYS_memfd_create, "launcher-errors", MFD_CLOEXEC)));
  if (!devNull.Valid() || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    seat.startError = std::string("cannot start the launcher: ") + std::strerror(errno);
    StopSeat(seat);
    return false;
  }
  UniqueFd theirEnd(sockets[1]);
  seat.control.Reset(sockets[0]);
  SpawnPlan plan;
  plan.path = argv[0];
  plan.argv = argv.data();
  // The launcher's environment is its programs' (bubblewrap's own is the
  // host's: it clears it for the sandbox).
  plan.envp = setup.containment == Containment::kSandbox ? environ : ProgramEnvironmentArray();
  plan.fds[0] = plan.fds[1] = devNull.Get();
  plan.fds[2] = said.Valid() ? said.Get() : devNull.Get();
  plan.fds[3] = theirEnd.Get();
  plan.leaveTerminal = true;  // and so do its programs (see RunLauncher)
  std::vector<UniqueFd> groups;
  if (setup.containment == Containment::kSandbox && setup.seatGroups) {
    for (int group : OpenSeatGroup(seat.user, setup.sandboxOptions.memoryBytes,
                                   setup.sandboxOptions.processes)) {
      groups.emplace_back(group);
    }
    if (groups.empty()) {
      seat.startError =
          std::string("cannot make the seat's control group: ") + std::strerror(errno);
      StopSeat(seat);
      return false;
    }
    for (std::size_t i = 0; i < groups.size() && i < 2; ++i) plan.groups[i] = groups[i].Get();
  }
  int flags = 0;
  if (setup.containment == Containment::kUserPidNamespace) {
    // The launcher is the first process of a PID namespace of the seat's own,
    // with no network; inside a user namespace whose root is the host's own
    // user (the launcher's powers end there, and its programs have none),
    // unless the host is root, whose launcher needs none to give each program
    // a user of its own.
    flags = CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | (setup.asRoot ? 0 : CLONE_NEWUSER);
    plan.mapUser = !setup.asRoot;
    std::snprintf(plan.uidMap, sizeof plan.uidMap, "0 %u 1", geteuid());
    std::snprintf(plan.gidMap, sizeof plan.gidMap, "0 %u 1", getegid());
  }
  int spawnError = 0;
  // A stop ends a subreaper's turn by SIGTERM, for it to end its programs
  // first (see launcher.h); the first process of a namespace takes them along.
  pid_t pid = SpawnClaimed(plan, flags, &seat.slot, &spawnError,
                           setup.containment == Containment::kSubreaper ? SIGTERM : SIGKILL);
  groups.clear();
  theirEnd.Reset();
  devNull.Reset();
  if (pid < 0) {
    seat.startError = std::string("cannot start the launcher: ") + std::strerror(spawnError);
    StopSeat(seat);
    return false;
  }
  seat.pid = pid;
  seat.pidFd.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  // The launcher says when it is ready; a sandbox takes some milliseconds.
  if (AwaitPacket(seat.control.Get(), kLauncherReady, 10)) return true;
  const std::string why = FirstLineOf(said.Get());
  seat.startError = setup.containment == Containment::kSandbox ? "the sandbox did not start"
                                                               : "the turn launcher did not start";
  if (!why.empty()) seat.startError += ": " + why;
  StopSeat(seat);
  return false;
}

ChildResult LauncherTurn(SeatProcess& seat, const ChildTurn& turn) {
  ChildResult result;
  const double started = Now();
  if (seat.pid < 0 && !StartSeat(seat)) {
    result.startError = seat.startError;
    return result;
  }
  TurnPipes pipes(turn.input, turn.limits, result);
  if (!pipes.Open()) return result;
  const int theirs[3] = {pipes.Theirs(0), pipes.Theirs(1), pipes.Theirs(2)};
  const bool sent = SendRun(seat.control.Get(), theirs, turn.seed);
  pipes.Handed();
  if (!sent) {
    AbandonSeat(seat);
    result.startError = "the turn launcher is gone";
    return result;
  }
  const double deadline = started + turn.limits.seconds;
  double killDeadline = 0;  // once the launcher was told to kill
  bool done = false;
  int status = 0;
  result.started = true;
  while (!done) {
    const double now = Now();
    if (killDeadline == 0 && (now >= deadline || result.outputOverflow)) {
      result.timedOut = !result.outputOverflow;
      SendPacket(seat.control.Get(), kLauncherKill, 0);
      killDeadline = now + kTurnMarginSeconds / 4;
    } else if (killDeadline > 0 && now >= killDeadline) {
      AbandonSeat(seat);  // a launcher that does not answer goes, with all it holds
      break;
    }
    const double until = killDeadline > 0 ? killDeadline : deadline;
    bool ready[2];
    const int wait = static_cast<int>((until - now) * 1000) + 1;
    if (!pipes.Pump({seat.control.Get(), seat.pidFd.Get()}, ready, wait)) {
      break;
    }
    if (ready[0]) {
      LauncherPacket packet;
      int got;
      while ((got = ReceivePacket(seat.control.Get(), &packet, false)) > 0) {
        if (packet.type == kLauncherFailed) {
          result.started = false;
          result.startError = std::strerror(packet.value);
          done = true;
        } else if (packet.type == kLauncherDone) {
          status = packet.value;
          done = true;
        }
      }
      if (got < 0 && !done) {
        // The launcher died under the turn, and everything in it went too.
        AbandonSeat(seat);
        result.signal = SIGKILL;
        break;
      }
    } else if (ready[1]) {
      AbandonSeat(seat);
      result.signal = SIGKILL;
      break;
    }
  }
  pipes.Finish();
  if (result.signal == 0) {
    DecodeStatus(status, result);
  } else {
    result.exitStatus = -1;
    if (result.timedOut) result.signal = 0;
  }
  result.seconds = Now() - started;
  return result;
}

void StopIdleLaunchers() {
  for (SeatProcess& seat : idleLaunchers.seats) StopSeat(seat);
  idleLaunchers.seats.clear();
}

IdleLaunchers::~IdleLaunchers() {
  for (SeatProcess& seat : seats) StopSeat(seat);
}

void ReleaseSeat(SeatProcess& seat) {
  const ContainmentSetup& setup = CurrentSetup();
  std::int32_t left = 1;
  // A sandbox's folders are emptied first; any other launcher's last turn
  // left it as it found it (or it was abandoned).
  const bool keep = seat.pid > 0 && idleLaunchers.seats.size() < kIdleLaunchers &&
                    (setup.containment != Containment::kSandbox ||
                     (SendPacket(seat.control.Get(), kLauncherEmpty, 0) &&
                      AwaitPacket(seat.control.Get(), kLauncherDone, 1, &left) && left == 0));
  if (keep) {
    idleLaunchers.seats.push_back(std::move(seat));
    seat = SeatProcess();
    return;
  }
  StopSeat(seat);
}

void StopSeat(SeatProcess& seat) {
  const ContainmentSetup& setup = CurrentSetup();
  if (seat.pid > 0) {
    // Closing the socket tells the launcher to end; one that does not end at
    // once is killed, and its namespace with it.
    seat.control.Reset();
    struct pollfd watch = {seat.pidFd.Get(), POLLIN, 0};
    if (seat.pidFd.Valid()) poll(&watch, 1, 100);
  }
  AbandonSeat(seat);
  seat.program.Reset();
  if (seat.user >= 0) {
    // Only without a PID namespace can anything of the seat's user be left
    // beyond what ended with its launcher; the uid is this host's alone.
    if (setup.containment == Containment::kSubreaper)
      SweepUser(SeatUserId(seat.user), SeatUserId(seat.user));
    FreeSeatUser(seat.user);
  }
  seat.user = -1;
}

}  // namespace morvak::host
