/*
 * Flattens a played match into a GameResult and writes that as a line of JSON. ResultOf joins
 * three sources by seat: the game's final state, the statistics of the match and the seating that
 * tells which program sat there. ResultLine works from the GameResult alone, so a line can be
 * written without the match.
 */
#include "host/results.h"

#include <nlohmann/json.hpp>

namespace morvak::host {

// `seating`, match.commands and match.stats need an entry for each seat of the game, and `labels`
// one for each program; none of these indexes is checked.
GameResult ResultOf(const MatchRecord& match, int game, int set, const std::vector<int>& seating,
                    const std::vector<std::string>& labels) {
  GameResult result;
  result.game = game;
  result.set = set;
  result.seed = match.options.seed;
  result.turns = static_cast<int>(match.turnCount);
  std::vector<int> ranks = Ranks(match.game);
  for (std::size_t seat = 0; seat < match.game.seats.size(); ++seat) {
    const Seat& s = match.game.seats[seat];
    const SeatStats& stats = match.stats[seat];
    SeatResult entry;
    entry.seat = static_cast<int>(seat);
    entry.program = seating[seat];
    // Labels go by program, not by seat: with seating {1, 0}, seat 0 takes labels[1].
    entry.label = labels[static_cast<std::size_t>(entry.program)];
    entry.command = match.commands[seat];
    entry.name = s.name;
    entry.cells = CellsHeld(match.game, static_cast<int>(seat));
    entry.rank = ranks[seat];
    // The order of the tests matters: a seat still in the game is "in" even with an empty name,
    // and the name decides between "absent" and "out" only for a seat that has left.
    entry.end = s.inGame ? "in" : s.name.empty() ? "absent" : "out";
    entry.outRound = s.outRound;
    entry.status = SeatStatus(s);
    entry.faults = stats.faults;
    entry.turns = stats.turns;
    entry.turnSeconds = stats.seconds;
    entry.slowestTurn = stats.slowest;
    result.seats.push_back(std::move(entry));
  }
  return result;
}

std::string ResultLine(const GameResult& result) {
  nlohmann::ordered_json line;
  line["game"] = result.game;
  line["set"] = result.set;
  line["seed"] = result.seed;
  line["turns"] = result.turns;
  line["seats"] = nlohmann::ordered_json::array();
  for (const SeatResult& seat : result.seats) {
    line["seats"].push_back({{"seat", seat.seat},
                             {"program", seat.program},
                             {"label", seat.label},
                             {"command", seat.command},
                             {"name", seat.name},
                             {"cells", seat.cells},
                             {"rank", seat.rank},
                             {"end", seat.end},
                             {"outRound", seat.outRound},
                             {"status", seat.status},
                             {"faults",
                              {{"crash", seat.faults.crash},
                               {"timeLimit", seat.faults.timeLimit},
                               {"outputLimit", seat.faults.outputLimit},
                               {"illegalLine", seat.faults.illegalLine}}},
                             {"turns", seat.turns},
                             {"turnSeconds", seat.turnSeconds},
                             {"slowestTurn", seat.slowestTurn}});
  }
  // JSON escapes line breaks inside strings, so the newline added here is the only one and a
  // record stays on one line. Invalid UTF-8 in a name or command is replaced, where dump would
  // otherwise throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace morvak::host
