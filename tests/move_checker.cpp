#include "tests/move_checker.h"

#include <string>

namespace morvak::testing {

namespace {

// Parses a decimal field without sign or leading zeros; false if it is not one.
bool ParseField(std::string_view text, int* value) {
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
std::vector<Cell> Around(const RuleBoard& board, int x, int y) {
  std::vector<Cell> around;
  const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& step : steps) {
    if (OnBoard(board, x + step[0], y + step[1]))
      around.push_back(board.At(x + step[0], y + step[1]));
  }
  return around;
}

}  // namespace

RuleBoard BoardOf(const TurnState& state) {
  RuleBoard board;
  board.me = state.myId;
  board.size = state.size > 0 ? state.size : 0;
  board.budget = state.budget;
  for (int y = 0; y < board.size; ++y) {
    for (int x = 0; x < board.size; ++x) {
      StoredCell stored = state.cells[y][x];
      board.cells.push_back(Cell{(stored & kStoredOwnerMask) - 1, (stored & kStoredV) != 0,
                                 (stored & kStoredUpper) != 0});
    }
  }
  return board;
}

int AllowedCost(const RuleBoard& board, int x, int y) {
  const Cell& cell = board.At(x, y);
  if (cell.owner == board.me) return 0;
  int cost = cell.owner < 0 ? 1 : cell.isV ? 3 : 2;
  if (cost > board.budget) return 0;
  for (const Cell& next : Around(board, x, y)) {
    if (next.owner == board.me && next.isUpper) return cost;
  }
  return 0;
}

int Score(const RuleBoard& board, Player player, int x, int y) {
  const Cell& cell = board.At(x, y);
  if (cell.owner == board.me) return 0;
  if (player == Player::kSimple) return cell.owner < 0 ? 6 : cell.isV ? 8 : 9;
  if (cell.owner >= 0) return cell.isV ? 4000 : 4500;
  std::vector<Cell> around = Around(board, x, y);
  bool plain = false, fortified = false;
  int mine = 0;
  for (const Cell& next : around) {
    bool opponent = next.owner >= 0 && next.owner != board.me;
    plain |= opponent && !next.isV;
    fortified |= opponent && next.isV;
    mine += next.owner == board.me;
  }
  if (plain) return board.budget >= 3 ? 4003 : 1500;
  if (fortified) return board.budget >= 4 ? 3700 : 1500;
  return 30 * (96 + static_cast<int>(around.size()) + mine);
}

void Take(RuleBoard& board, int x, int y, int cost) {
  board.At(x, y) = Cell{board.me, cost > 1, true};
  board.budget -= cost;
}

std::vector<std::pair<int, int>> BestCells(const RuleBoard& board, Player player) {
  std::vector<std::pair<int, int>> best;
  int bestScore = -1;
  for (int y = 0; y < board.size; ++y) {
    for (int x = 0; x < board.size; ++x) {
      if (AllowedCost(board, x, y) == 0) continue;
      int score = Score(board, player, x, y);
      if (score > bestScore) best.clear(), bestScore = score;
      if (score == bestScore) best.emplace_back(x, y);
    }
  }
  return best;
}

std::string SimpleMoves(RuleBoard board) {
  std::string moves;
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

std::string CheckMoves(const TurnState& before, std::string_view output, Player player) {
  RuleBoard board = BoardOf(before);
  int moves = 0;
  while (!output.empty()) {
    std::size_t lineEnd = output.find("\r\n");
    if (lineEnd == std::string_view::npos) return "a line without CR LF";
    std::string_view line = output.substr(0, lineEnd);
    output.remove_prefix(lineEnd + 2);
    std::string where = "move " + std::to_string(moves + 1) + " '" + std::string(line) + "': ";

    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    int x, y, amount;
    if (second == std::string_view::npos || !ParseField(line.substr(0, first), &x) ||
        !ParseField(line.substr(first + 1, second - first - 1), &y) ||
        !ParseField(line.substr(second + 1), &amount)) {
      return where + "not a move line";
    }
    if (++moves > kTurnBudget) return where + "more than five moves";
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
  if (board.budget > 0 && !BestCells(board, player).empty()) {
    return "stopped with " + std::to_string(board.budget) + " points and a cell allowed";
  }
  return "";
}

}  // namespace morvak::testing
