/*
 * Reads a saved replay into a checked ReplayData. ReadReplayFile bounds and loads the file and
 * parses its JSON, ParseReplay turns exceptions into a message, and Parse walks the document.
 * Parse carries one running board from turn to turn and stores for each turn the cells that differ
 * from the board before it, so both formats come out alike and turns must be taken in order.
 * ReplayBoardAfter applies those differences again to rebuild a board, and SquareOfCode unpacks a
 * single cell of it.
 */
#include "host/records/replay_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "host/text/terminal_text.h"

namespace morvak::host {

namespace {

using nlohmann::ordered_json;

// The largest replay read: a ten-seat 101 x 101 game of 200 rounds with every
// turn's standard error kept is well below it.
constexpr long long kMaxReplayBytes = 512LL << 20;

// A malformed replay: what is wrong, where.
[[noreturn]] void Malformed(const std::string& where, const std::string& what) {
  // ParseReplay recognises the reader's own reasons by the start of this message, so the two texts
  // must change together.
  throw std::runtime_error("not a morvak replay: " + where + " " + what);
}

// The result refers into `object` and lives no longer than it. On a value that is not an object,
// find gives end(), so that case too is reported as a missing key.
const ordered_json& Field(const ordered_json& object, const char* key, const std::string& where) {
  auto found = object.find(key);
  if (found == object.end()) Malformed(where, std::string("has no \"") + key + "\"");
  return *found;
}

long long Integer(const ordered_json& value, long long low, long long high,
                  const std::string& where) {
  if (!value.is_number_integer()) Malformed(where, "is not a whole number");
  // An unsigned value is capped at 2^62 before the cast. Without the cap 18446744073709551615
  // would turn into -1 and could pass for a small number; capped, it fails the range check for any
  // `high` below 2^62.
  long long number = value.is_number_unsigned()
                         ? static_cast<long long>(std::min<unsigned long long>(
                               value.get<unsigned long long>(), 1ULL << 62))
                         : value.get<long long>();
  if (number < low || number > high) {
    Malformed(where,
              "is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
  }
  return number;
}

int SmallInteger(const ordered_json& value, int low, int high, const std::string& where) {
  // Both bounds are ints, so a value that passed them fits and the cast loses nothing.
  return static_cast<int>(Integer(value, low, high, where));
}

const ordered_json& Array(const ordered_json& value, const std::string& where) {
  if (!value.is_array()) Malformed(where, "is not a list");
  return value;
}

const std::string& Text(const ordered_json& value, const std::string& where) {
  if (!value.is_string()) Malformed(where, "is not a string");
  // A reference into the document, not a copy: it must not outlive `value`.
  return value.get_ref<const std::string&>();
}

char Code(int owner, bool fortified, bool connected) {
  // Packs a cell into one printable character, four codes to an owner. Owner 2, fortified and not
  // connected, is 'A' + 8 + 2 + 0 = 'K'. SquareOfCode relies on this layout, so a change here
  // needs one there.
  return static_cast<char>('A' + owner * 4 + fortified * 2 + connected);
}

// The rows of a board as codes, so a 101 x 101 board is 10201 characters.
std::string CellCodes(const ordered_json& rows, int size, int seats, const std::string& where) {
  // The list test comes first, and the row count is checked before the codes are built: callers
  // index the result as y * size + x and count on exactly size * size characters.
  if (!rows.is_array() || static_cast<int>(rows.size()) != size) {
    Malformed(where, "is not a list of " + std::to_string(size) + " rows");
  }
  std::string codes;
  codes.reserve(static_cast<std::size_t>(size * size));
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const std::string row = where + " row " + std::to_string(y);
    const std::string& text = Text(rows[y], row);
    int cells = 0;
    // Cells are one or two characters wide and spaces are skipped, so cells are counted apart from
    // characters. With two seats and size 3, "N0 . v1" gives the codes 'B', '.' and 'G'.
    for (std::size_t at = 0; at < text.size(); ++at) {
      char c = text[at];
      if (c == ' ') continue;
      if (c == '.') {
        // A letter counts as a cell when an owner digit below `seats` follows it. The length test
        // stands before the look at the next character.
        codes += '.';
      } else if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] - '0' < seats &&
                 std::string_view("NVnv").find(c) != std::string_view::npos) {
        // V and v are the fortified cells, the capitals N and V the connected ones.
        codes += Code(text[at + 1] - '0', c == 'V' || c == 'v', c == 'N' || c == 'V');
        // Steps over the owner digit, which would otherwise be taken for a cell of its own and
        // refused.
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
  // The length is tested before the characters are indexed. Unlike a board's row, a token may hold
  // no spaces.
  if (token.size() != 2 || std::string_view("NVnv").find(token[0]) == std::string_view::npos ||
      token[1] < '0' || token[1] - '0' >= seats) {
    Malformed(where, "is not a cell of one of the seats");
  }
  return Code(token[1] - '0', token[0] == 'V' || token[0] == 'v',
              token[0] == 'N' || token[0] == 'V');
}

// What ParseReplay checks, throwing at the first fault: the checks stay
// one line each.
ReplayData Parse(const ordered_json& replay) {
  if (!replay.is_object()) Malformed("the document", "is not an object");
  const int format =
      replay.contains("format") ? SmallInteger(replay["format"], 1, 2, "\"format\"") : 1;
  ReplayData data;
  // Read before the seats and turns, because bases, moves and changed cells are all bounded by it.
  const int size = SmallInteger(Field(replay, "size", "the replay"), 1, kMaxSize, "\"size\"");
  data.size = size;
  // Kept as JSON so that the number is passed on as it was written. contains goes first, since
  // operator[] on a const object must not be given a missing key.
  data.seed = replay.contains("seed") && replay["seed"].is_number_unsigned() ? replay["seed"]
                                                                             : ordered_json(0);
  // A value of another type is passed over and leaves `rounds` unset, but a whole number out of
  // range refuses the replay.
  if (replay.contains("rounds") && replay["rounds"].is_number_integer()) {
    data.rounds = Integer(replay["rounds"], 1, kMaxRounds, "\"rounds\"");
  }
  data.maxFaults = replay.contains("maxFaults") && replay["maxFaults"].is_number_integer()
                       ? replay["maxFaults"]
                       : ordered_json(3);
  if (replay.contains("game"))
    data.game = static_cast<long>(Integer(replay["game"], 1, kMaxGameNumber, "\"game\""));

  const ordered_json& seats = Array(Field(replay, "seats", "the replay"), "\"seats\"");
  if (seats.empty() || seats.size() > static_cast<std::size_t>(kMaxSeats)) {
    Malformed("\"seats\"", "does not hold 1 to " + std::to_string(kMaxSeats) + " seats");
  }
  for (std::size_t seat = 0; seat < seats.size(); ++seat) {
    const std::string where = "seat " + std::to_string(seat);
    if (!seats[seat].is_object()) Malformed(where, "is not an object");
    ReplaySeat entry;
    if (seats[seat].contains("name")) entry.name = Text(seats[seat]["name"], where + " \"name\"");
    if (seats[seat].contains("command"))
      entry.command = Text(seats[seat]["command"], where + " \"command\"");
    if (seats[seat].contains("base")) {
      const ordered_json& at = Array(seats[seat]["base"], where + " \"base\"");
      if (at.size() != 2) Malformed(where + " \"base\"", "is not [x, y]");
      entry.baseX = SmallInteger(at[0], 0, size - 1, where + " base x");
      entry.baseY = SmallInteger(at[1], 0, size - 1, where + " base y");
    }
    data.seats.push_back(std::move(entry));
  }
  const int seatCount = static_cast<int>(seats.size());
  // The running board: it always holds the position before the turn being read, while data.start
  // keeps the first one.
  std::string board = CellCodes(Field(replay, "start", "the replay"), size, seatCount, "\"start\"");
  data.start = board;
  const ordered_json& turns = Array(Field(replay, "turns", "the replay"), "\"turns\"");
  for (std::size_t t = 0; t < turns.size(); ++t) {
    // Messages count turns from 1, though seats and rows are counted from 0.
    const std::string where = "turn " + std::to_string(t + 1);
    const ordered_json& turn = turns[t];
    if (!turn.is_object()) Malformed(where, "is not an object");
    ReplayTurn entry;
    entry.round = SmallInteger(Field(turn, "round", where), 1, kMaxRounds, where + " \"round\"");
    entry.seat = SmallInteger(Field(turn, "seat", where), 0, seatCount - 1, where + " \"seat\"");
    for (const ordered_json& move : Array(Field(turn, "moves", where), where + " \"moves\"")) {
      if (!move.is_array() || move.size() != 3)
        Malformed(where, "has a move that is not [x, y, amount]");
      entry.moves.push_back({SmallInteger(move[0], 0, size - 1, where + " move x"),
                             SmallInteger(move[1], 0, size - 1, where + " move y"),
                             SmallInteger(move[2], 1, 3, where + " move amount")});
    }
    // The key has to be there: null says that the turn had no fault, while a missing key is
    // refused.
    const ordered_json& fault = Field(turn, "fault", where);
    if (!fault.is_null()) {
      if (!fault.is_object()) Malformed(where + " \"fault\"", "is neither null nor an object");
      // The kind is required; a fault without its "line" gets an empty one.
      entry.fault = ReplayFault{
          Text(Field(fault, "kind", where + " \"fault\""), where + " fault kind"),
          fault.contains("line") ? Text(fault["line"], where + " fault line") : std::string()};
    }
    std::string next;
    // Format 1 gives the whole board after the turn. Format 2 gives changes, which are laid over a
    // copy of the board before it.
    if (format == 1) {
      next = CellCodes(Field(turn, "board", where), size, seatCount, where + " \"board\"");
    } else {
      next = board;
      for (const ordered_json& change :
           Array(Field(turn, "changes", where), where + " \"changes\"")) {
        if (!change.is_array() || change.size() != 3) {
          Malformed(where, "has a change that is not [x, y, cell]");
        }
        const int x = SmallInteger(change[0], 0, size - 1, where + " change x");
        const int y = SmallInteger(change[1], 0, size - 1, where + " change y");
        // The same row by row order as CellCodes: on a board of size 5, x 3 and y 2 is index 13.
        // The bounds checked just above keep the index inside the board.
        next[static_cast<std::size_t>(y * size + x)] =
            CellCode(Text(change[2], where + " change cell"), seatCount, where + " change cell");
      }
    }
    // The differences are worked out for format 2 as well. A listed change that leaves a cell as
    // it was drops out, and a cell listed twice appears once, with its last value. Both boards
    // hold size * size codes, so one index serves them.
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (next[i] != board[i]) entry.changes.emplace_back(static_cast<int>(i), next[i]);
    }
    // Must follow the comparison, which needs the old board; the next turn then starts from this
    // one.
    board = std::move(next);
    if (turn.contains("stderr")) entry.errors = Text(turn["stderr"], where + " \"stderr\"");
    data.turns.push_back(std::move(entry));
  }
  // The standings, which only the last turn shows.
  if (replay.contains("standings")) {
    for (const ordered_json& entry : Array(replay["standings"], "\"standings\"")) {
      const std::string where = "a standing";
      if (!entry.is_object()) Malformed(where, "is not an object");
      data.standings.push_back(
          {SmallInteger(Field(entry, "seat", where), 0, seatCount - 1, where + " seat"),
           SmallInteger(Field(entry, "rank", where), 1, kMaxSeats + 1, where + " rank"),
           Text(Field(entry, "status", where), where + " status")});
    }
  }
  return data;
}

}  // namespace

// `replay` is assigned when the whole document has passed, so after a refusal it still holds what
// it held before.
bool ParseReplay(const ordered_json& document, ReplayData* replay, std::string* error) {
  try {
    *replay = Parse(document);
    return true;
  } catch (const std::exception& refusal) {
    // The reader's own reasons say what is wrong; a library's would quote raw bytes.
    *error = refusal.what();
    // rfind with position 0 tests the start of the text only. Any other exception, such as one
    // from the JSON library, is cut down to the bare sentence.
    if (error->rfind("not a morvak replay", 0) != 0) *error = "not a morvak replay";
    return false;
  }
}

bool ReadReplayFile(const std::string& path, ReplayData* replay, std::string* error) {
  const std::string shown = TerminalSafe(path);
  // Not blocking on a FIFO someone left at the path; read as a regular file only.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + shown + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  std::string text;
  // The checks are made on the open descriptor, so they concern the very file that is read, even
  // if the path is replaced meanwhile.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!ok) {
    *error = shown + ": not a regular file";
  } else if (info.st_size > kMaxReplayBytes) {
    ok = false;
    *error =
        shown + ": larger than a replay can be (" + std::to_string(kMaxReplayBytes >> 20) + " MiB)";
  } else {
    char buffer[1 << 16];
    ssize_t got;
    // The size is watched again here because a file may grow after fstat. The loop ends once the
    // text passes the limit, so it holds at most one buffer of 64 KiB beyond it.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 &&
           static_cast<long long>(text.size()) <= kMaxReplayBytes) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    if (got < 0) {
      ok = false;
      *error = "cannot read " + shown + ": " + std::strerror(errno);
    } else if (static_cast<long long>(text.size()) > kMaxReplayBytes) {
      ok = false;
      *error = shown + ": larger than a replay can be";
    }
  }
  // Closed after the messages are made, since close may change the errno they quote.
  close(fd);
  if (!ok) return false;
  // With exceptions turned off, text that does not parse comes back as a discarded value, tested
  // next.
  const ordered_json document = ordered_json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    *error = shown + ": not a replay (not one JSON document; a results stream is read by merge)";
    return false;
  }
  if (!ParseReplay(document, replay, error)) {
    *error = shown + ": " + *error;
    return false;
  }
  return true;
}

// With 0 turns this is the start board, and a count past the end gives the final one. Each call
// begins again at the start, so its cost grows with `turns`.
std::string ReplayBoardAfter(const ReplayData& replay, std::size_t turns) {
  std::string board = replay.start;
  for (std::size_t t = 0; t < turns && t < replay.turns.size(); ++t) {
    for (const auto& [at, code] : replay.turns[t].changes)
      board[static_cast<std::size_t>(at)] = code;
  }
  return board;
}

// Undoes Code: 'K' is value 10, which is owner 10 / 4 = 2, with the fortified bit (2) set and the
// connected bit (1) clear. The code must be '.' or one that Code made, since other characters are
// not checked for.
Square SquareOfCode(char code) {
  if (code == '.') return Square{};
  const int value = code - 'A';
  return Square{value / 4, (value & 2) != 0, (value & 1) != 0};
}

}  // namespace morvak::host
