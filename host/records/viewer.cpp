#include "host/records/viewer.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/game/game.h"
#include "host/records/viewer_page.h"

namespace morvak::host {

namespace {

using nlohmann::ordered_json;

// A malformed replay: what is wrong, where.
[[noreturn]] void Malformed(const std::string& where, const std::string& what) {
  throw std::runtime_error("not a morvak replay: " + where + " " + what);
}

const ordered_json& Field(const ordered_json& object, const char* key, const std::string& where) {
  auto found = object.find(key);
  if (found == object.end()) Malformed(where, std::string("has no \"") + key + "\"");
  return *found;
}

int Integer(const ordered_json& value, long low, long high, const std::string& where) {
  if (!value.is_number_integer()) Malformed(where, "is not a whole number");
  long long number = value.is_number_unsigned()
                         ? static_cast<long long>(std::min<unsigned long long>(
                               value.get<unsigned long long>(), 1ULL << 62))
                         : value.get<long long>();
  if (number < low || number > high) {
    Malformed(where,
              "is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
  }
  return static_cast<int>(number);
}

const ordered_json& Array(const ordered_json& value, const std::string& where) {
  if (!value.is_array()) Malformed(where, "is not a list");
  return value;
}

const std::string& Text(const ordered_json& value, const std::string& where) {
  if (!value.is_string()) Malformed(where, "is not a string");
  return value.get_ref<const std::string&>();
}

// A cell as one character: '.' empty, else 'A' + owner * 4 + fortified * 2 +
// connected, so a 101 x 101 board is 10201 characters.
std::string CellCodes(const ordered_json& rows, int size, int seats, const std::string& where) {
  if (!rows.is_array() || static_cast<int>(rows.size()) != size) {
    Malformed(where, "is not a list of " + std::to_string(size) + " rows");
  }
  std::string codes;
  codes.reserve(static_cast<std::size_t>(size * size));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const std::string row = where + " row " + std::to_string(y);
    const std::string& text = Text(rows[y], row);
    int cells = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      char c = text[at];
      if (c == ' ') continue;
      if (c == '.') {
        codes += '.';
      } else if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] - '0' < seats &&
                 std::string_view("NVnv").find(c) != std::string_view::npos) {
        int owner = text[at + 1] - '0';
        bool fortified = c == 'V' || c == 'v';
        bool connected = c == 'N' || c == 'V';
        codes += static_cast<char>('A' + owner * 4 + fortified * 2 + connected);
        ++at;
      } else {
        Malformed(row, "holds something that is not a cell of one of the seats");
      }
      ++cells;
    }
    if (cells != size)
      Malformed(row, "has " + std::to_string(cells) + " cells, not " + std::to_string(size));
  }
  return codes;
}

// One cell's token ("." or N, V, n, v and an owner digit) as CellCodes codes it.
char CellCode(const std::string& token, int seats, const std::string& where) {
  if (token == ".") return '.';
  if (token.size() != 2 || std::string_view("NVnv").find(token[0]) == std::string_view::npos ||
      token[1] < '0' || token[1] - '0' >= seats) {
    Malformed(where, "is not a cell of one of the seats");
  }
  const int owner = token[1] - '0';
  const bool fortified = token[0] == 'V' || token[0] == 'v';
  const bool connected = token[0] == 'N' || token[0] == 'V';
  return static_cast<char>('A' + owner * 4 + fortified * 2 + connected);
}

// The page, or std::runtime_error thrown from where the replay is found wrong.
std::string BuildPage(const ordered_json& replay) {
  if (!replay.is_object()) Malformed("the document", "is not an object");
  const int format = replay.contains("format") ? Integer(replay["format"], 1, 2, "\"format\"") : 1;
  const int size = Integer(Field(replay, "size", "the replay"), 1, kMaxSize, "\"size\"");

  // The page gets the start board and, per turn, only the cells that changed.
  ordered_json data;
  data["size"] = size;
  data["seed"] = replay.contains("seed") && replay["seed"].is_number_unsigned() ? replay["seed"]
                                                                                : ordered_json(0);
  data["rounds"] = replay.contains("rounds") && replay["rounds"].is_number_integer()
                       ? replay["rounds"]
                       : ordered_json(0);
  data["maxFaults"] = replay.contains("maxFaults") && replay["maxFaults"].is_number_integer()
                          ? replay["maxFaults"]
                          : ordered_json(3);
  data["seats"] = ordered_json::array();
  const ordered_json& seats = Array(Field(replay, "seats", "the replay"), "\"seats\"");
  if (seats.empty() || seats.size() > static_cast<std::size_t>(kMaxSeats)) {
    Malformed("\"seats\"", "does not hold 1 to " + std::to_string(kMaxSeats) + " seats");
  }
  for (std::size_t seat = 0; seat < seats.size(); ++seat) {
    const std::string where = "seat " + std::to_string(seat);
    if (!seats[seat].is_object()) Malformed(where, "is not an object");
    std::string name, command;
    if (seats[seat].contains("name")) name = Text(seats[seat]["name"], where + " \"name\"");
    if (seats[seat].contains("command"))
      command = Text(seats[seat]["command"], where + " \"command\"");
    ordered_json base = nullptr;
    if (seats[seat].contains("base")) {
      const ordered_json& at = Array(seats[seat]["base"], where + " \"base\"");
      if (at.size() != 2) Malformed(where + " \"base\"", "is not [x, y]");
      base = {Integer(at[0], 0, size - 1, where + " base x"),
              Integer(at[1], 0, size - 1, where + " base y")};
    }
    data["seats"].push_back({{"name", name}, {"command", command}, {"base", base}});
  }
  const int seatCount = static_cast<int>(seats.size());
  std::string board = CellCodes(Field(replay, "start", "the replay"), size, seatCount, "\"start\"");
  data["start"] = board;
  data["turns"] = ordered_json::array();
  const ordered_json& turns = Array(Field(replay, "turns", "the replay"), "\"turns\"");
  for (std::size_t t = 0; t < turns.size(); ++t) {
    const std::string where = "turn " + std::to_string(t + 1);
    const ordered_json& turn = turns[t];
    if (!turn.is_object()) Malformed(where, "is not an object");
    int round = Integer(Field(turn, "round", where), 1, 100000, where + " \"round\"");
    int seat = Integer(Field(turn, "seat", where), 0, seatCount - 1, where + " \"seat\"");
    ordered_json moves = ordered_json::array();
    for (const ordered_json& move : Array(Field(turn, "moves", where), where + " \"moves\"")) {
      if (!move.is_array() || move.size() != 3)
        Malformed(where, "has a move that is not [x, y, amount]");
      moves.push_back({Integer(move[0], 0, size - 1, where + " move x"),
                       Integer(move[1], 0, size - 1, where + " move y"),
                       Integer(move[2], 1, 3, where + " move amount")});
    }
    const ordered_json& fault = Field(turn, "fault", where);
    ordered_json checkedFault = nullptr;
    if (!fault.is_null()) {
      if (!fault.is_object()) Malformed(where + " \"fault\"", "is neither null nor an object");
      checkedFault = {
          {"kind", Text(Field(fault, "kind", where + " \"fault\""), where + " fault kind")},
          {"line",
           fault.contains("line") ? Text(fault["line"], where + " fault line") : std::string()}};
    }
    std::string next;
    if (format == 1) {
      next = CellCodes(Field(turn, "board", where), size, seatCount, where + " \"board\"");
    } else {
      next = board;
      for (const ordered_json& change :
           Array(Field(turn, "changes", where), where + " \"changes\"")) {
        if (!change.is_array() || change.size() != 3) {
          Malformed(where, "has a change that is not [x, y, cell]");
        }
        const int x = Integer(change[0], 0, size - 1, where + " change x");
        const int y = Integer(change[1], 0, size - 1, where + " change y");
        next[static_cast<std::size_t>(y * size + x)] =
            CellCode(Text(change[2], where + " change cell"), seatCount, where + " change cell");
      }
    }
    ordered_json changes = ordered_json::array();
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (next[i] != board[i]) {
        changes.push_back(i);
        changes.push_back(std::string(1, next[i]));
      }
    }
    board = std::move(next);
    ordered_json entry = {
        {"r", round}, {"s", seat}, {"m", moves}, {"f", checkedFault}, {"d", changes}};
    if (turn.contains("stderr")) entry["e"] = Text(turn["stderr"], where + " \"stderr\"");
    data["turns"].push_back(std::move(entry));
  }
  // The standings, which only the last turn shows: kept when well formed.
  data["standings"] = ordered_json::array();
  if (replay.contains("standings")) {
    for (const ordered_json& entry : Array(replay["standings"], "\"standings\"")) {
      const std::string where = "a standing";
      if (!entry.is_object()) Malformed(where, "is not an object");
      data["standings"].push_back(
          {{"seat", Integer(Field(entry, "seat", where), 0, seatCount - 1, where + " seat")},
           {"rank", Integer(Field(entry, "rank", where), 1, 11, where + " rank")},
           {"status", Text(Field(entry, "status", where), where + " status")}});
    }
  }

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
  std::size_t at = page.find(marker);
  page.replace(at, marker.size(), safe);
  return page;
}

}  // namespace

bool ViewerPage(const ordered_json& replay, std::string* page, std::string* error) {
  try {
    *page = BuildPage(replay);
    return true;
  } catch (const std::exception& refusal) {
    // The viewer's own reasons say what is wrong; a library's would quote raw bytes.
    *error = refusal.what();
    if (error->rfind("not a morvak replay", 0) != 0) *error = "not a morvak replay";
    return false;
  }
}

}  // namespace morvak::host
