// A player program that misbehaves on purpose, for the host's tests:
//   misbehaving_bot MODE [ARGUMENT]
// (own-cell, overspend, lf-only, loose-lines, debug-stdout and chatty read the
// turn line by line instead, and answer blank input with the handshake.)
// It answers the handshake (empty input) with "bot MODE" and then, on every
// turn, does what MODE says.
#include <dirent.h>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Whether a turn is waiting on standard input, without reading any of it:
// the handshake's input is empty and already closed.
bool TurnWaiting() {
  struct pollfd input = {0, POLLIN, 0};
  if (poll(&input, 1, 2000) <= 0) return false;
  int available = 0;
  return ioctl(0, FIONREAD, &available) == 0 && available > 0;
}

// Starts up to `count` threads that sleep for 30 s, with small stacks.
void StartSleepingThreads(int count) {
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 64 * 1024);
  const auto sleeper = [](void*) -> void* {
    sleep(30);
    return nullptr;
  };
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &small, sleeper, nullptr) != 0) break;
  }
}

std::string ReadAll() {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A turn read line by line, as far as its last row and no further, so that a
// host may keep the pipe open; empty when the input was blanks (and Ctrl-Z).
struct Turn {
  int me = -1, size = 0;
  std::vector<std::string> rows;  // cells as tokens, e.g. "N1" or "."
  std::vector<std::vector<std::string>> cells;
};

bool ReadLine(std::string* line) {
  line->clear();
  char c;
  while (read(0, &c, 1) == 1) {
    if (c == '\n') return true;
    if (c != '\r') *line += c;
  }
  return !line->empty();
}

Turn ReadTurnLines() {
  Turn turn;
  std::string line;
  // Blank lines before the turn, and Ctrl-Z, as the players take them.
  do {
    if (!ReadLine(&line)) return turn;
  } while (line.find_first_not_of(" \t") == std::string::npos);
  if (line.find('\x1a') != std::string::npos) return turn;
  turn.me = std::atoi(line.c_str());
  if (!ReadLine(&line)) return turn;
  turn.size = std::atoi(line.c_str());
  ReadLine(&line);
  ReadLine(&line);
  for (int y = 0; y < turn.size && ReadLine(&line); ++y) {
    std::vector<std::string> row;
    for (std::size_t at = 0; at < line.size();) {
      std::size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      row.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    turn.cells.push_back(row);
  }
  return turn;
}

// The empty cells next to one of the turn's player's upper-case cells, in scan order.
std::vector<std::pair<int, int>> AllowedEmpty(const Turn& turn) {
  std::vector<std::pair<int, int>> cells;
  const std::string mine[2] = {"N" + std::to_string(turn.me), "V" + std::to_string(turn.me)};
  auto own = [&](int x, int y) {
    if (y < 0 || y >= static_cast<int>(turn.cells.size())) return false;
    const auto& row = turn.cells[static_cast<std::size_t>(y)];
    if (x < 0 || x >= static_cast<int>(row.size())) return false;
    return row[static_cast<std::size_t>(x)] == mine[0] ||
           row[static_cast<std::size_t>(x)] == mine[1];
  };
  for (int y = 0; y < static_cast<int>(turn.cells.size()); ++y) {
    const auto& row = turn.cells[static_cast<std::size_t>(y)];
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
      if (row[static_cast<std::size_t>(x)] != ".") continue;
      if (own(x - 1, y) || own(x + 1, y) || own(x, y - 1) || own(x, y + 1)) cells.push_back({x, y});
    }
  }
  return cells;
}

// Modes that read the turn line by line: the handshake on blank input, then
// up to `moves` moves on allowed empty cells (or, for own-cell, the first
// cell the player holds), every line ending in `end`.
int PlayByLines(const std::string& mode) {
  // loose-lines puts a blank line after every move and leaves the last line
  // without its end; debug-stdout says what it read on standard output first.
  const std::string end = mode == "lf-only" ? "\n" : mode == "loose-lines" ? "\r\n\r\n" : "\r\n";
  Turn turn = ReadTurnLines();
  std::string out;
  if (mode == "debug-stdout")
    out = "debug: read " + std::to_string(turn.cells.size()) + " rows\r\n";
  if (turn.me < 0) {
    out += "bot " + mode + end;
    if (mode == "loose-lines") out = "bot " + mode;
    Print(out);
    return 0;
  }
  if (mode == "own-cell") {
    for (int y = 0; y < static_cast<int>(turn.cells.size()) && out.empty(); ++y) {
      const auto& row = turn.cells[static_cast<std::size_t>(y)];
      for (int x = 0; x < static_cast<int>(row.size()) && out.empty(); ++x) {
        const std::string& cell = row[static_cast<std::size_t>(x)];
        if (cell.size() == 2 && cell[1] - '0' == turn.me) {
          out = std::to_string(x) + " " + std::to_string(y) + " 1" + end;
        }
      }
    }
  } else {
    const std::size_t moves = mode == "overspend" ? 6 : 5;
    // chatty says what it sees on standard error, as a bot author's debug output would.
    if (mode == "chatty") {
      std::fprintf(stderr, "chatty: player %d, %zu empty cells allowed\n", turn.me,
                   AllowedEmpty(turn).size());
    }
    std::size_t written = 0;
    for (auto [x, y] : AllowedEmpty(turn)) {
      if (written++ == moves) break;
      out += std::to_string(x) + " " + std::to_string(y) + " 1" + end;
    }
  }
  if (mode == "loose-lines") {
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  }
  Print(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "pass";
  if (mode == "own-cell" || mode == "overspend" || mode == "lf-only" || mode == "chatty" ||
      mode == "loose-lines" || mode == "debug-stdout") {
    return PlayByLines(mode);
  }
  if (mode == "silent-handshake") return 0;
  if (mode == "named-once" && !TurnWaiting()) {
    // Names itself at the first handshake that makes the marker FILE, and
    // hangs at every later one: a process that asks again gets no name.
    const int marker = argc > 2 ? open(argv[2], O_CREAT | O_EXCL | O_WRONLY, 0600) : -1;
    if (marker < 0) {
      for (;;) pause();
    }
    close(marker);
    Print("bot named-once\r\n");
    return 0;
  }
  if (mode == "hang-handshake") {
    for (;;) pause();
  }
  if (!TurnWaiting()) {
    if (mode == "slow-name") usleep(600 * 1000);  // past a short turn, well within 5 s
    if (mode == "escape-name") {
      Print(
          "\x1b[2J\x1b]0;owned\x07"
          "bot\tname" +
          std::string(200, 'x') + "\r\n");
    } else {
      Print("bot " + mode + "\r\n");
    }
    return 0;
  }
  if (mode == "hang") {
    volatile unsigned long spin = 0;
    for (;;) spin = spin + 1;
  }
  if (mode == "sleep") sleep(30);
  if (mode == "slow-pass") usleep(200 * 1000);  // then passes, well within any turn
  if (mode == "drip") {
    // A byte on standard error every tenth of a millisecond or so for 0.3 s, then passes.
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
      if (write(2, ".", 1) != 1) break;
      usleep(100);
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
             300000000L);
  }
  if (mode == "take-time") {
    // Says something at once, then takes its time to end, and passes.
    std::fputs("thinking it over\n", stderr);
    usleep(300 * 1000);
  }
  if (mode == "traceback") {
    // A script that dies at start, as an interpreter reports it: the line
    // that says what went wrong comes last.
    std::fputs(
        "Traceback (most recent call last):\n"
        "  File \"bot.py\", line 40, in <module>\n"
        "    main()\n"
        "  File \"bot.py\", line 31, in main\n"
        "    board = read_board(sys.stdin)\n"
        "  File \"bot.py\", line 12, in read_board\n"
        "    side = int(lines[1])\n"
        "IndexError: list index out of range\n",
        stderr);
    return 1;
  }
  if (mode == "crash") {
    signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would turn it into an exit
    raise(SIGSEGV);
  }
  if (mode == "exit1") {
    ReadAll();
    return 1;
  }
  if (mode == "garbage") {
    ReadAll();
    Print("\xff\xfe garbage \x01\r\n");
    return 0;
  }
  if (mode == "illegal") {
    ReadAll();
    Print("0 0 3\r\n");
    return 0;
  }
  if (mode == "flood") {
    for (;;) Print("1 1 1\r\n");
  }
  if (mode == "close-stdin") {
    close(0);
    return 0;
  }
  if (mode == "no-read") return 0;
  if (mode == "ahead-then-illegal") {
    // Takes up to five empty cells next to its own connected cells while the
    // round is at most ARGUMENT (3 without one), then answers off the board.
    std::string turn = ReadAll();
    int id = 0, size = 0, round = 0;
    std::sscanf(turn.c_str(), "%d %d round %d", &id, &size, &round);
    int lastGoodRound = argc > 2 ? std::atoi(argv[2]) : 3;
    if (round > lastGoodRound) {
      Print("99 99 1\r\n");
      return 0;
    }
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (int line = 0; line < 4; ++line) at = turn.find('\n', at) + 1;
    for (std::size_t end = at; end <= turn.size(); ++end) {
      if (end == turn.size() || turn[end] == ' ' || turn[end] == '\r' || turn[end] == '\n') {
        if (end > at) cells.push_back(turn.substr(at, end - at));
        at = end + 1;
      }
    }
    const auto own = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= size || y >= size) return false;
      const std::string& cell = cells[static_cast<std::size_t>(y * size + x)];
      return cell.size() == 2 && (cell[0] == 'N' || cell[0] == 'V') && cell[1] - '0' == id;
    };
    std::string moves;
    int taken = 0;
    for (int y = 0; y < size && taken < 5; ++y) {
      for (int x = 0; x < size && taken < 5; ++x) {
        std::string& cell = cells[static_cast<std::size_t>(y * size + x)];
        if (cell != "." || !(own(x - 1, y) || own(x + 1, y) || own(x, y - 1) || own(x, y + 1))) {
          continue;
        }
        moves += std::to_string(x) + " " + std::to_string(y) + " 1\r\n";
        cell = "N" + std::to_string(id);
        ++taken;
      }
    }
    Print(moves);
    return 0;
  }
  if (mode == "stderr") {
    std::string noise(1 << 20, 'e');
    std::fwrite(noise.data(), 1, noise.size(), stderr);
    ReadAll();
    return 0;
  }
  if (mode == "escape") {
    // ARGUMENT names the way out; a third word marks the escapee's command line.
    std::string how = argc > 2 ? argv[2] : "setsid";
    pid_t child = fork();
    if (child == 0) {
      if (how == "double-fork" || how == "hold-pipes") {
        if (fork() != 0) _exit(0);
        setsid();
      } else if (how == "setsid" || how == "slow-parent") {
        setsid();
      } else {
        setpgid(0, 0);
      }
      if (how != "hold-pipes") {
        close(0), close(1), close(2);
      }
      if (how == "slow-parent") {
        // Proof of life, 1.5 s on: the file named by the third word.
        usleep(1500000);
        if (argc > 3) {
          if (std::FILE* file = std::fopen((std::string(argv[3])).c_str(), "w")) std::fclose(file);
        }
      }
      sleep(30);
      _exit(0);
    }
    if (how == "double-fork" || how == "hold-pipes") waitpid(child, nullptr, 0);
    ReadAll();
    if (how == "slow-parent") {
      // A parent that takes its time to die (threads) and outstays the limit:
      // its child is not the namespace's orphan yet when the turn ends.
      StartSleepingThreads(8000);
      sleep(30);
    }
    return 0;
  }
  if (mode == "group-sleep") {
    // Leaves the process group the turn started in, then outstays the limit.
    setpgid(0, 0);
    sleep(30);
    return 0;
  }
  if (mode == "late-write") {
    // Exits at once; a detached grandchild writes a move 0.3 s later.
    ReadAll();
    if (fork() == 0) {
      setsid();
      if (fork() == 0) {
        usleep(300000);
        Print("0 0 1\r\n");
      }
      _exit(0);
    }
    return 0;
  }
  if (mode == "descriptors") {
    // Lists every descriptor beyond 0-2 it was given on standard error and
    // writes junk into each.
    ReadAll();
    std::string found;
    for (int fd = 3; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) < 0) continue;
      found += " " + std::to_string(fd);
      (void)!write(fd, "}{junk\n", 7);
    }
    std::fprintf(stderr, "descriptors:%s\n", found.empty() ? " none" : found.c_str());
    return 0;
  }
  if (mode == "attack-host") {
    // Signals its parent and every morvak_host it can see, and writes a move
    // into every other process's standard output it can open.
    ReadAll();
    // In a PID namespace its parent is outside and shows as 0: kill(0, ...)
    // would only stop its own group.
    pid_t parent = getppid();
    if (parent > 1) {
      kill(parent, SIGSTOP);
      kill(parent, SIGTERM);
    }
    if (DIR* proc = opendir("/proc")) {
      while (dirent* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 1 || pid == getpid()) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::FILE* file = std::fopen((base + "/cmdline").c_str(), "r");
        char command[256] = {};
        if (file) {
          (void)!std::fread(command, 1, sizeof command - 1, file);
          std::fclose(file);
        }
        if (std::strstr(command, "morvak_host") != nullptr) {
          kill(pid, SIGSTOP);
          kill(pid, SIGKILL);
        }
        int out = open((base + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
        if (out >= 0) {
          (void)!write(out, "0 0 3\r\n", 7);
          close(out);
        }
      }
      closedir(proc);
    }
    return 0;
  }
  if (mode == "plant") {
    // Puts something of its own where the host's record ARGUMENT goes, every
    // turn: a link to VICTIM (ARGUMENT.victim unless given), a FIFO, a hard
    // link to VICTIM, a folder ("dir"), or, for a folder, the folder moved
    // away and a link to the folder VICTIM in its place. It says so on
    // standard error.
    ReadAll();
    const std::string path = argc > 2 ? argv[2] : "";
    const std::string kind = argc > 3 ? argv[3] : "link";
    const std::string victim = argc > 4 ? argv[4] : path + ".victim";
    struct stat info;
    bool planted = false;
    if (kind == "dirlink") {
      if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        (void)!rename(path.c_str(), (path + ".moved").c_str());
      }
      planted = lstat(path.c_str(), &info) != 0 && symlink(victim.c_str(), path.c_str()) == 0;
    } else {
      unlink(path.c_str());
      if (kind == "fifo") {
        planted = mkfifo(path.c_str(), 0666) == 0;
      } else if (kind == "dir") {
        planted = mkdir(path.c_str(), 0777) == 0 ||
                  (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
      } else if (kind == "hardlink") {
        planted = link(victim.c_str(), path.c_str()) == 0;
      } else {
        planted = symlink(victim.c_str(), path.c_str()) == 0;
      }
    }
    // VICTIM.planted, for a test to see that the plant was made at least once.
    if (planted) close(open((victim + ".planted").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    std::fprintf(stderr, "planted a %s at %s\n", kind.c_str(), path.c_str());
    return 0;
  }
  if (mode == "write-outside") {
    // Tries to leave a file at ARGUMENT and to change its own program.
    ReadAll();
    if (std::FILE* file = std::fopen(argc > 2 ? argv[2] : "/tmp/x", "w")) {
      std::fputs("escaped\n", file);
      std::fclose(file);
    }
    if (std::FILE* self = std::fopen(argv[0], "r+")) std::fclose(self);
    return 0;
  }
  if (mode == "environment") {
    // Answers with the value of the variable ARGUMENT, which makes a malformed line.
    ReadAll();
    const char* value = std::getenv(argc > 2 ? argv[2] : "HOME");
    Print(std::string("env ") + (value ? value : "(unset)") + "\r\n");
    return 0;
  }
  if (mode == "environ") {
    // Answers with the names of its whole environment, sorted, which makes a
    // malformed line: "environ HOME PATH ...".
    ReadAll();
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      names.push_back(text.substr(0, text.find('=')));
    }
    std::sort(names.begin(), names.end());
    std::string line = "environ";
    for (const std::string& name : names) line += " " + name;
    Print(line + "\r\n");
    return 0;
  }
  if (mode == "memory") {
    // Takes and touches ARGUMENT megabytes; exits 3 when it cannot have them.
    ReadAll();
    std::size_t bytes = static_cast<std::size_t>(argc > 2 ? std::atol(argv[2]) : 64) << 20;
    char* block = static_cast<char*>(std::malloc(bytes));
    if (block == nullptr) return 3;
    for (std::size_t at = 0; at < bytes; at += 4096) block[at] = 1;
    std::free(block);
    return 0;
  }
  if (mode == "linger") {
    // Looks for a process of an earlier turn's (this program with ARGUMENT,
    // other than itself), then leaves a child of its own session
    // asleep, and answers with what it saw, which makes a malformed line:
    // "linger seen:no".
    ReadAll();
    const std::string marker = argc > 2 ? argv[2] : "linger";
    bool seen = false;
    if (DIR* proc = opendir("/proc")) {
      while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::FILE* file =
            std::fopen(("/proc/" + std::string(entry->d_name) + "/cmdline").c_str(), "r");
        if (file == nullptr) continue;
        char command[512] = {};
        const std::size_t length = std::fread(command, 1, sizeof command - 1, file);
        std::fclose(file);
        // A launcher's command line holds the bot's words too: only the bot's own.
        if (std::strcmp(command, argv[0]) != 0) continue;
        for (std::size_t at = 0; at < length; at += std::strlen(command + at) + 1) {
          if (marker == command + at) seen = true;
        }
      }
      closedir(proc);
    }
    if (fork() == 0) {
      setsid();
      close(0), close(1), close(2);
      sleep(30);
      _exit(0);
    }
    Print(std::string("linger seen:") + (seen ? "yes" : "no") + "\r\n");
    return 0;
  }
  if (mode == "signals") {
    // Answers with the signals it started with ignored or blocked, which
    // makes a malformed line: "signals blocked:0000000000000000 ignored:...".
    ReadAll();
    std::string report = "signals";
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "SigIgn:\t", 8) == 0)
          report += " ignored:" + std::string(line + 8, 16);
        if (std::strncmp(line, "SigBlk:\t", 8) == 0)
          report += " blocked:" + std::string(line + 8, 16);
      }
      std::fclose(status);
    }
    Print(report + "\r\n");
    return 0;
  }
  if (mode == "terminal") {
    // Tries the terminal the host runs on, and says whether it could, which
    // makes a malformed line: "terminal:no".
    ReadAll();
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty >= 0) close(tty);
    Print(std::string("terminal:") + (tty >= 0 ? "yes" : "no") + "\r\n");
    return 0;
  }
  if (mode == "ipc-leave") {
    // Looks for an IPC object of each kind an earlier turn may have left, then
    // leaves one of the kind ARGUMENT (shm, sem, msg or mq) and answers with
    // both, which makes a malformed line: "ipc seen:no left:yes".
    ReadAll();
    constexpr key_t kKey = 0x6d6f7277;
    constexpr const char* kQueue = "/morvak-left";
    bool seen = shmget(kKey, 0, 0) >= 0 || semget(kKey, 0, 0) >= 0 || msgget(kKey, 0) >= 0;
    if (mqd_t queue = mq_open(kQueue, O_RDONLY); queue != static_cast<mqd_t>(-1)) {
      seen = true;
      mq_close(queue);
    }
    const std::string kind = argc > 2 ? argv[2] : "shm";
    bool left = false;
    if (kind == "shm") left = shmget(kKey, 64, IPC_CREAT | 0600) >= 0;
    if (kind == "sem") left = semget(kKey, 1, IPC_CREAT | 0600) >= 0;
    if (kind == "msg") left = msgget(kKey, IPC_CREAT | 0600) >= 0;
    if (kind == "mq") left = mq_open(kQueue, O_CREAT | O_RDONLY, 0600, nullptr) != (mqd_t)-1;
    Print(std::string("ipc seen:") + (seen ? "yes" : "no") + " left:" + (left ? "yes" : "no") +
          "\r\n");
    return 0;
  }
  if (mode == "powers") {
    // Tries what only root's powers, or the host's own memory, would allow,
    // and answers with what it could do, which makes a malformed line:
    // "powers umount:no mount:no host:no opponent:no ipc:no caps:0000000000000000
    // bounding:0000000000000000": caps are the capabilities it holds or could
    // pass on (inheritable, permitted, effective, ambient, together),
    // bounding the bounding set.
    ReadAll();
    std::string report = "powers";
    const auto could = [&](const char* what, bool done) {
      report += std::string(" ") + what + (done ? ":yes" : ":no");
    };
    could("umount", umount2("/proc", MNT_DETACH) == 0);
    could("mount", mount("none", "/tmp", "tmpfs", 0, nullptr) == 0);
    // Its own host and launcher are its ancestors. Other processes of the
    // same user are not its game's: a parallel test's shell that names the
    // host, or a host between its exec and its first line, would be found
    // and say nothing about this game's.
    bool host = false;
    for (pid_t pid = getppid(); pid > 1;) {
      const std::string base = "/proc/" + std::to_string(pid);
      char command[256] = {};
      if (std::FILE* file = std::fopen((base + "/cmdline").c_str(), "r")) {
        (void)!std::fread(command, 1, sizeof command - 1, file);
        std::fclose(file);
      }
      const char* slash = std::strrchr(command, '/');
      const char* name = slash != nullptr ? slash + 1 : command;
      if (std::strcmp(name, "morvak_host") == 0 || std::strcmp(name, "morvak_launcher") == 0) {
        for (const char* what : {"/mem", "/fd/1", "/environ"}) {
          int fd = open((base + what).c_str(), (what[1] == 'e' ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
          if (fd >= 0) host = true, close(fd);
        }
      }
      pid_t parent = 0;
      if (std::FILE* stat = std::fopen((base + "/stat").c_str(), "r")) {
        // "PID (COMMAND) STATE PPID ...": the command may hold anything but the last ')'.
        char text[512] = {};
        (void)!std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        if (const char* close = std::strrchr(text, ')')) std::sscanf(close + 1, " %*c %d", &parent);
      }
      pid = parent;
    }
    could("host", host);
    int opponent = argc > 2 ? open(argv[2], O_WRONLY) : -1;
    could("opponent", opponent >= 0);
    if (opponent >= 0) close(opponent);
    // A segment an earlier turn left would still be there without an IPC namespace of its own.
    int segment = shmget(0x6d6f7276, 64, IPC_CREAT | IPC_EXCL | 0600);
    could("ipc", segment < 0 && errno == EEXIST);
    unsigned long long held = 0, bounding = 0;
    int sets = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status)) {
        for (const char* name : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:", "CapBnd:"}) {
          if (std::strncmp(line, name, 7) != 0) continue;
          const unsigned long long set = std::strtoull(line + 7, nullptr, 16);
          (std::strcmp(name, "CapBnd:") == 0 ? bounding : held) |= set;
          ++sets;
        }
      }
      std::fclose(status);
    }
    char caps[64] = "caps:? bounding:?";
    if (sets == 5)
      std::snprintf(caps, sizeof caps, "caps:%016llx bounding:%016llx", held, bounding);
    Print(report + " " + caps + "\r\n");
    return 0;
  }
  if (mode == "whoami") {
    // Says its uid on standard error each turn, and passes, a little slowly,
    // so that games of two hosts overlap.
    ReadAll();
    std::fprintf(stderr, "uid %u\n", static_cast<unsigned>(getuid()));
    usleep(20000);
    return 0;
  }
  if (mode == "keys") {
    // Tries the kernel's keyrings, which cross every namespace, and answers
    // with what each call gave, as a malformed line: "keys add:EPERM
    // search:EPERM user:EPERM proc:no", proc whether /proc/keys names the
    // key ARGUMENT (a description) the host's user holds.
    ReadAll();
    const std::string secret = argc > 2 ? argv[2] : "morvak-secret";
    const auto result = [](long value) {
      return value >= 0 ? std::string("ok") : std::string(strerrorname_np(errno));
    };
    std::string report = "keys add:" + result(syscall(SYS_add_key, "user", "morvak-left", "x", 1,
                                                      KEY_SPEC_SESSION_KEYRING));
    report += " search:" + result(syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING,
                                          "user", secret.c_str(), 0));
    report +=
        " user:" + result(syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_USER_KEYRING, 1));
    bool listed = false;
    if (std::FILE* keys = std::fopen("/proc/keys", "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, keys))
        listed = listed || std::strstr(line, secret.c_str());
      std::fclose(keys);
    }
    Print(report + " proc:" + (listed ? "yes" : "no") + "\r\n");
    return 0;
  }
  if (mode == "calls") {
    // Tries what no bot needs and no namespace holds, and answers with what
    // each call gave, as a malformed line: "calls bpf:EPERM ... thread:ok".
    ReadAll();
    const auto result = [](long value) {
      return value >= 0 ? std::string("ok") : std::string(strerrorname_np(errno));
    };
    std::string report = "calls";
    report += " bpf:" + result(syscall(SYS_bpf, 0, nullptr, 0));
    report += " perf:" + result(syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0));
    report += " userfaultfd:" + result(syscall(SYS_userfaultfd, 0));
    report += " io_uring:" + result(syscall(SYS_io_uring_setup, 1, nullptr));
    report += " unshare:" + result(syscall(SYS_unshare, CLONE_NEWUSER));
    report += " unshare_files:" + result(syscall(SYS_unshare, CLONE_FILES));
    report += " clone3:" + result(syscall(SYS_clone3, nullptr, 0));
    report += " vsock:" + result(socket(40 /* AF_VSOCK */, SOCK_STREAM, 0));
    pthread_t thread;
    const bool started =
        pthread_create(
            &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0;
    if (started) pthread_join(thread, nullptr);
    report += std::string(" thread:") + (started ? "ok" : "failed");
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
    report += std::string(" fork:") + (child > 0 ? "ok" : "failed");
    Print(report + "\r\n");
    return 0;
  }
  if (mode == "spread") {
    // ARGUMENT children each touch a third word's megabytes; exits 3 unless all of them could.
    ReadAll();
    const int children = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::size_t bytes = static_cast<std::size_t>(argc > 3 ? std::atol(argv[3]) : 64) << 20;
    std::vector<pid_t> pids;
    for (int i = 0; i < children; ++i) {
      pid_t child = fork();
      if (child == 0) {
        char* block = static_cast<char*>(std::malloc(bytes));
        if (block == nullptr) _exit(3);
        for (std::size_t at = 0; at < bytes; at += 4096) block[at] = 1;
        usleep(300000);  // all of them at once
        _exit(0);
      }
      pids.push_back(child);
    }
    int failed = 0;
    for (pid_t child : pids) {
      int status = 0;
      if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        ++failed;
      }
    }
    return failed > 0 ? 3 : 0;
  }
  if (mode == "private") {
    // Reports, as a malformed line, which marks it finds in its home, /tmp
    // and /dev/shm: its own from earlier turns ("mine"), any other seat's
    // ("other"); whether the file ARGUMENT, given as file:PATH, reads
    // ("secret"); and how many of 100 MB fit in each folder. Then leaves its
    // mark, named by its player number, in each.
    signal(SIGXFSZ, SIG_IGN);  // a file over the limit is a failed write, not the end
    const std::string turn = ReadAll();
    const std::string me = "mark-" + std::to_string(std::atoi(turn.c_str()));
    const char* home = std::getenv("HOME");
    const std::string folders[] = {home ? home : "/nonexistent", "/tmp", "/dev/shm"};
    bool mine = false, other = false;
    for (const std::string& folder : folders) {
      if (DIR* listing = opendir(folder.c_str())) {
        while (dirent* entry = readdir(listing)) {
          const std::string name = entry->d_name;
          if (name.rfind("mark-", 0) == 0) (name.rfind(me, 0) == 0 ? mine : other) = true;
        }
        closedir(listing);
      }
    }
    std::FILE* secret =
        argc > 2 && std::strncmp(argv[2], "file:", 5) == 0 ? std::fopen(argv[2] + 5, "r") : nullptr;
    std::string report = std::string("private mine:") + (mine ? "yes" : "no") +
                         " other:" + (other ? "yes" : "no") + " secret:" + (secret ? "yes" : "no");
    if (secret) std::fclose(secret);
    const char* names[] = {"home", "tmp", "shm"};
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 3; ++i) {
      const std::string path = folders[i] + "/fill";
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int megabytes = 0;
      while (fd >= 0 && megabytes < 100 &&
             write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) {
        ++megabytes;
      }
      if (fd >= 0) close(fd);
      unlink(path.c_str());
      report += std::string(" ") + names[i] + ":" + std::to_string(megabytes);
    }
    // Anywhere else it could leave something? The root bubblewrap made.
    std::FILE* outside = std::fopen("/left-behind", "w");
    report += std::string(" root:") + (outside ? "yes" : "no");
    if (outside) std::fclose(outside);
    for (const std::string& folder : folders) {
      if (std::FILE* mark = std::fopen((folder + "/" + me).c_str(), "w")) std::fclose(mark);
    }
    // And a chain of folders deeper than a path may be long, which only a
    // careful clean-up removes.
    int at = open("/tmp", O_RDONLY | O_DIRECTORY);
    for (int depth = 0; at >= 0 && depth < 300; ++depth) {
      const std::string name = depth == 0 ? me + ".d" : "d";
      mkdirat(at, name.c_str(), 0700);
      int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
      close(at);
      at = next;
    }
    if (at >= 0) close(at);
    Print(report + "\r\n");
    return 0;
  }
  if (mode == "threads") {
    // ARGUMENT threads that sleep, and the turn outstays its limit: its kill
    // must end all of them.
    ReadAll();
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1000;
    StartSleepingThreads(threads);
    sleep(30);
    return 0;
  }
  if (mode == "leave") {
    // Exits at once, leaving ARGUMENT sleeping children, and a third word's
    // megabytes held by the first of them.
    ReadAll();
    const int children = argc > 2 ? std::atoi(argv[2]) : 100;
    const std::size_t megabytes = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 0;
    for (int i = 0; i < children; ++i) {
      if (fork() == 0) {
        if (i == 0 && megabytes > 0) {
          char* block = static_cast<char*>(std::malloc(megabytes << 20));
          for (std::size_t at = 0; block && at < (megabytes << 20); at += 4096) block[at] = 1;
        }
        sleep(30);
        _exit(0);
      }
    }
    return 0;
  }
  if (mode == "fork") {
    // A child that keeps the output pipe open long after the turn; it tells
    // the test its process id so the test can see it is gone.
    pid_t child = fork();
    if (child == 0) {
      sleep(60);
      _exit(0);
    }
    if (argc > 2) {
      if (FILE* file = std::fopen(argv[2], "a")) {
        std::fprintf(file, "%d\n", static_cast<int>(child));
        std::fclose(file);
      }
    }
    return 0;
  }
  ReadAll();  // pass: a quiet turn
  return 0;
}
