/*
 * Builds the page that shows a replay. ViewerPage checks the replay's outline, has CellCodes
 * rewrite each board as one flat string, and puts the result as JSON in place of a marker in the
 * page template. The start board goes in whole, but a turn goes in only as its differences from
 * the board before it, so the turns must be applied in order from the start. CellCodes rejects a
 * board whose rows do not match the size, and that lets two boards be compared index by index.
 */
#include "host/viewer.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/viewer_page.h"

namespace morvak::host {

namespace {

using nlohmann::ordered_json;

// A cell as one character: '.' empty, else 'A' + owner * 4 + fortified * 2 +
// connected, so a 101 x 101 board is 10201 characters.
std::string CellCodes(const ordered_json& rows, int size) {
  if (!rows.is_array() || static_cast<int>(rows.size()) != size) {
    throw std::runtime_error("a board without " + std::to_string(size) + " rows");
  }
  std::string codes;
  codes.reserve(static_cast<std::size_t>(size * size));
  for (const ordered_json& row : rows) {
    const std::string& text = row.get_ref<const std::string&>();
    int cells = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      char c = text[at];
      if (c == ' ') continue;
      if (c == '.') {
        codes += '.';
      } else if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9' &&
                 std::string_view("NVnv").find(c) != std::string_view::npos) {
        int owner = text[at + 1] - '0';
        bool fortified = c == 'V' || c == 'v';
        bool connected = c == 'N' || c == 'V';
        // "V2" gives 'A' + 8 + 2 + 1 = 'L' and "n0" gives 'A'. The digit must directly follow its
        // letter, and the highest code, for "V9", is 'h'.
        codes += static_cast<char>('A' + owner * 4 + fortified * 2 + connected);
        ++at;
      } else {
        throw std::runtime_error("a board row that is not cells: " + text);
      }
      ++cells;
    }
    if (cells != size) throw std::runtime_error("a board row of the wrong length: " + text);
  }
  return codes;
}

}  // namespace

std::string ViewerPage(const ordered_json& replay) {
  if (!replay.is_object() || !replay.contains("size") || !replay.contains("turns") ||
      !replay.contains("seats") || !replay.contains("start")) {
    throw std::runtime_error("not a morvak replay");
  }
  const int size = replay["size"].get<int>();
  if (size < 1 || size > 101) throw std::runtime_error("a board size out of range");

  // The page gets the start board and, per turn, only the cells that changed.
  ordered_json data;
  data["size"] = size;
  data["seed"] = replay.value("seed", 0);
  data["rounds"] = replay.value("rounds", 0);
  data["seats"] = ordered_json::array();
  for (const ordered_json& seat : replay["seats"]) {
    data["seats"].push_back(
        {{"name", seat.value("name", "")}, {"command", seat.value("command", "")}});
  }
  std::string board = CellCodes(replay["start"], size);
  data["start"] = board;
  data["turns"] = ordered_json::array();
  for (const ordered_json& turn : replay["turns"]) {
    std::string next = CellCodes(turn["board"], size);
    ordered_json changes = ordered_json::array();
    // Both strings hold size * size codes, so board[i] is in range. The list is flat, index then
    // new code: on a board of size 5, a change at column 2 of row 1 adds 7 and its code.
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (next[i] != board[i]) {
        changes.push_back(i);
        changes.push_back(std::string(1, next[i]));
      }
    }
    board = std::move(next);
    ordered_json entry = {{"r", turn["round"]},
                          {"s", turn["seat"]},
                          {"m", turn["moves"]},
                          {"f", turn["fault"]},
                          {"d", changes}};
    data["turns"].push_back(entry);
  }
  data["standings"] = replay.value("standings", ordered_json::array());

  // The replace handler turns invalid UTF-8, say in a seat's name, into U+FFFD; the default
  // handler would throw and no page would be made.
  std::string json = data.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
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
  std::string page(kViewerPage);
  const std::string marker = "/*REPLAY_DATA*/";
  // The template must hold the marker, since replace throws std::out_of_range when find returns
  // npos. Only its first occurrence is filled.
  std::size_t at = page.find(marker);
  page.replace(at, marker.size(), safe);
  return page;
}

}  // namespace morvak::host
