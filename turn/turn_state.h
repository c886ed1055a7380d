// Everything one run knows about the turn, and the reader that fills it from
// the turn input on standard input.
#pragma once

#include <cstdint>

#include "turn/protocol.h"

namespace morvak {

// Owner of an empty cell.
inline constexpr std::int32_t kEmptyOwner = -1;

// What one board square holds, as the rules read it.
struct Cell {
  std::int32_t owner;  // the player holding it, 0-9, or kEmptyOwner
  bool isV;            // its kind letter was 'V' or 'v'
  bool isUpper;        // its kind letter was 'N' or 'V'
};

// A square as the board stores it, one byte: the owner plus one in the low
// four bits (0 for an empty cell) and the two flags above them.
using StoredCell = std::uint8_t;
inline constexpr StoredCell kStoredEmpty = 0;
inline constexpr StoredCell kStoredOwnerMask = 0x0F;
inline constexpr StoredCell kStoredV = 0x10;
inline constexpr StoredCell kStoredUpper = 0x20;
static_assert(kMaxPlayers <= kStoredOwnerMask, "owners 0-9 fit below the flags");

// Words in a row of cell bits: bit x % 64 of word x / 64 stands for column x.
inline constexpr int kRowWords = (kMaxSize + 63) / 64;
static_assert(kRowWords == 2, "the row shifts carry between exactly two words");

// One row of cell bits.
using BitRow = std::uint64_t[kRowWords];

// Bytes a row of cells takes: whole 16-byte blocks, so that a row can be
// looked at 16 cells at a time without reading past the board.
inline constexpr int kRowStride = (kMaxSize + 15) / 16 * 16;

// The state of the turn being played: filled whole by ReadTurn, then changed
// only by ApplyMove, so that a copy of it is the whole turn. Kept small and
// not page-aligned: every page a run touches first costs it a fault, which
// costs more than reading a row, and a page-aligned member would start the
// whole zeroed data on a page of its own, after the one the loader has
// already written, and cut it off from the input buffer that follows.
struct alignas(64) TurnState {
  std::int32_t myId;    // the player this program plays
  std::int32_t size;    // board side length
  std::int32_t budget;  // points still to spend this turn
  // The cells, row by row as the input gives them: cells[y][x].
  alignas(16) StoredCell cells[kMaxSize][kRowStride];
  // Rows of cells as bits, for scans that look at a row a word at a time:
  BitRow own[kMaxSize];            // this player's cells, of either case
  BitRow empty[kMaxSize];          // empty cells
  BitRow opponentPlain[kMaxSize];  // opponents' cells that are not V cells
  BitRow opponentV[kMaxSize];      // opponents' V cells
  BitRow frontier[kMaxSize];       // cells next to one of this player's upper-case cells
};
static_assert(sizeof(TurnState) <= 5 * 4096, "the turn fits five pages");

// The one turn of this run.
extern TurnState turnState;

// The stored form of a cell.
inline StoredCell StoreCell(const Cell& cell) {
  return static_cast<StoredCell>((cell.owner + 1) | (cell.isV ? kStoredV : 0) |
                                 (cell.isUpper ? kStoredUpper : 0));
}

// Cell (x, y) of the turn; x and y below size.
inline Cell CellAt(int x, int y) {
  StoredCell stored = turnState.cells[y][x];
  return Cell{static_cast<std::int32_t>(stored & kStoredOwnerMask) - 1, (stored & kStoredV) != 0,
              (stored & kStoredUpper) != 0};
}

// Sets or clears bit x of `row`.
inline void SetBit(BitRow& row, int x) { row[x / 64] |= std::uint64_t{1} << (x % 64); }
inline void ClearBit(BitRow& row, int x) { row[x / 64] &= ~(std::uint64_t{1} << (x % 64)); }

// Makes (x, y) hold `cell`, keeping the bit rows in step (the frontier grows
// round a new own upper-case cell and never shrinks).
void SetCell(int x, int y, const Cell& cell);

// Reads the turn input from standard input into turnState; raises the first
// read, conversion or range error. The handshake test has already skipped the
// blanks in front of it.
void ReadTurn();

// Makes the bit rows of turnState the input buffer until ReadTurn has read the
// board and fills them: the first reads of a run then touch no memory of
// their own. Called before the first read.
void UseTurnStateForInput();

}  // namespace morvak
