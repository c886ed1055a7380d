#include "tests/move_checker.h"

#include <string>

#include "turn/move_rules.h"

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

struct Best {
  int score = -1;
  int x = -1, y = -1;  // the first cell in scan order with that score
};

Best BestAllowed(CellValueFunction value) {
  Best best;
  for (int y = 0; y < turnState.size; ++y) {
    for (int x = 0; x < turnState.size; ++x) {
      if (!CanTarget(x, y)) continue;
      int score = value(x, y);
      if (score > best.score) best = {score, x, y};
    }
  }
  return best;
}

}  // namespace

std::string CheckMoves(const TurnState& before, std::string_view output, CellValueFunction value,
                       bool firstInScanOrder) {
  turnState = before;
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
    if (!InBounds(x, y)) return where + "off the board";
    if (!CanTarget(x, y)) return where + "not allowed";
    int cost = CaptureCost(x, y);
    if (amount != cost) return where + "costs " + std::to_string(cost);
    Best best = BestAllowed(value);
    if (value(x, y) != best.score) return where + "not a best cell";
    if (firstInScanOrder && (x != best.x || y != best.y)) return where + "not the first best";

    // The move's effect, as the rules give it.
    turnState.board[x][y] = Cell{turnState.myId, cost > 1, true};
    turnState.budget -= cost;
    if (turnState.budget < 0) return where + "overspent";
  }
  if (turnState.budget > 0 && turnState.size > 0 && BestAllowed(value).score >= 0) {
    return "stopped with " + std::to_string(turnState.budget) + " points and a cell allowed";
  }
  return "";
}

}  // namespace morvak::testing
