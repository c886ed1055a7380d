// morvak_host: plays games and tournaments between programs that speak the
// turn protocol; also views replays, merges results and checks a program.
#include <sys/prctl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/ladder/ladder.h"

int main(int argc, char** argv) {
  using namespace morvak::host;
  // Whatever the command, nothing of the same user (a program of another
  // host's, say) may read its memory or trace it.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const std::vector<std::string> words(argv + 1, argv + argc);
  const std::string first = words.empty() ? "" : words.front();
  const std::vector<std::string> rest(words.begin() + (words.empty() ? 0 : 1), words.end());
  Diagnostics diagnostics;
  const int status = first == "view"     ? View(rest, diagnostics)
                     : first == "merge"  ? Merge(rest, diagnostics)
                     : first == "check"  ? Check(rest, diagnostics)
                     : first == "turn"   ? Turn(rest, diagnostics)
                     : first == "replay" ? Replay(rest, diagnostics)
                     : first == "ladder" ? Ladder(rest, diagnostics)
                                         : Play(words, diagnostics);
  std::fputs(diagnostics.Text().c_str(), stderr);
  return status;
}
