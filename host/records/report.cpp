/*
 * Builds the text printed about a game: the standings with hints under them, and the board.
 * StandingsText orders the seats by rank and fills its table in two passes. The first sets every
 * column but the status, so that their widths are known; the second writes the status, cutting a
 * fault's line to the room that is left. The hints depend on what the seats went through, and on
 * whether a folder for errors or a replay file was given.
 */
#include "host/records/report.h"

#include <algorithm>
#include <numeric>

#include "host/records/turn_files.h"
#include "host/text/terminal_text.h"

namespace morvak::host {

namespace {

// Columns a fault's line gets when there is no terminal to fit.
constexpr std::size_t kLineColumns = 60;
// Columns it keeps however narrow the terminal.
constexpr std::size_t kLeastLineColumns = 12;

// A seat's status with its last fault, where it had one.
std::string StatusWithFault(const Seat& seat, std::size_t lineColumns) {
  const std::string last = LastFaultText(seat, lineColumns);
  // A seat without a last fault gets its plain status, with no count.
  if (last.empty()) return SeatStatus(seat);
  const std::string count =
      std::to_string(seat.faults) + (seat.faults == 1 ? " fault, " : " faults, ");
  // For a seat put out by its faults the round takes the place of the status, as in "out in round
  // 7: 3 faults, " and then the last fault.
  if (seat.faultedOut) return "out in round " + std::to_string(seat.outRound) + ": " + count + last;
  return SeatStatus(seat) + "; " + count + last;
}

}  // namespace

std::string StandingsText(const MatchRecord& match, const std::string& errorsFolder,
                          const std::string& errorsPrefix, const std::string& replayPath,
                          std::size_t width) {
  const Game& game = match.game;
  std::vector<int> ranks = Ranks(game);
  std::vector<int> order(game.seats.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort is stable, so seats of equal rank stay in seat order: ranks 2, 1, 1 give the order 1,
  // 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return ranks[static_cast<std::size_t>(a)] < ranks[static_cast<std::size_t>(b)];
  });
  std::vector<std::vector<std::string>> rows = {
      {"rank", "seat", "name", "cells", "faults", "status"}};
  for (int seat : order) {
    const Seat& s = game.seats[static_cast<std::size_t>(seat)];
    // A seat without a name is shown by its command, in brackets to tell it from a name.
    std::string name =
        s.name.empty() ? "(" + match.commands[static_cast<std::size_t>(seat)] + ")" : s.name;
    // The status stays empty until the widths of the other columns are known, but needs its place
    // in the row now, as back() fills it later.
    rows.push_back({std::to_string(ranks[static_cast<std::size_t>(seat)]), std::to_string(seat),
                    Shorten(TerminalSafe(name), 64), std::to_string(CellsHeld(game, seat)),
                    std::to_string(s.faults), ""});
  }
  // The status column starts where the widest of the others end; a fault's
  // line gets what is left of the terminal's width.
  std::size_t start = 0;
  // Stops before the status column. Each of the others counts its widest cell and two columns of
  // gap.
  for (std::size_t column = 0; column + 1 < rows[0].size(); ++column) {
    std::size_t widest = 0;
    for (const auto& row : rows) widest = std::max(widest, Columns(row[column]));
    start += widest + 2;
  }
  bool faulted = false;
  for (std::size_t row = 1; row < rows.size(); ++row) {
    // Row 0 holds the headings, so row n belongs to the seat at order[n - 1].
    const Seat& s = game.seats[static_cast<std::size_t>(order[row - 1])];
    std::size_t lineColumns = kLineColumns;
    if (width > 0) {
      // `without` is the room taken by all but the fault's line. With start 40 and 30 columns of
      // status it is 71: a width of 100 leaves 29, while a width of 80 falls back to the least,
      // 12. Comparing sums first keeps the unsigned subtraction from wrapping below zero.
      const std::size_t without = start + Columns(StatusWithFault(s, 0)) + 1;
      lineColumns = width > without + kLeastLineColumns ? width - without : kLeastLineColumns;
    }
    rows[row].back() = StatusWithFault(s, lineColumns);
    faulted = faulted || s.lastFaultTurn > 0;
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
  if (faulted) {
    text += replayPath.empty()
                ? "a fault's turn: --replay FILE keeps the game (in a tournament, --replay-when "
                  "faults), and morvak_host turn FILE N prints turn N's input\n"
                : "a fault's turn: morvak_host turn " + TerminalSafe(replayPath) +
                      " N prints turn N's input, as the seat got it\n";
  }
  return text;
}

std::string BoardText(const MatchRecord& match) {
  std::string text;
  for (const std::string& row : BoardRows(match.game)) text += row + "\n";
  return text;
}

}  // namespace morvak::host
