// Runs a seat's program, one turn at a time, contained: each turn's program
// starts in a PID namespace (a worker thread's, or a seat's with its launcher,
// see launcher.h, or a bubblewrap sandbox's) whose first process ends every
// process the turn started before the turn is over. As root no program keeps
// root's powers: each seat runs as a user of its own.
//
// The process layer's one face: the files behind it (spawn, graveyard,
// turn_pipes, thread_namespace, seat_launcher, sandbox_words, containment,
// helper_process) are the layer's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/process/unique_fd.h"

namespace morvak::host {

// How turns are held.
enum class Containment {
  kPidNamespace,      // a PID namespace per seat and game (the host may make one: root)
  kUserPidNamespace,  // the same inside a user namespace of the host's own user
  kSubreaper,         // no namespace to be had: the launcher is the subreaper of the turn
  kSandbox,           // --sandbox: bubblewrap, a user of its own, no network, read-only files
};

// What --sandbox adds, and its limits.
struct SandboxOptions {
  bool on = false;
  std::uint64_t memoryBytes = 0;           // address space (its default: the options' table)
  std::uint64_t fileBytes = 64ULL << 20;   // largest file written
  std::uint64_t processes = 64;            // processes of the seat's user
  std::uint64_t openFiles = 256;           // descriptors
  std::uint64_t scratchBytes = 0;          // each of home, /tmp and /dev/shm (likewise)
  std::vector<std::string> recordFolders;  // the host's, whole paths: never in a program's folder
  std::vector<std::string> environment;    // --env's words: NAME or NAME=VALUE, for every mode
};

// Picks the containment once, before any turn and once the host's signal
// dispositions are set (what it ignores then is put back to the default in
// every program): --sandbox, else the best the machine allows. `launcher` is the path of
// morvak_launcher. False, with `error` set, when the launcher is missing or a sandbox was asked for
// and this machine cannot make one.
bool SetUpContainment(const std::string& launcher, const SandboxOptions& sandbox,
                      std::string* error);

// The containment SetUpContainment chose.
Containment CurrentContainment();

// Releases what SetUpContainment holds.
void TearDownContainment();

// Under --sandbox where no control group can hold a seat's limits: a line
// saying that they hold per process; "" otherwise.
std::string SandboxLimitsNote();

// Whether `argv` may run as a seat: under --sandbox, that its folder is
// neither the host user's home nor holds the host's records; as root, that a
// seat's user can start it where it starts (the host's folder, outside
// --sandbox) and read the files its words name. False with `error` saying
// what to change.
bool SeatCanRun(const std::vector<std::string>& argv, std::string* error);

// Standard output a turn may write; more is a fault.
inline constexpr std::size_t kTurnOutputBytes = 4096;

// A turn's limits. Its time has no default here: the caller's is the one
// (--turn-time's, from the options' table).
struct ChildLimits {
  explicit ChildLimits(double wallSeconds) : seconds(wallSeconds) {}
  double seconds;                              // wall time from start to exit
  std::size_t outputBytes = kTurnOutputBytes;  // standard output kept; more is a fault
  std::size_t errorBytes = 64 * 1024;  // standard error kept; the rest is drained and dropped
  bool keepInputOpen = false;          // never close standard input (a host may keep it open)
};

// One turn, all the process layer needs of it in one value.
struct ChildTurn {
  std::string_view input;  // on the program's standard input, which is closed once written
  ChildLimits limits;
  std::optional<std::uint64_t> seed;  // its program's MORVAK_SEED (kSeedVariable), or none
};

// Margin past the time limit within which a turn is always over: the
// launcher's answer and the last of the pipes.
inline constexpr double kTurnMarginSeconds = 0.08;

struct ChildResult {
  bool started = false;         // false: the program could not be started
  std::string startError;       // why, when it could not
  int exitStatus = -1;          // its exit status, or -1 when a signal ended it
  int signal = 0;               // the signal that ended it
  bool timedOut = false;        // killed at the time limit
  bool outputOverflow = false;  // wrote more than the output limit
  std::string output;           // standard output, up to the limit
  std::string errors;           // standard error, up to its limit
  double seconds = 0;           // from the start to the end of the turn
};

// One seat's launcher and its program.
struct SeatProcess {
  std::vector<std::string> argv;  // the program, argv[0] a path
  pid_t pid = -1;                 // the launcher (or bubblewrap), a child of the host
  UniqueFd pidFd;
  UniqueFd control;        // the host's end of the control socket
  int slot = -1;           // its entry among the running launchers
  int user = -1;           // its own user, as root (see seat_users.h), or -1
  UniqueFd program;        // the program's file, opened by root for that user to run, or none
  std::string startError;  // why the launcher is not running, or ""
};

// Starts the launcher for `seat.argv`; false, with seat.startError set, when it fails.
bool StartSeat(SeatProcess& seat);

// Plays one turn of the seat's program. Starts the launcher first if it is not running.
ChildResult RunTurn(SeatProcess& seat, const ChildTurn& turn);

// Ends the seat's launcher and everything in it, and frees its user.
void StopSeat(SeatProcess& seat);

// After a game: a seat's launcher is kept for the same program's next game on
// this thread, a sandbox emptied first (home, /tmp, /dev/shm); one that cannot
// be is stopped, as is everything in the thread's own namespace's mode.
void ReleaseSeat(SeatProcess& seat);

// Runs `play`, which plays turns, on a thread of its own: one that may hold
// the PID namespace its turns need, which goes with it, and the one thread
// that handles the stop signals (SIGINT, SIGTERM, SIGHUP), so that a signal
// that ends its programs is handled, and the stop seen, before it can see
// them end. Returns once `play` has.
void RunContained(const std::function<void()>& play);

// How a process ended, from its wait status.
struct ExitStatus {
  int code = -1;   // its exit status, or -1 when a signal ended it
  int signal = 0;  // the signal that ended it, or 0
};

// The one decoding of a wait status.
ExitStatus DecodeWaitStatus(int status);

// A process of the host's own (a worker of a tournament), started by the
// same path as every seat's: its standard input /dev/null, its standard
// error the host's, its standard output the pipe `output` reads. A stop
// (RequestStop) sends it SIGTERM, for it to end as a host does.
struct HelperProcess {
  pid_t pid = -1;
  int slot = -1;
  UniqueFd output;
};

// Starts `argv` (argv[0] a path) as a helper; false, with `error` set, when it cannot.
bool StartHelper(const std::vector<std::string>& argv, HelperProcess* helper, std::string* error);

// Tells the helper to stop (SIGTERM), as a stop does.
void StopHelper(const HelperProcess& helper);

// Waits up to `timeoutMs` for output of those of `helpers` whose output is
// open, and gives what one read of each ready one brought to `got`; an output
// at its end is closed. False when none is open or the wait failed.
bool ReadHelpers(const std::vector<HelperProcess*>& helpers, int timeoutMs,
                 const std::function<void(HelperProcess& helper, std::string_view bytes)>& got);

// Waits for the helper to end and frees its slot; how it ended.
ExitStatus WaitHelper(HelperProcess& helper);

// Kills every launcher still running, with everything in it, and makes
// StopRequested true, so that no more turns start, and tells every helper to
// stop: for the host's signal handler, and safe to call there.
void RequestStop();

// Whether RequestStop has been called.
bool StopRequested();

}  // namespace morvak::host
