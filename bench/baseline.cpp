// The floor a player's turn is measured against: a process that only reads its
// input to the end and writes one line, built and linked like the players.
#include <unistd.h>

int main() {
  static char buffer[1 << 16];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  static const char line[] = "0 0 1\r\n";
  return write(STDOUT_FILENO, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
