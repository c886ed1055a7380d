// Everything one run knows about the turn, and the reader that fills it from
// the turn input on standard input.
#pragma once

#include <cstdint>

namespace morvak {

// Largest board side the Board holds.
inline constexpr int kMaxSize = 101;
// Points a player spends per turn.
inline constexpr int kTurnBudget = 5;
// Owner of an empty cell.
inline constexpr std::int32_t kEmptyOwner = -1;

// One board square.
struct Cell {
  std::int32_t owner;  // the player holding it, 0-9, or kEmptyOwner
  bool isV;            // its kind letter was 'V' or 'v'
  bool isUpper;        // its kind letter was 'N' or 'V'
};

// The cells, indexed [x][y]; only x and y below the turn's size are used.
using Board = Cell[kMaxSize][kMaxSize];

// The state of the turn being played.
struct TurnState {
  std::int32_t myId;    // the player this program plays
  std::int32_t size;    // board side length
  std::int32_t budget;  // points still to spend this turn
  Board board;          // the cells
};

// The one turn of this run.
extern TurnState turnState;

// Words in a row of cell bits: bit x % 64 of word x / 64 stands for column x.
inline constexpr int kRowWords = (kMaxSize + 63) / 64;

// Rows of this player's upper-case cells, as bits: filled by ReadTurn and kept
// by ApplyMove, so that a scan finds the cells next to them without looking at
// every cell of the board.
extern std::uint64_t ownUpperRows[kMaxSize][kRowWords];

// Reads the turn input from standard input into turnState and ownUpperRows;
// raises the first read, conversion or range error. The handshake test has
// already skipped the blanks in front of it.
void ReadTurn();

}  // namespace morvak
