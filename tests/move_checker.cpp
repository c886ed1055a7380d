/*
 * Reads a turn into a RuleBoard and judges an answer by playing its moves again. ReadBoard draws
 * its bytes through InputBytes and gives the board five points. AllowedCost and Score judge one
 * cell, and BestCells applies both to the whole board. SimpleMoves and CheckMoves each work on a
 * copy that Take changes. Costs and scores depend on the points left and the cells already taken,
 * so both functions work them out afresh before each Take.
 */
#include "tests/move_checker.h"

#include <cstdint>
#include <string>

namespace morvak::testing {

namespace {

constexpr int kPoints = 5;         // a turn's points
constexpr int kLargestSide = 101;  // the largest board a player holds
constexpr unsigned char kCtrlZ = 0x1A;

// The turn input as the reader meets it: bytes up to the first Ctrl-Z.
class InputBytes {
 public:
  // Keeps a view, not a copy, so the input must outlive the reader. Without a Ctrl-Z, find gives
  // npos and substr keeps everything.
  explicit InputBytes(std::string_view input) : bytes_(input.substr(0, input.find('\x1a'))) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(bytes_[at_]); }
  // The next byte, or Ctrl-Z at the end, ever after.
  unsigned char Next() { return AtEnd() ? kCtrlZ : static_cast<unsigned char>(bytes_[at_++]); }
  void SkipBlanks() {
    while (!AtEnd() && Peek() <= 0x20) ++at_;
  }
  // Past the next LF, or to the end.
  void DiscardLine() {
    // AtEnd has to be tested too: at the end Next keeps returning Ctrl-Z, which never equals LF.
    while (!AtEnd() && Next() != '\n') {
    }
  }
  // A number token by the reading rules; false for one that is not a number.
  bool ReadNumber(long long* value) {
    // Line ends and NUL count as blanks as well, so the number may stand on a later line.
    SkipBlanks();
    std::string token;
    while (!AtEnd() && Peek() > 0x20 && token.size() < 32) token += static_cast<char>(Next());
    *value = 0;
    // The token is empty only when the input has ended, and that reads as 0. The byte after a
    // token stays unread, so the caller's DiscardLine still finds the LF.
    return token.empty() || ParseNumber(token, value);
  }

 private:
  static bool ParseNumber(std::string token, long long* value) {
    bool negative = false;
    if (token[0] == '+' || token[0] == '-') {
      negative = token[0] == '-';
      token.erase(0, 1);
    }
    int base = 10;
    // The sign has already been removed, so "-$10" gives -16.
    for (const char* prefix : {"0x", "0X", "$", "x", "X"}) {
      if (token.rfind(prefix, 0) == 0) {
        base = 16;
        token.erase(0, std::string_view(prefix).size());
        break;
      }
    }
    if (token.empty()) return false;
    unsigned long long magnitude = 0;
    for (char c : token) {
      int digit = c >= '0' && c <= '9'                 ? c - '0'
                  : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                       : -1;
      if (digit < 0) return false;
      magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
      // Testing after each digit keeps the 64-bit magnitude from overflowing, even with a token of
      // 32 digits.
      if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (base == 16) {
      // Any 32-bit pattern, negated as a 32-bit pattern.
      std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
      // "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1.
      if (negative) pattern = 0u - pattern;
      *value = static_cast<std::int32_t>(pattern);
      return true;
    }
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
    *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Parses a decimal field without sign or leading zeros; false if it is not one.
bool ParseField(std::string_view text, int* value) {
  // Three digits hold any coordinate up to 100 and cannot overflow an int. "0" passes, "00" and
  // "07" do not.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  return true;
}

bool OnBoard(const RuleBoard& board, int x, int y) {
  return x >= 0 && y >= 0 && x < board.size && y < board.size;
}

// The on-board neighbours of (x, y), edge-sharing.
std::vector<RuleCell> Around(const RuleBoard& board, int x, int y) {
  std::vector<RuleCell> around;
  const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& step : steps) {
    if (OnBoard(board, x + step[0], y + step[1]))
      around.push_back(board.At(x + step[0], y + step[1]));
  }
  return around;
}

}  // namespace

TurnRead ReadBoard(std::string_view input, RuleBoard* board) {
  InputBytes in(input);
  in.SkipBlanks();
  if (in.AtEnd()) return TurnRead::kHandshake;
  long long me, size;
  bool numbers = in.ReadNumber(&me);
  in.DiscardLine();
  // A bad first number skips this read and leaves size unset, so the refusal must come before size
  // is used.
  numbers = numbers && in.ReadNumber(&size);
  if (!numbers) return TurnRead::kRefused;
  in.DiscardLine();
  if (size > kLargestSide) return TurnRead::kRefused;
  in.DiscardLine();
  in.DiscardLine();
  *board = RuleBoard{};
  board->me = me;
  board->size = size > 0 ? static_cast<int>(size) : 0;
  board->budget = kPoints;
  for (int y = 0; y < board->size; ++y) {
    unsigned char last = 0;
    for (int x = 0; x < board->size; ++x) {
      const unsigned char kind = in.Next();
      const unsigned char second = in.Next();
      // An empty cell takes two bytes, the dot and its separator; an owned one takes three, as in
      // "N1 ".
      if (kind == '.') {
        board->cells.push_back(RuleCell{});
        last = second;
        continue;
      }
      // This also catches input that stops inside a row, since Next then gives Ctrl-Z, which is
      // not a digit.
      if (second < '0' || second > '9') return TurnRead::kRefused;
      board->cells.push_back(
          RuleCell{second - '0', kind == 'V' || kind == 'v', kind == 'N' || kind == 'V'});
      last = in.Next();
    }
    // A row whose last cell ends in its LF has ended its line already.
    if (last != '\n') in.DiscardLine();
  }
  return TurnRead::kBoard;
}

int AllowedCost(const RuleBoard& board, int x, int y) {
  const RuleCell& cell = board.At(x, y);
  // If me is -1, empty cells match here, but they are never upper case, so nothing is allowed.
  if (cell.owner == board.me) return 0;
  int cost = cell.owner < 0 ? 1 : cell.isV ? 3 : 2;
  if (cost > board.budget) return 0;
  for (const RuleCell& next : Around(board, x, y)) {
    if (next.owner == board.me && next.isUpper) return cost;
  }
  return 0;
}

int Score(const RuleBoard& board, Player player, int x, int y) {
  const RuleCell& cell = board.At(x, y);
  if (cell.owner == board.me) return 0;
  if (player == Player::kSimple) return cell.owner < 0 ? 6 : cell.isV ? 8 : 9;
  if (cell.owner >= 0) return cell.isV ? 4000 : 4500;
  std::vector<RuleCell> around = Around(board, x, y);
  // An empty cell beside an opponent's is worth much only if the points also cover that neighbour
  // afterwards: 1 + 2 for a plain one, 1 + 3 for a V cell. A plain neighbour decides first when
  // both kinds are present.
  bool plain = false, fortified = false;
  int mine = 0;
  for (const RuleCell& next : around) {
    bool opponent = next.owner >= 0 && next.owner != board.me;
    plain |= opponent && !next.isV;
    fortified |= opponent && next.isV;
    mine += next.owner == board.me;
  }
  if (plain) return board.budget >= 3 ? 4003 : 1500;
  if (fortified) return board.budget >= 4 ? 3700 : 1500;
  // An inner cell with one own neighbour scores 30 * (96 + 4 + 1) = 3030. Allowed cells range here
  // from 2970 in a corner to 3120, so they rank above 1500 and below 3700.
  return 30 * (96 + static_cast<int>(around.size()) + mine);
}

void Take(RuleBoard& board, int x, int y, int cost) {
  // An empty cell, at cost 1, becomes plain; a captured one becomes a V cell. Being upper case, it
  // opens its neighbours to the next move.
  board.At(x, y) = RuleCell{static_cast<int>(board.me), cost > 1, true};
  board.budget -= cost;
}

std::vector<std::pair<int, int>> BestCells(const RuleBoard& board, Player player) {
  std::vector<std::pair<int, int>> best;
  int bestScore = -1;
  for (int y = 0; y < board.size; ++y) {
    for (int x = 0; x < board.size; ++x) {
      if (AllowedCost(board, x, y) == 0) continue;
      int score = Score(board, player, x, y);
      // A higher score drops the earlier ties, and the next line then adds this cell. Ties stay in
      // scan order, which front() relies on.
      if (score > bestScore) best.clear(), bestScore = score;
      if (score == bestScore) best.emplace_back(x, y);
    }
  }
  return best;
}

std::string SimpleMoves(RuleBoard board) {
  std::string moves;
  // Each move costs at least 1, so the loop ends. On a board of side 2 with only N1 at (0, 0), it
  // takes (1, 0), (0, 1) and (1, 1), then stops with 2 points left.
  while (board.budget > 0) {
    std::vector<std::pair<int, int>> best = BestCells(board, Player::kSimple);
    if (best.empty()) break;
    auto [x, y] = best.front();
    int cost = AllowedCost(board, x, y);
    moves += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(cost) + "\r\n";
    Take(board, x, y, cost);
  }
  return moves;
}

std::string CheckMoves(const RuleBoard& before, std::string_view output, Player player) {
  RuleBoard board = before;
  int moves = 0;
  while (!output.empty()) {
    std::size_t lineEnd = output.find("\r\n");
    if (lineEnd == std::string_view::npos) return "a line without CR LF";
    std::string_view line = output.substr(0, lineEnd);
    output.remove_prefix(lineEnd + 2);
    std::string where = "move " + std::to_string(moves + 1) + " '" + std::string(line) + "': ";

    std::size_t first = line.find(' ');
    // A third blank would end up in the amount, where ParseField refuses it.
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    int x, y, amount;
    if (second == std::string_view::npos || !ParseField(line.substr(0, first), &x) ||
        !ParseField(line.substr(first + 1, second - first - 1), &y) ||
        !ParseField(line.substr(second + 1), &amount)) {
      return where + "not a move line";
    }
    if (++moves > kPoints) return where + "more than five moves";
    // Must come before AllowedCost, because At does not check its coordinates.
    if (!OnBoard(board, x, y)) return where + "off the board";
    int cost = AllowedCost(board, x, y);
    if (cost == 0) return where + "not allowed";
    if (amount != cost) return where + "costs " + std::to_string(cost);
    std::vector<std::pair<int, int>> best = BestCells(board, player);
    bool among = false;
    for (auto cell : best) among |= cell == std::make_pair(x, y);
    if (!among) return where + "not a best cell";
    if (player == Player::kSimple && best.front() != std::make_pair(x, y)) {
      return where + "not the first best";
    }
    Take(board, x, y, cost);
    if (board.budget < 0) return where + "overspent";
  }
  // Empty output passes only when no points are left or no cell is allowed.
  if (board.budget > 0 && !BestCells(board, player).empty()) {
    return "stopped with " + std::to_string(board.budget) + " points and a cell allowed";
  }
  return "";
}

}  // namespace morvak::testing
