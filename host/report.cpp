/*
 * Turns a MatchRecord into the standings table, the board's text and the replay document. The
 * standings in text and in the replay draw on the same helpers for ranks, cells and status, but
 * the text is sorted by rank and the replay stays in seat order. ReplayJson reduces the whole
 * board kept with each turn to the cells that differ from the board before it. ReplayText then
 * serialises that document, and also takes one built elsewhere, since it looks at nothing but the
 * JSON.
 */
#include "host/report.h"

#include <algorithm>
#include <numeric>

#include "host/terminal_text.h"

namespace morvak::host {

std::string StandingsText(const MatchRecord& match) {
  const Game& game = match.game;
  std::vector<int> ranks = Ranks(game);
  std::vector<int> order(game.seats.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort is stable so that seats sharing a rank stay in seat order: ranks {2, 1, 1} give the
  // order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return ranks[static_cast<std::size_t>(a)] < ranks[static_cast<std::size_t>(b)];
  });
  std::vector<std::vector<std::string>> rows = {
      {"rank", "seat", "name", "cells", "faults", "status"}};
  for (int seat : order) {
    const Seat& s = game.seats[static_cast<std::size_t>(seat)];
    // A seat without a name is shown by its command in parentheses, which tells it apart from a
    // program that gave that text as its name.
    std::string name =
        s.name.empty() ? "(" + match.commands[static_cast<std::size_t>(seat)] + ")" : s.name;
    // TerminalSafe comes before Shorten, so the 64 columns are counted on the text that is
    // printed, with invalid bytes already turned into one '?' apiece.
    rows.push_back({std::to_string(ranks[static_cast<std::size_t>(seat)]), std::to_string(seat),
                    Shorten(TerminalSafe(name), 64), std::to_string(CellsHeld(game, seat)),
                    std::to_string(s.faults), SeatStatus(s)});
  }
  // The flags follow the header's order: cells and faults are right-aligned so their digits line
  // up, the rest is left-aligned.
  std::string text = LayTable(rows, {true, true, true, false, false, true});
  // A crash's reason is in the program's standard error, which only --stderr keeps.
  for (std::size_t seat = 0; seat < match.stats.size(); ++seat) {
    if (match.stats[seat].faults.crash == 0) continue;
    const MatchOptions& options = match.options;
    text += "seat " + std::to_string(seat) + " crashed or exited with a status other than 0: ";
    text += options.stderrDir.empty()
                ? "--stderr DIR keeps each seat's standard error\n"
                : "its standard error is in " +
                      TerminalSafe(options.stderrDir + "/" + options.filePrefix + "s" +
                                   std::to_string(seat) + ".txt") +
                      "\n";
  }
  return text;
}

std::string BoardText(const MatchRecord& match) {
  std::string text;
  for (const std::string& row : BoardRows(match.game)) text += row + "\n";
  return text;
}

namespace {

// A board's rows as their cells' tokens ("." or a letter and a digit).
std::vector<std::vector<std::string>> Tokens(const std::vector<std::string>& rows) {
  // Cells are parted by one blank. For "a1 . b2" the starts are 0, 3 and 5; the last token ends at
  // the row's size, so the next start lies past it and the loop ends. Two blanks in a row would
  // give an empty token and shift the cells after it.
  std::vector<std::vector<std::string>> cells;
  for (const std::string& row : rows) {
    std::vector<std::string> tokens;
    for (std::size_t at = 0; at < row.size();) {
      std::size_t end = row.find(' ', at);
      if (end == std::string::npos) end = row.size();
      tokens.push_back(row.substr(at, end - at));
      at = end + 1;
    }
    cells.push_back(std::move(tokens));
  }
  return cells;
}

}  // namespace

nlohmann::ordered_json ReplayJson(const MatchRecord& match) {
  const Game& game = match.game;
  nlohmann::ordered_json replay;
  replay["format"] = kReplayFormat;
  replay["size"] = match.options.size;
  replay["seed"] = match.options.seed;
  replay["rounds"] = match.options.rounds;
  replay["maxFaults"] = match.options.maxFaults;
  replay["seats"] = nlohmann::ordered_json::array();
  for (std::size_t seat = 0; seat < game.seats.size(); ++seat) {
    const Seat& s = game.seats[seat];
    nlohmann::ordered_json entry;
    entry["seat"] = seat;
    entry["command"] = match.commands[seat];
    entry["name"] = s.name;
    if (s.baseX >= 0) entry["base"] = {s.baseX, s.baseY};
    // The key is left out for a seat whose handshake had no fault, as "base" is for a seat without
    // one.
    if (!match.handshakeFaults[seat].empty()) entry["handshakeFault"] = match.handshakeFaults[seat];
    replay["seats"].push_back(entry);
  }
  replay["start"] = match.start;
  replay["turns"] = nlohmann::ordered_json::array();
  // The board the next turn is compared with. It begins as the start board, so a reader rebuilds
  // any turn by applying the changes in order from "start".
  std::vector<std::vector<std::string>> board = Tokens(match.start);
  for (const TurnRecord& turn : match.turns) {
    nlohmann::ordered_json entry;
    entry["round"] = turn.round;
    entry["seat"] = turn.seat;
    entry["moves"] = nlohmann::ordered_json::array();
    for (const Move& move : turn.moves) entry["moves"].push_back({move.x, move.y, move.amount});
    if (turn.faulted) {
      // "fault" is present in each turn, null when there was none, while "stderr" is left out when
      // the seat wrote nothing.
      entry["fault"] = {{"kind", turn.fault.kind}, {"line", turn.fault.line}};
    } else {
      entry["fault"] = nullptr;
    }
    if (!turn.errors.empty()) entry["stderr"] = turn.errors;
    // Only the cells the turn changed, connections lost or gained included.
    std::vector<std::vector<std::string>> next = Tokens(turn.board);
    entry["changes"] = nlohmann::ordered_json::array();
    for (std::size_t y = 0; y < next.size(); ++y) {
      for (std::size_t x = 0; x < next[y].size(); ++x) {
        // The bounds are tested before the old cell is read; a cell the earlier board did not have
        // counts as changed.
        if (y < board.size() && x < board[y].size() && board[y][x] == next[y][x]) continue;
        entry["changes"].push_back({x, y, next[y][x]});
      }
    }
    // This must follow the comparison and run for every turn: a skipped step would make the next
    // turn repeat changes already recorded.
    board = std::move(next);
    replay["turns"].push_back(entry);
  }
  std::vector<int> ranks = Ranks(game);
  replay["standings"] = nlohmann::ordered_json::array();
  for (std::size_t seat = 0; seat < game.seats.size(); ++seat) {
    const Seat& s = game.seats[seat];
    replay["standings"].push_back({{"seat", seat},
                                   {"rank", ranks[seat]},
                                   {"cells", CellsHeld(game, static_cast<int>(seat))},
                                   {"faults", s.faults},
                                   {"status", SeatStatus(s)}});
  }
  return replay;
}

std::string ReplayText(const nlohmann::ordered_json& replay) {
  // A program's name or a faulty line may hold any bytes: they are replaced,
  // never allowed to stop the replay being written.
  const auto dump = [](const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  // Compact, a turn a line: readable with a text editor, and a tenth of the
  // size an indented dump takes.
  std::string text = "{";
  // The outer object is written by hand because dump has no layout between compact and indented.
  // Keys keep the order in which they were inserted, so the output is stable.
  for (auto it = replay.begin(); it != replay.end(); ++it) {
    if (it != replay.begin()) text += ",\n";
    text += dump(it.key()) + ":";
    if (it.key() == "turns" && it->is_array()) {
      text += "[";
      // The line break comes before each turn and the comma after the one before it, so no comma
      // trails. With no turns the value is "[", a line break and "]", which is still valid JSON.
      for (std::size_t t = 0; t < it->size(); ++t) text += (t ? ",\n" : "\n") + dump((*it)[t]);
      text += "\n]";
    } else {
      text += dump(*it);
    }
  }
  return text + "}\n";
}

}  // namespace morvak::host
