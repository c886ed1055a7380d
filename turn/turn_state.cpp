#include "turn/turn_state.h"

#include <string>

#include "turn/text_io.h"

namespace morvak {

TurnState turnState;

namespace {

// The byte after a held cell's kind letter, as the owner's digit.
std::int32_t ConvertOwnerDigit(int byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  char text[] = {'\'', static_cast<char>(byte), '\''};
  throw EConvertError(std::string(text, sizeof text) + " is not a valid integer value",
                      CodePlace::Here());
}

// Reads one board row into column y: each cell is a token and the one byte
// after it. Returns that byte of the row's last cell.
int ReadRow(int y) {
  int after = kEndOfInput;
  for (int x = 0; x < turnState.size; ++x) {
    Cell& cell = turnState.board[x][y];
    int kind = ReadByte();
    int next = ReadByte();
    CheckInput();
    if (kind == '.') {
      cell = Cell{kEmptyOwner, false, false};
      after = next;
      continue;
    }
    cell.owner = ConvertOwnerDigit(next);
    cell.isV = kind == 'V' || kind == 'v';
    cell.isUpper = kind == 'N' || kind == 'V';
    after = ReadByte();
    CheckInput();
  }
  return after;
}

}  // namespace

void ReadTurn() {
  turnState.budget = kTurnBudget;

  turnState.myId = ReadInteger();
  DiscardLine();
  CheckInput();

  turnState.size = ReadInteger();
  DiscardLine();
  CheckInput();
  // Refused before the two ignored lines, so a host that keeps the pipe open
  // hears about it at once.
  if (turnState.size > kMaxSize) {
    throw ERangeError("Board size " + std::to_string(turnState.size) + " exceeds the limit of 101",
                      CodePlace::Here());
  }

  DiscardLine();
  DiscardLine();
  CheckInput();

  for (int y = 0; y < turnState.size; ++y) {
    // A row whose last cell is followed straight by LF has had its line end
    // already; discarding another line would swallow the next row.
    if (ReadRow(y) != '\n') DiscardLine();
    CheckInput();
  }
}

}  // namespace morvak
