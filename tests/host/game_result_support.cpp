/*
 * Builds a finished game's record from seat-ordered lists of programs and ranks, with fixed turn
 * counts and times so that callers choose only what they test.
 */
#include "tests/host/game_result_support.h"

#include <cstddef>
#include <vector>

namespace morvak::testing {

host::GameResult Game(int number, int set, const std::vector<int>& programs,
                      const std::vector<int>& ranks) {
  host::GameResult game;
  game.game = number;
  game.set = set;
  game.turns = 10;
  for (std::size_t seat = 0; seat < programs.size(); ++seat) {
    host::SeatResult entry;
    entry.seat = static_cast<int>(seat);
    entry.program = programs[seat];
    // ranks needs an entry for every program; the index is not checked.
    entry.rank = ranks[seat];
    entry.cells = 10 * static_cast<int>(seat + 1);
    entry.turns = 5;
    entry.turnSeconds = 0.005;
    entry.slowestTurn = 0.002;
    game.seats.push_back(entry);
  }
  return game;
}

}  // namespace morvak::testing
