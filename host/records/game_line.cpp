/*
 * Builds the one-line summary of a finished game. One pass over the seats gathers labels, ranks,
 * cells and the endings of seats that did not last. The result and the text in braces are then
 * chosen from these, and file names follow when set.
 */
#include "host/records/game_line.h"

#include <algorithm>

#include "host/text/terminal_text.h"

namespace morvak::host {

std::string GameLine(const GameResult& game) {
  std::string seats, ranks, cells, ended;
  int best = 0;
  // The number of seats ranked first, which OutcomeOfRank needs beside the rank: ranks 1 and 1
  // give 2, ranks 1 and 2 give 1.
  for (const SeatResult& seat : game.seats) best += seat.rank == 1 ? 1 : 0;
  for (const SeatResult& seat : game.seats) {
    const std::string label = Shorten(TerminalSafe(seat.label), 40);
    seats += (seats.empty() ? "" : " vs ") + label;
    ranks += (ranks.empty() ? "" : "-") + std::to_string(seat.rank);
    cells += (cells.empty() ? "" : "-") + std::to_string(seat.cells);
    if (seat.end != "in") {
      ended += (ended.empty() ? "" : "; ") + label + " " + TerminalSafe(seat.status);
    }
  }
  std::string result = "ranks " + ranks;
  if (game.seats.size() == 2) {
    switch (OutcomeOfRank(game.seats[0].rank, best)) {
      case GameOutcome::kWin:
        result = "1-0";
        break;
      case GameOutcome::kDraw:
        result = "1/2-1/2";
        break;
      case GameOutcome::kLoss:
        result = "0-1";
        break;
    }
  }
  // Cells are told only when no seat ended early; three seats with 5, 0 and 7 give "cells 5-0-7".
  if (ended.empty()) ended = "all in to the end, cells " + cells;
  std::string line = "Finished game " + std::to_string(game.game) + " (" + seats + "): " + result +
                     " {" + ended + "}";
  if (!game.replayFile.empty()) line += "; replay " + TerminalSafe(game.replayFile);
  if (!game.pageFile.empty()) line += "; page " + TerminalSafe(game.pageFile);
  return line + "\n";
}

}  // namespace morvak::host
