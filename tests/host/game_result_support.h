// What the in-process tests of the verdicts and the records share: game
// records built by hand.
#pragma once

#include <vector>

#include "host/verdict/results.h"

namespace morvak::testing {

// A game record: seat i played program programs[i] and finished at ranks[i].
host::GameResult Game(int number, int set, const std::vector<int>& programs,
                      const std::vector<int>& ranks);

}  // namespace morvak::testing
