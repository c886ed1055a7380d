// morvak_host turn: one turn's input from a saved game, to play it again by hand.
#pragma once

#include <string>
#include <vector>

namespace morvak::host {

// morvak_host turn REPLAY N [--seat S]: prints the input turn N (as the viewer
// numbers the turns, from 1) of the replay gave its seat, byte for byte, or
// with --seat the same board as seat S would have read it. `args` are the
// words after "turn"; returns the exit status, and on a usage or replay error
// sets `error` to one line.
int TurnCommand(const std::vector<std::string>& args, std::string* output, std::string* error);

}  // namespace morvak::host
