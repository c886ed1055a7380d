#include "turn/turn_state.h"

#include <cstring>
#include <string>

#include "turn/text_io.h"

namespace morvak {

TurnState turnState;
std::uint64_t ownUpperRows[kMaxSize][kRowWords];

namespace {

[[noreturn]] void RaiseNotADigit(int byte) {
  char text[] = {'\'', static_cast<char>(byte), '\''};
  throw EConvertError(std::string(text, sizeof text) + " is not a valid integer value",
                      CodePlace::Here());
}

// The byte after a held cell's kind letter, as the owner's digit.
inline std::int32_t ConvertOwnerDigit(int byte) {
  if (static_cast<unsigned>(byte - '0') > 9) RaiseNotADigit(byte);
  return byte - '0';
}

// Fills cell (x, y) from its kind byte and owner digit.
inline void SetHeldCell(int x, int y, int kind, int digit) {
  Cell cell{ConvertOwnerDigit(digit), kind == 'V' || kind == 'v', kind == 'N' || kind == 'V'};
  turnState.board[x][y] = cell;
  if (cell.owner == turnState.myId && cell.isUpper) {
    ownUpperRows[y][x / 64] |= std::uint64_t{1} << (x % 64);
  }
}

// Each cell is a token and the one byte after it: "." and one byte, or a kind
// letter, an owner digit and one byte. Both readers return that byte of the
// row's last cell.

// A row read a byte at a time, for a row that is not all in the buffer yet.
int ReadRowByBytes(int y) {
  int after = kEndOfInput;
  for (int x = 0; x < turnState.size; ++x) {
    int kind = ReadByte();
    int next = ReadByte();
    CheckInput();
    if (kind == '.') {
      turnState.board[x][y] = Cell{kEmptyOwner, false, false};
      after = next;
      continue;
    }
    SetHeldCell(x, y, kind, next);
    after = ReadByte();
    CheckInput();
  }
  return after;
}

// The same row straight from the buffer, which holds at least 3 bytes a cell.
int ReadRowInBuffer(int y) {
  const unsigned char* next = BufferedInput();
  int after = kEndOfInput;
  for (int x = 0; x < turnState.size; ++x) {
    if (next[0] == '.') {
      turnState.board[x][y] = Cell{kEmptyOwner, false, false};
      after = next[1];
      next += 2;
      continue;
    }
    SetHeldCell(x, y, next[0], next[1]);
    after = next[2];
    next += 3;
  }
  ConsumeBufferedInput(next);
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

  std::memset(ownUpperRows, 0, sizeof ownUpperRows);
  for (int y = 0; y < turnState.size; ++y) {
    const std::ptrdiff_t rowBytes = 3 * static_cast<std::ptrdiff_t>(turnState.size);
    int after =
        BufferedInputEnd() - BufferedInput() >= rowBytes ? ReadRowInBuffer(y) : ReadRowByBytes(y);
    // A row whose last cell is followed straight by LF has had its line end
    // already; discarding another line would swallow the next row.
    if (after != '\n') DiscardLine();
    CheckInput();
  }
}

}  // namespace morvak
