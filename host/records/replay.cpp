/*
 * Turns a match into its saved replay in two stages. As turns are reported, the recorder reduces
 * them to JSON entries and keeps those; Replay then joins the entries with the options, seats,
 * start board and standings of the match record it is given. The standings are worked out at that
 * call, so they describe the game as it stands then. ReplayText lays the finished document out as
 * the bytes of the file.
 */
#include "host/records/replay.h"

#include "host/text/terminal_text.h"

namespace morvak::host {

void ReplayRecorder::OnTurn(const MatchRecord&, const TurnRecord& turn) {
  // A turn cut short leaves no entry, so a position in "turns" counts recorded turns, which need
  // not be all that were begun.
  if (turn.cutShort) return;
  nlohmann::ordered_json entry;
  entry["round"] = turn.round;
  entry["seat"] = turn.seat;
  // Set before the loop so that a turn without moves holds [] and not null: the reader insists on
  // a list.
  entry["moves"] = nlohmann::ordered_json::array();
  for (const Move& move : turn.moves) entry["moves"].push_back({move.x, move.y, move.amount});
  if (turn.faulted) {
    entry["fault"] = {{"kind", FaultText(turn.fault)}, {"line", turn.fault.line}};
  } else {
    // Written even without a fault, since the reader refuses a turn that lacks the key.
    entry["fault"] = nullptr;
  }
  // A few KB of a turn's standard error, enough to read, and no more.
  if (keepErrors_ && !turn.errors.empty()) entry["stderr"] = CutUtf8(turn.errors, 4096);
  entry["changes"] = nlohmann::ordered_json::array();
  for (const CellChange& change : turn.changes) {
    entry["changes"].push_back({change.x, change.y, change.cell});
  }
  turns_.push_back(std::move(entry));
}

nlohmann::ordered_json ReplayRecorder::Replay(const MatchRecord& match) const {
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
    // The commands and handshake faults are indexed by seat, so both need an entry for each of the
    // game's seats.
    entry["command"] = match.commands[seat];
    entry["name"] = s.name;
    // A negative base is left out; the reader then keeps its own -1.
    if (s.baseX >= 0) entry["base"] = {s.baseX, s.baseY};
    if (!match.handshakeFaults[seat].empty()) entry["handshakeFault"] = match.handshakeFaults[seat];
    replay["seats"].push_back(entry);
  }
  replay["start"] = match.start;
  replay["turns"] = turns_;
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
  for (auto it = replay.begin(); it != replay.end(); ++it) {
    if (it != replay.begin()) text += ",\n";
    text += dump(it.key()) + ":";
    if (it.key() == "turns" && it->is_array()) {
      text += "[";
      // The separator goes before each turn, which puts each on its own line and leaves no
      // trailing comma. With no turns the result is "[", a newline and "]", still valid JSON.
      for (std::size_t t = 0; t < it->size(); ++t) text += (t ? ",\n" : "\n") + dump((*it)[t]);
      text += "\n]";
    } else {
      text += dump(*it);
    }
  }
  return text + "}\n";
}

}  // namespace morvak::host
