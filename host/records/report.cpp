#include "host/records/report.h"

#include <algorithm>
#include <numeric>

#include "host/records/turn_files.h"
#include "host/text/terminal_text.h"

namespace morvak::host {

std::string StandingsText(const MatchRecord& match, const std::string& errorsFolder,
                          const std::string& errorsPrefix) {
  const Game& game = match.game;
  std::vector<int> ranks = Ranks(game);
  std::vector<int> order(game.seats.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return ranks[static_cast<std::size_t>(a)] < ranks[static_cast<std::size_t>(b)];
  });
  std::vector<std::vector<std::string>> rows = {
      {"rank", "seat", "name", "cells", "faults", "status"}};
  for (int seat : order) {
    const Seat& s = game.seats[static_cast<std::size_t>(seat)];
    std::string name =
        s.name.empty() ? "(" + match.commands[static_cast<std::size_t>(seat)] + ")" : s.name;
    rows.push_back({std::to_string(ranks[static_cast<std::size_t>(seat)]), std::to_string(seat),
                    Shorten(TerminalSafe(name), 64), std::to_string(CellsHeld(game, seat)),
                    std::to_string(s.faults), SeatStatus(s)});
  }
  std::string text = LayTable(rows, {true, true, true, false, false, true});
  // A crash's reason is in the program's standard error, which only --stderr keeps.
  for (std::size_t seat = 0; seat < match.stats.size(); ++seat) {
    if (match.stats[seat].faults.crash == 0) continue;
    text += "seat " + std::to_string(seat) + " crashed or exited with a status other than 0: ";
    text += errorsFolder.empty()
                ? "--stderr DIR keeps each seat's standard error\n"
                : "its standard error is in " +
                      TerminalSafe(ErrorsFile(errorsFolder, errorsPrefix, static_cast<int>(seat))) +
                      "\n";
  }
  return text;
}

std::string BoardText(const MatchRecord& match) {
  std::string text;
  for (const std::string& row : BoardRows(match.game)) text += row + "\n";
  return text;
}

}  // namespace morvak::host
