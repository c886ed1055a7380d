// A player program that misbehaves on purpose, for the host's tests:
//   misbehaving_bot MODE [FILE]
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
