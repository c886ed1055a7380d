// A player program that misbehaves on purpose, for the host's tests:
//   misbehaving_bot MODE [ARGUMENT]
// It answers the handshake (empty input) with "bot MODE" and then, on every
// turn, does what MODE says.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Whether a turn is waiting on standard input, without reading any of it:
// the handshake's input is empty and already closed.
bool TurnWaiting() {
  struct pollfd input = {0, POLLIN, 0};
  if (poll(&input, 1, 2000) <= 0) return false;
  int available = 0;
  return ioctl(0, FIONREAD, &available) == 0 && available > 0;
}

std::string ReadAll() {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "pass";
  if (mode == "silent-handshake") return 0;
  if (mode == "hang-handshake") {
    for (;;) pause();
  }
  if (!TurnWaiting()) {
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
