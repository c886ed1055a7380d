// The floor a player's turn is measured against: a process that only reads its
// input to the end and writes one line, built and linked like the players.
// Built twice: `baseline` reads into a static buffer of 64 KiB, as the players
// did before they read into their own turn state; `baseline_lean` reads 4 KiB
// at a time into its stack, which start-up has touched already, the least any
// program can do to read a turn.
#include <unistd.h>

int main() {
#if defined(MORVAK_LEAN_FLOOR)
  char buffer[1 << 12];
#else
  static char buffer[1 << 16];
#endif
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  static const char line[] = "0 0 1\r\n";
  return write(STDOUT_FILENO, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
