// A morvak bot: reads one turn on standard input, prints its moves, exits.
// Empty input is the handshake: the bot prints its name. Debug text goes to
// standard error; standard output carries only the name or the moves.
#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <iostream>
#include <optional>
#include <queue>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr const char* kName = "c++ starter";
constexpr int kPoints = 5;     // to spend each turn
constexpr int kMaxSize = 101;  // the largest board side

// A cell as the host writes it: "." for empty, else a kind letter and the
// owner's digit: N plain, V fortified (both connected to their base), n and v
// the same but cut off.
struct Cell {
  char kind = '.';
  int owner = -1;

  bool IsEmpty() const { return owner < 0; }
  bool IsConnected() const { return kind == 'N' || kind == 'V'; }
  // Points to take the cell: 1 empty, 2 an opponent's plain, 3 fortified.
  int Cost() const {
    if (IsEmpty()) return 1;
    return kind == 'V' || kind == 'v' ? 3 : 2;
  }
};

Cell ParseCell(const std::string& text) {
  if (text == ".") return Cell{};
  if (text.size() != 2 || text[1] < '0' || text[1] > '9') {
    throw std::runtime_error("not a cell: \"" + text + "\"");
  }
  return Cell{text[0], text[1] - '0'};
}

struct Move {
  int x, y, cost;
};

// The turn as the host wrote it: who we are, the board, row by row, and the
// bases.
struct Turn {
  int me = 0;
  int size = 0;
  std::vector<Cell> cells;                                // the cell (x, y) at Index(x, y)
  std::vector<std::optional<std::pair<int, int>>> bases;  // each seat's (x, y), if it has one

  std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y * size + x); }
  const Cell& At(int x, int y) const { return cells[Index(x, y)]; }

  bool IsOpponent(int x, int y) const {
    const Cell& cell = At(x, y);
    return !cell.IsEmpty() && cell.owner != me;
  }

  std::vector<std::pair<int, int>> Neighbours(int x, int y) const {
    std::vector<std::pair<int, int>> next;
    for (auto [nx, ny] :
         std::array<std::pair<int, int>, 4>{{{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}}) {
      if (nx >= 0 && nx < size && ny >= 0 && ny < size) next.push_back({nx, ny});
    }
    return next;
  }

  // Whether the cell is next to an opponent's upper-case cell: one it could
  // take back on its next turn.
  bool Exposed(int x, int y) const {
    for (auto [nx, ny] : Neighbours(x, y)) {
      if (IsOpponent(nx, ny) && At(nx, ny).IsConnected()) return true;
    }
    return false;
  }

  // Whether (x, y) is an opponent's base.
  bool IsOpponentBase(int x, int y) const {
    for (std::size_t seat = 0; seat < bases.size(); ++seat) {
      if (static_cast<int>(seat) != me && bases[seat] == std::pair{x, y}) return true;
    }
    return false;
  }

  // Whether we may take the cell now: not ours, affordable, and next to one
  // of our connected (upper-case) cells.
  bool Allowed(int x, int y, int points) const {
    const Cell& cell = At(x, y);
    if (cell.owner == me || cell.Cost() > points) return false;
    for (auto [nx, ny] : Neighbours(x, y)) {
      const Cell& next = At(nx, ny);
      if (next.owner == me && next.IsConnected()) return true;
    }
    return false;
  }

  // Ours from now on, and connected: later moves may build on it.
  void Take(int x, int y) { cells[Index(x, y)] = Cell{At(x, y).IsEmpty() ? 'N' : 'V', me}; }
};

// Blanks, line ends and a Ctrl-Z (which ends the input for some hosts).
bool IsBlank(const std::string& line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The next line without its end (LF or CR LF); false at the end of the input.
bool ReadLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int FirstNumber(const std::string& line) {
  std::istringstream words(line);
  int number = 0;
  if (!(words >> number)) throw std::runtime_error("not a number: \"" + line + "\"");
  return number;
}

// The turn on `in`, or nothing for the handshake (nothing but blanks). Reads
// no further than the last row: a host may keep the input open.
std::optional<Turn> ReadTurn(std::istream& in) {
  std::string line;
  bool more = ReadLine(in, line);
  while (more && IsBlank(line)) more = ReadLine(in, line);
  if (!more) return std::nullopt;
  Turn turn;
  turn.me = FirstNumber(line);
  ReadLine(in, line);
  turn.size = FirstNumber(line);
  if (turn.me < 0 || turn.me > 9 || turn.size < 0 || turn.size > kMaxSize) {
    throw std::runtime_error("not a turn: player " + std::to_string(turn.me) + ", side " +
                             std::to_string(turn.size));
  }
  ReadLine(in, line);  // round R of T game G
  ReadLine(in, line);  // players P bases X,Y ... ("-" for a seat without a base)
  std::istringstream header(line);
  std::string base;
  while (header >> base && base != "bases") {
  }
  while (turn.bases.size() < 10 && header >> base) {
    int x = -1, y = -1;
    char comma = 0, after = 0;
    std::istringstream where(base);
    const bool read = where >> x >> comma >> y && comma == ',' && !(where >> after);
    turn.bases.push_back(read && x >= 0 && y >= 0 ? std::optional(std::pair{x, y}) : std::nullopt);
  }
  for (int y = 0; y < turn.size; ++y) {
    if (!ReadLine(in, line)) line.clear();
    std::istringstream words(line);
    int count = 0;
    for (std::string word; words >> word; ++count) turn.cells.push_back(ParseCell(word));
    if (count != turn.size) {
      throw std::runtime_error("row " + std::to_string(y) + " is not " + std::to_string(turn.size) +
                               " cells: \"" + line + "\"");
    }
  }
  return turn;
}

// What a cell costs on the way to a base: its points, and 3 more where an
// opponent could take it back at once.
int Price(const Turn& turn, int x, int y) {
  return turn.At(x, y).Cost() + (turn.Exposed(x, y) ? 3 : 0);
}

// For every cell, indexed as the cells are, the least it costs to go on from
// it to an opponent's base, the base's own price included: our cells cost
// nothing on the way, every other cell its price (Dijkstra from the bases).
std::vector<int> WayToBases(const Turn& turn) {
  std::vector<int> left(turn.cells.size(), INT_MAX);
  using Step = std::tuple<int, int, int>;  // the cost so far, x, y
  std::priority_queue<Step, std::vector<Step>, std::greater<Step>> queue;
  for (std::size_t seat = 0; seat < turn.bases.size(); ++seat) {
    if (!turn.bases[seat] || static_cast<int>(seat) == turn.me) continue;
    auto [x, y] = *turn.bases[seat];
    if (x >= turn.size || y >= turn.size || turn.At(x, y).owner != static_cast<int>(seat)) continue;
    left[turn.Index(x, y)] = 0;
    queue.push({0, x, y});
  }
  while (!queue.empty()) {
    auto [steps, x, y] = queue.top();
    queue.pop();
    if (steps > left[turn.Index(x, y)]) continue;
    const int here = turn.At(x, y).owner == turn.me ? 0 : Price(turn, x, y);
    for (auto [nx, ny] : turn.Neighbours(x, y)) {
      if (steps + here < left[turn.Index(nx, ny)]) {
        left[turn.Index(nx, ny)] = steps + here;
        queue.push({steps + here, nx, ny});
      }
    }
  }
  return left;
}

// The strategy, until the points run out:
// 1. an opponent's base, whenever one can be taken: that seat is out;
// 2. else the cell that starts the cheapest way on to an opponent's base, a
//    cell an opponent could take back at once costing 3 more (so the way goes
//    around its cells, not along them); of equals, the one nearer the base,
//    then the first in reading order.
std::vector<Move> ChooseMoves(Turn& turn) {
  const std::vector<int> left = WayToBases(turn);
  std::vector<Move> moves;
  int points = kPoints;
  while (points > 0) {
    std::optional<Move> best;
    std::tuple<bool, long, int> bestValue;
    for (int y = 0; y < turn.size; ++y) {
      for (int x = 0; x < turn.size; ++x) {
        if (!turn.Allowed(x, y, points)) continue;
        const int rest = left[turn.Index(x, y)];
        const std::tuple<bool, long, int> value{!turn.IsOpponentBase(x, y),
                                                static_cast<long>(rest) + Price(turn, x, y), rest};
        if (!best || value < bestValue) {
          best = Move{x, y, turn.At(x, y).Cost()};
          bestValue = value;
        }
      }
    }
    if (!best) break;
    turn.Take(best->x, best->y);
    points -= best->cost;
    moves.push_back(*best);
  }
  return moves;
}

}  // namespace

int main() {
  try {
    std::optional<Turn> turn = ReadTurn(std::cin);
    if (!turn) {
      std::cout << kName << "\r\n";
      return 0;
    }
    const std::vector<Move> moves = ChooseMoves(*turn);
    int spent = 0;
    for (const Move& move : moves) {
      std::cout << move.x << ' ' << move.y << ' ' << move.cost << "\r\n";
      spent += move.cost;
    }
    std::cerr << kName << ": player " << turn->me << ", side " << turn->size << ": " << moves.size()
              << " moves, " << spent << " points\n";
  } catch (const std::exception& error) {
    std::cerr << kName << ": " << error.what() << "\n";
    return 1;
  }
}
