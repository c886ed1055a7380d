#include "turn/turn_state.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <string>

#include "turn/text_io.h"

namespace morvak {

TurnState turnState;

namespace {

[[noreturn]] void RaiseNotADigit(int byte) {
  char text[] = {'\'', static_cast<char>(byte), '\''};
  throw EConvertError(std::string(text, sizeof text) + " is not a valid integer value",
                      CodePlace::Here());
}

// The flags a kind letter gives a held cell; any byte but '.' is a kind letter.
constexpr std::array<StoredCell, 256> kKindFlags = [] {
  std::array<StoredCell, 256> flags{};
  flags['N'] = kStoredUpper;
  flags['V'] = kStoredUpper | kStoredV;
  flags['v'] = kStoredV;
  return flags;
}();

inline void PutEmpty(int x, int y) { turnState.cells[y][x] = kStoredEmpty; }

// Fills held cell (x, y) from its kind byte and owner digit.
inline void PutHeld(int x, int y, int kind, int digit) {
  const unsigned owner = static_cast<unsigned>(digit - '0');
  if (owner > 9) RaiseNotADigit(digit);
  turnState.cells[y][x] =
      static_cast<StoredCell>((owner + 1) | kKindFlags[static_cast<unsigned char>(kind)]);
}

// Bit i set where byte i of the 16 at `bytes` equals `value` (under `mask`).
inline std::uint32_t Matches(const StoredCell* bytes, StoredCell mask, StoredCell value) {
#if defined(__SSE2__)
  __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  __m128i masked = _mm_and_si128(block, _mm_set1_epi8(static_cast<char>(mask)));
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(masked, _mm_set1_epi8(static_cast<char>(value)))));
#else
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>((bytes[i] & mask) == value) << i;
  return bits;
#endif
}

// Row y's bit rows, from its stored cells, 16 at a time.
void StoreRowBits(int y) {
  const int size = turnState.size;
  // Any 32-bit number is a player; only 0-9 can own a cell, and only those get a stored owner.
  const bool meOnBoard = turnState.myId >= 0 && turnState.myId <= 9;
  const StoredCell me = meOnBoard ? static_cast<StoredCell>(turnState.myId + 1) : kStoredEmpty;
  std::uint64_t empty[kRowWords] = {}, own[kRowWords] = {}, ownUpper[kRowWords] = {},
                fortified[kRowWords] = {};
  for (int x = 0; x < size; x += 16) {
    const StoredCell* block = &turnState.cells[y][x];
    const int word = x / 64, shift = x % 64;
    empty[word] |= std::uint64_t{Matches(block, 0xFF, kStoredEmpty)} << shift;
    fortified[word] |= std::uint64_t{Matches(block, kStoredV, kStoredV)} << shift;
    if (meOnBoard) {
      own[word] |= std::uint64_t{Matches(block, kStoredOwnerMask, me)} << shift;
      ownUpper[word] |= std::uint64_t{Matches(block, kStoredOwnerMask | kStoredUpper,
                                              static_cast<StoredCell>(me | kStoredUpper))}
                        << shift;
    }
  }
  // Only the board's columns count: the blocks run past its edge.
  const std::uint64_t columns[2] = {size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1,
                                    size <= 64 ? 0 : (std::uint64_t{1} << (size - 64)) - 1};
  for (int word = 0; word < kRowWords; ++word) {
    const std::uint64_t held = ~empty[word] & columns[word];
    const std::uint64_t opponents = held & ~own[word];
    turnState.empty[y][word] = empty[word] & columns[word];
    turnState.own[y][word] = own[word] & columns[word];
    turnState.ownUpper[y][word] = ownUpper[word] & columns[word];
    turnState.opponentV[y][word] = opponents & fortified[word];
    turnState.opponentPlain[y][word] = opponents & ~fortified[word];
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
      PutEmpty(x, y);
      after = next;
      continue;
    }
    PutHeld(x, y, kind, next);
    after = ReadByte();
    CheckInput();
  }
  return after;
}

// A byte's owner + 1 where it is a digit, else kNotAnOwner: the row reader
// takes it from here without a branch and looks for kNotAnOwner once a row.
constexpr StoredCell kNotAnOwner = 0x80;
static_assert((kNotAnOwner & (kStoredOwnerMask | kStoredV | kStoredUpper)) == 0);
constexpr std::array<StoredCell, 256> kOwnerOf = [] {
  std::array<StoredCell, 256> owners{};
  owners.fill(kNotAnOwner);
  for (unsigned digit = 0; digit <= 9; ++digit) {
    owners['0' + digit] = static_cast<StoredCell>(digit + 1);
  }
  return owners;
}();

// Raises the first owner byte of the row at `next` that is not a digit.
[[noreturn]] void RaiseFirstBadOwner(const unsigned char* next) {
  for (;; next += 2) {
    if (*next == '.') continue;
    if (kOwnerOf[next[1]] == kNotAnOwner) RaiseNotADigit(next[1]);
    ++next;
  }
}

// What a cell's first two bytes make of it, looked up in one step: the
// stored cell in the low byte and the bytes the cell takes, its blank
// included, in the high byte. A held cell whose owner is not a digit stores
// kNotAnOwner. 128 KiB, of which a turn touches the few pages its kind
// letters and owner digits select.
struct CellTable {
  std::uint16_t entry[1 << 16];  // by kind byte | owner byte << 8
};

// The five kinds of kind byte: '.', a plain letter, 'N', 'V' and 'v'.
constexpr unsigned KindClass(unsigned kind) {
  return kind == '.' ? 0 : kind == 'N' ? 2 : kind == 'V' ? 3 : kind == 'v' ? 4 : 1;
}

constexpr CellTable kCellOfBytes = [] {
  // Built from one row a kind class, plain arrays and few steps an entry, so
  // that compilers that count their constant-evaluation steps finish it.
  constexpr unsigned char kClassKind[5] = {'.', 'n', 'N', 'V', 'v'};
  std::uint16_t rows[5][256] = {};
  for (unsigned c = 0; c < 5; ++c) {
    for (unsigned owner = 0; owner < 256; ++owner) {
      rows[c][owner] =
          c == 0
              ? static_cast<std::uint16_t>(kStoredEmpty | 2u << 8)
              : static_cast<std::uint16_t>(kOwnerOf[owner] | kKindFlags[kClassKind[c]] | 3u << 8);
    }
  }
  CellTable table{};
  for (unsigned i = 0; i < (1u << 16); ++i) table.entry[i] = rows[KindClass(i & 0xFF)][i >> 8];
  return table;
}();

// Four empty cells each followed by a blank, as one 8-byte word.
constexpr std::uint64_t kFourEmpty = 0x202E202E202E202EULL;

// The same row straight from the buffer, which holds at least 3 bytes a cell.
// The walk branches on each cell's kind, so that where the next cell starts
// is predicted rather than waited for; a held cell is one lookup.
int ReadRowInBuffer(int y) {
  const unsigned char* const start = BufferedInput();
  const unsigned char* next = start;
  StoredCell* cell = turnState.cells[y];
  StoredCell* const end = cell + turnState.size;
  unsigned seen = 0;  // every held cell's entry or-ed: kNotAnOwner after a bad owner
  while (cell < end) {
    if (next[0] != '.') {
      const unsigned entry = kCellOfBytes.entry[next[0] | static_cast<unsigned>(next[1]) << 8];
      seen |= entry;
      *cell++ = static_cast<StoredCell>(entry);
      next += 3;
      continue;
    }
    // Four empty cells at a time where they are: 2 bytes each, within the
    // row's 3 a cell as long as four are left.
    std::uint64_t word;
    if (end - cell >= 4 && (std::memcpy(&word, next, 8), word == kFourEmpty)) {
      do {
        std::memset(cell, kStoredEmpty, 4);
        next += 8;
        cell += 4;
      } while (end - cell >= 4 && (std::memcpy(&word, next, 8), word == kFourEmpty));
      continue;
    }
    *cell++ = kStoredEmpty;
    next += 2;
  }
  if (seen & kNotAnOwner) RaiseFirstBadOwner(start);
  ConsumeBufferedInput(next);
  return turnState.size > 0 ? next[-1] : kEndOfInput;
}

// The cells next to an own upper-case cell, from the rows of own upper-case
// cells: one pass of shifts.
void MarkFrontier() {
  const int size = turnState.size;
  // Columns beyond the board: a shift may carry a bit into them.
  const std::uint64_t mask[2] = {size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1,
                                 size <= 64 ? 0 : (std::uint64_t{1} << (size - 64)) - 1};
  for (int y = 0; y < size; ++y) {
    const std::uint64_t* own = turnState.ownUpper[y];
    std::uint64_t left[2] = {own[0] << 1, own[1] << 1 | own[0] >> 63};   // own cell at x - 1
    std::uint64_t right[2] = {own[0] >> 1 | own[1] << 63, own[1] >> 1};  // own cell at x + 1
    for (int word = 0; word < 2; ++word) {
      std::uint64_t bits = left[word] | right[word];
      if (y > 0) bits |= turnState.ownUpper[y - 1][word];
      if (y + 1 < size) bits |= turnState.ownUpper[y + 1][word];
      turnState.frontier[y][word] = bits & mask[word];
    }
  }
}

}  // namespace

void SetCell(int x, int y, const Cell& cell) {
  turnState.cells[y][x] = StoreCell(cell);
  for (BitRow* rows : {turnState.ownUpper, turnState.own, turnState.empty, turnState.opponentPlain,
                       turnState.opponentV}) {
    ClearBit(rows[y], x);
  }
  if (cell.owner == kEmptyOwner) {
    SetBit(turnState.empty[y], x);
  } else if (cell.owner == turnState.myId) {
    SetBit(turnState.own[y], x);
    if (cell.isUpper) {
      SetBit(turnState.ownUpper[y], x);
      if (x > 0) SetBit(turnState.frontier[y], x - 1);
      if (x + 1 < turnState.size) SetBit(turnState.frontier[y], x + 1);
      if (y > 0) SetBit(turnState.frontier[y - 1], x);
      if (y + 1 < turnState.size) SetBit(turnState.frontier[y + 1], x);
    }
  } else {
    SetBit(cell.isV ? turnState.opponentV[y] : turnState.opponentPlain[y], x);
  }
}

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
    throw ERangeError("Board size " + std::to_string(turnState.size) + " exceeds the limit of " +
                          std::to_string(kMaxSize),
                      CodePlace::Here());
  }

  DiscardLine();
  DiscardLine();
  CheckInput();

  // Rows of bits beyond the board stay 0: shifts and scans may look at them.
  const std::size_t bitRows = sizeof(BitRow) * kMaxSize;
  for (BitRow* rows : {turnState.ownUpper, turnState.own, turnState.empty, turnState.opponentPlain,
                       turnState.opponentV, turnState.frontier}) {
    std::memset(rows, 0, bitRows);
  }
  for (int y = 0; y < turnState.size; ++y) {
    const std::ptrdiff_t rowBytes = 3 * static_cast<std::ptrdiff_t>(turnState.size);
    int after =
        BufferedInputEnd() - BufferedInput() >= rowBytes ? ReadRowInBuffer(y) : ReadRowByBytes(y);
    StoreRowBits(y);
    // A row whose last cell is followed straight by LF has had its line end
    // already; discarding another line would swallow the next row.
    if (after != '\n') DiscardLine();
    CheckInput();
  }
  if (turnState.size > 0) MarkFrontier();
}

}  // namespace morvak
