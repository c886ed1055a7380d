/*
 * Builds the HTML page for a replay. The overload that takes a document parses it first and hands
 * the resulting ReplayData to the other one, which packs it into a compact JSON object with
 * one-letter keys per turn. PageWithData then writes that object over the marker in the page's
 * text, with '<' escaped on the way.
 */
#include "host/records/viewer.h"

#include <string_view>

#include "host/records/replay_reader.h"
#include "host/records/viewer_page.h"

namespace morvak::host {

std::string PageWithData(std::string page, const std::string& marker,
                         const nlohmann::ordered_json& data) {
  const std::string json =
      data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Inside a script element "</script" or "<!--" would change how the page
  // parses; '<' only ever stands in JSON strings, where \u003c is the same.
  std::string safe;
  safe.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  // The page must hold the marker: when find gives npos, replace throws std::out_of_range. If the
  // marker stands there more than once, the first is filled and the others stay.
  page.replace(page.find(marker), marker.size(), safe);
  return page;
}

std::string ViewerPage(const ReplayData& replay) {
  using nlohmann::ordered_json;

  // The page gets the start board and, per turn, only the cells that changed.
  ordered_json data;
  data["size"] = replay.size;
  data["seed"] = replay.seed;
  data["rounds"] = replay.rounds ? ordered_json(*replay.rounds) : ordered_json(0);
  data["maxFaults"] = replay.maxFaults;
  data["seats"] = ordered_json::array();
  for (const ReplaySeat& seat : replay.seats) {
    ordered_json base = nullptr;
    // A negative baseX means the seat has no base, and the value stays null; otherwise 3 and 5
    // become [3,5].
    if (seat.baseX >= 0) base = {seat.baseX, seat.baseY};
    data["seats"].push_back({{"name", seat.name}, {"command", seat.command}, {"base", base}});
  }
  data["start"] = replay.start;
  data["turns"] = ordered_json::array();
  for (const ReplayTurn& turn : replay.turns) {
    ordered_json moves = ordered_json::array();
    for (const Move& move : turn.moves) moves.push_back({move.x, move.y, move.amount});
    ordered_json fault = nullptr;
    if (turn.fault) fault = {{"kind", turn.fault->kind}, {"line", turn.fault->line}};
    ordered_json changes = ordered_json::array();
    // Position and cell alternate in one flat list: changes (12, 'a') and (13, '.') become
    // [12,"a",13,"."]. The char is wrapped in a string because JSON would store it as a number.
    for (const auto& [at, code] : turn.changes) {
      changes.push_back(at);
      changes.push_back(std::string(1, code));
    }
    ordered_json entry = {
        {"r", turn.round}, {"s", turn.seat}, {"m", moves}, {"f", fault}, {"d", changes}};
    if (turn.errors) entry["e"] = *turn.errors;
    data["turns"].push_back(std::move(entry));
  }
  data["standings"] = ordered_json::array();
  for (const ReplayStanding& standing : replay.standings) {
    data["standings"].push_back(
        {{"seat", standing.seat}, {"rank", standing.rank}, {"status", standing.status}});
  }

  return PageWithData(std::string(kViewerPage), "/*REPLAY_DATA*/", data);
}

bool ViewerPage(const nlohmann::ordered_json& document, std::string* page, std::string* error) {
  ReplayData replay;
  // A document that fails to parse leaves *page as it was.
  if (!ParseReplay(document, &replay, error)) return false;
  *page = ViewerPage(replay);
  return true;
}

}  // namespace morvak::host
