#include "turn/turn_state.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstddef>
#include <cstring>
#include <string_view>

#include "turn/text_io.h"

namespace morvak {

TurnState turnState;

namespace {

[[noreturn]] void RaiseNotADigit(int byte) {
  const char text[] = {'\'', static_cast<char>(byte), '\''};
  Raise(ErrorKind::kConvert, {std::string_view(text, sizeof text), " is not a valid integer value"},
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

// The flags of 16 stored cells, bit i for cell i of the block.
struct BlockFlags {
  std::uint32_t empty;      // empty cells
  std::uint32_t fortified;  // V cells
  std::uint32_t badOwner;   // held cells whose owner byte was not a digit
  std::uint32_t own;        // cells whose owner is `me`
  std::uint32_t ownUpper;   // those of them that are upper case
};

// The flags of the 16 cells at `bytes`; `me` is the stored owner of this
// player, and own and ownUpper are left 0 when it is kStoredEmpty.
inline BlockFlags FlagsOf(const StoredCell* bytes, StoredCell me) {
  BlockFlags flags{};
#if defined(__SSE2__)
  // Two of the flags are single bits that a shift puts at the top of each
  // byte, where the byte mask takes them without a compare.
  static_assert(kNotAnOwner == 0x80 && kStoredV << 3 == 0x80);
  const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  const auto mask = [](__m128i bits) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bits));
  };
  flags.empty = mask(_mm_cmpeq_epi8(block, _mm_setzero_si128()));
  flags.fortified = mask(_mm_slli_epi16(block, 3));
  flags.badOwner = mask(block);
  if (me != kStoredEmpty) {
    const auto upper = static_cast<char>(me | kStoredUpper);
    flags.own = mask(_mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(kStoredOwnerMask)),
                                    _mm_set1_epi8(static_cast<char>(me))));
    flags.ownUpper =
        mask(_mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(kStoredOwnerMask | kStoredUpper)),
                            _mm_set1_epi8(upper)));
  }
#else
  for (int i = 0; i < 16; ++i) {
    const StoredCell cell = bytes[i];
    flags.empty |= std::uint32_t{cell == kStoredEmpty} << i;
    flags.fortified |= std::uint32_t{(cell & kStoredV) != 0} << i;
    flags.badOwner |= std::uint32_t{(cell & kNotAnOwner) != 0} << i;
    if (me == kStoredEmpty) continue;
    flags.own |= std::uint32_t{(cell & kStoredOwnerMask) == me} << i;
    flags.ownUpper |=
        std::uint32_t{(cell & (kStoredOwnerMask | kStoredUpper)) == (me | kStoredUpper)} << i;
  }
#endif
  return flags;
}

// Word `word` of a row's bits with the columns below `column` set.
constexpr std::uint64_t ColumnsBelow(int column, int word) {
  const int bits = column - 64 * word;
  return bits <= 0 ? 0 : bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// The board's columns in a row's two words: a shift or a block that runs past
// the edge may carry bits beyond them.
struct Columns {
  std::uint64_t word[kRowWords];
};
inline Columns BoardColumns() {
  return {{ColumnsBelow(turnState.size, 0), ColumnsBelow(turnState.size, 1)}};
}

// Whether one of row y's cells from column `from` up to `to` is a held cell
// whose owner byte was not a digit.
bool RowHasBadOwner(int y, int from, int to) {
  // Mostly there is none in the row at all: one look at its blocks, to the
  // end of the stride whatever `to` is, so that for a whole row the loop is
  // of a known length, says so.
  const int first = from / 16, last = (to + 15) / 16;
#if defined(__SSE2__)
  __m128i any = _mm_setzero_si128();
  for (int block = first; block < kRowStride / 16; ++block) {
    any = _mm_or_si128(
        any, _mm_load_si128(reinterpret_cast<const __m128i*>(&turnState.cells[y][16 * block])));
  }
  if (_mm_movemask_epi8(any) == 0) return false;
#else
  StoredCell any = 0;
  for (int i = 16 * first; i < kRowStride; ++i) any |= turnState.cells[y][i];
  if ((any & kNotAnOwner) == 0) return false;
#endif
  std::uint64_t bad[kRowWords] = {};
  for (int block = first; block < last; ++block) {
    bad[block / 4] |= std::uint64_t{FlagsOf(&turnState.cells[y][16 * block], kStoredEmpty).badOwner}
                      << (16 * (block % 4));
  }
  std::uint64_t found = 0;
  for (int word = 0; word < kRowWords; ++word)
    found |= bad[word] & ColumnsBelow(to, word) & ~ColumnsBelow(from, word);
  return found != 0;
}

// Row y's bit rows but the frontier, from its stored cells, 16 at a time;
// `ownUpper` gets the row's own upper-case cells.
void StoreRowBits(int y, std::uint64_t ownUpper[kRowWords]) {
  // Any 32-bit number is a player; only 0-9 can own a cell, and only those get a stored owner.
  const bool meOnBoard = turnState.myId >= 0 && turnState.myId <= 9;
  const StoredCell me = meOnBoard ? static_cast<StoredCell>(turnState.myId + 1) : kStoredEmpty;
  std::uint64_t empty[kRowWords] = {}, own[kRowWords] = {}, fortified[kRowWords] = {};
  ownUpper[0] = ownUpper[1] = 0;
  // Every block of the row's stride, at shifts the compiler knows: the
  // cells past the board's edge are masked off below, whatever they hold.
  static_assert(kRowStride == 7 * 16);
  for (int block = 0; block < kRowStride / 16; ++block) {
    const BlockFlags flags = FlagsOf(&turnState.cells[y][16 * block], me);
    const int word = block / 4, shift = 16 * (block % 4);
    empty[word] |= std::uint64_t{flags.empty} << shift;
    fortified[word] |= std::uint64_t{flags.fortified} << shift;
    own[word] |= std::uint64_t{flags.own} << shift;
    ownUpper[word] |= std::uint64_t{flags.ownUpper} << shift;
  }
  // Only the board's columns count: the blocks run past its edge.
  const Columns columns = BoardColumns();
  for (int word = 0; word < kRowWords; ++word) {
    const std::uint64_t held = ~empty[word] & columns.word[word];
    const std::uint64_t opponents = held & ~own[word];
    turnState.empty[y][word] = empty[word] & columns.word[word];
    turnState.own[y][word] = own[word] & columns.word[word];
    ownUpper[word] &= columns.word[word];
    turnState.opponentV[y][word] = opponents & fortified[word];
    turnState.opponentPlain[y][word] = opponents & ~fortified[word];
  }
}

// Each cell is a token and the one byte after it: "." and one byte, or a kind
// letter, an owner digit and one byte.

// Cell (x, y) read a byte at a time, refilling the buffer when it runs out.
int ReadCellByBytes(int x, int y) {
  const int kind = ReadByte();
  const int next = ReadByte();
  CheckInput();
  if (kind == '.') {
    PutEmpty(x, y);
    return next;
  }
  PutHeld(x, y, kind, next);
  const int after = ReadByte();
  CheckInput();
  return after;
}

// What a cell's first two bytes make of it, looked up in one step: the
// stored cell, or kNotAnOwner for a held cell whose owner is not a digit.
// 64 KiB, of which a turn touches the page its owner digits select.
struct CellTable {
  StoredCell entry[1 << 16];  // by kind byte | owner byte << 8
};

// The five kinds of kind byte: '.', a plain letter, 'N', 'V' and 'v'.
constexpr unsigned KindClass(unsigned kind) {
  return kind == '.' ? 0 : kind == 'N' ? 2 : kind == 'V' ? 3 : kind == 'v' ? 4 : 1;
}

constexpr CellTable kCellOfBytes = [] {
  // Built from one row a kind class, plain arrays and few steps an entry, so
  // that compilers that count their constant-evaluation steps finish it.
  constexpr unsigned char kClassKind[5] = {'.', 'n', 'N', 'V', 'v'};
  StoredCell rows[5][256] = {};
  for (unsigned c = 0; c < 5; ++c) {
    for (unsigned owner = 0; owner < 256; ++owner) {
      rows[c][owner] = c == 0
                           ? kStoredEmpty
                           : static_cast<StoredCell>(kOwnerOf[owner] | kKindFlags[kClassKind[c]]);
    }
  }
  CellTable table{};
  for (unsigned i = 0; i < (1u << 16); ++i) table.entry[i] = rows[KindClass(i & 0xFF)][i >> 8];
  return table;
}();

// The cell whose token starts at `bytes`, from its first two bytes.
inline StoredCell CellOfBytes(const unsigned char* bytes) {
  unsigned pair;
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t word;
    std::memcpy(&word, bytes, sizeof word);
    pair = word;
  } else {
    pair = bytes[0] | static_cast<unsigned>(bytes[1]) << 8;
  }
  return kCellOfBytes.entry[pair];
}

// Bit i set where byte i of the 16 at `bytes` is '.'.
inline unsigned DotsAt(const unsigned char* bytes) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('.'))));
#else
  unsigned dots = 0;
  for (unsigned i = 0; i < 16; ++i) dots |= unsigned{bytes[i] == '.'} << i;
  return dots;
#endif
}

// Where four cells in a row lie, from which of the ten bytes from the first
// one's start are '.': a cell that starts with '.' takes 2 bytes, any other 3,
// whatever the bytes after its first are.
struct alignas(8) FourCells {
  std::uint8_t start[4];  // each cell's first byte, from the first one's
  std::uint8_t length;    // the bytes the four take
};
// Eight bytes an entry, so that an index is an address without a multiply.
static_assert(sizeof(FourCells) == 8);
constexpr std::array<FourCells, 1 << 10> kFourCells = [] {
  std::array<FourCells, 1 << 10> layouts{};
  for (unsigned dots = 0; dots < layouts.size(); ++dots) {
    unsigned at = 0;
    for (auto& start : layouts[dots].start) {
      start = static_cast<std::uint8_t>(at);
      at += (dots >> at & 1) ? 2u : 3u;
    }
    layouts[dots].length = static_cast<std::uint8_t>(at);
  }
  return layouts;
}();

// Raises the first owner byte of the row at `next` that is not a digit.
[[noreturn]] void RaiseFirstBadOwner(const unsigned char* next) {
  for (;; next += 2) {
    if (*next == '.') continue;
    if (kOwnerOf[next[1]] == kNotAnOwner) RaiseNotADigit(next[1]);
    ++next;
  }
}

// Cells of row y from column x on, straight from the buffer; returns the
// column it got to. With kWholeRow the buffer holds the rest of the row (3
// bytes a cell) and every cell is placed; else as many as the buffer surely
// holds: eight a step while the most eight cells take is there, then one a
// step. Cells placed by where the dots are, four to a table lookup, rather
// than by a branch on each cell's kind, which a board of mixed cells would
// mispredict; eight empty cells a step where they are.
template <bool kWholeRow>
int PlaceCells(int y, int x) {
  const unsigned char* next = BufferedInput();
  const unsigned char* const last = BufferedInputEnd();
  StoredCell* const row = turnState.cells[y];
  StoredCell* cell = row + x;
  StoredCell* const end = row + turnState.size;
  // The 32 bytes a step looks at lie within the cells' bytes (2 a cell at
  // least, 3 at most) and the buffer's slack.
  static_assert(kInputSlack >= 32 - 2 * 8 && kInputSlack >= 32 - 3 * 8);
  for (std::ptrdiff_t steps = (end - cell) / 8; steps > 0 && (kWholeRow || last - next >= 3 * 8);
       --steps) {
    const unsigned near = DotsAt(next);
    if ((near & 0x5555) == 0x5555) {
      std::memset(cell, kStoredEmpty, 8);
      cell += 8;
      next += 16;
      continue;
    }
    const unsigned dots = near | DotsAt(next + 16) << 16;
    // The second four start at most 12 bytes on, so their ten bits are in dots.
    const FourCells& first = kFourCells[dots & 0x3FF];
    const FourCells& second = kFourCells[(dots >> first.length) & 0x3FF];
    const unsigned char* const half = next + first.length;
    cell[0] = CellOfBytes(next);
    cell[1] = CellOfBytes(next + first.start[1]);
    cell[2] = CellOfBytes(next + first.start[2]);
    cell[3] = CellOfBytes(next + first.start[3]);
    cell[4] = CellOfBytes(half);
    cell[5] = CellOfBytes(half + second.start[1]);
    cell[6] = CellOfBytes(half + second.start[2]);
    cell[7] = CellOfBytes(half + second.start[3]);
    cell += 8;
    next = half + second.length;
  }
  while (cell < end && (kWholeRow || last - next >= 3)) {
    *cell++ = CellOfBytes(next);
    next += *next == '.' ? 2 : 3;
  }
  ConsumeBufferedInput(next);
  return static_cast<int>(cell - row);
}

// Row y, whose bytes the buffer holds; returns the byte after its last cell.
int ReadRowInBuffer(int y) {
  const unsigned char* const start = BufferedInput();
  PlaceCells<true>(y, 0);
  // The walk stores a bad owner; the first is raised from the bytes.
  if (RowHasBadOwner(y, 0, turnState.size)) RaiseFirstBadOwner(start);
  return BufferedInput()[-1];
}

// Row y, whose bytes the buffer does not all hold: the cells that are there
// from the buffer, a cell by bytes when it runs out (which refills it), and
// so on. Each piece's bad owners are raised before the buffer is refilled,
// while their bytes are there. Returns the byte after the row's last cell.
int ReadRowInPieces(int y) {
  int after = kEndOfInput;
  for (int x = 0; x < turnState.size;) {
    const unsigned char* const piece = BufferedInput();
    const int placed = PlaceCells<false>(y, x);
    if (placed > x) {
      if (RowHasBadOwner(y, x, placed)) RaiseFirstBadOwner(piece);
      after = BufferedInput()[-1];
      x = placed;
    }
    if (x < turnState.size) after = ReadCellByBytes(x++, y);
  }
  return after;
}

// Row y's frontier, from its own upper-case cells and the row above's, which
// gets those of row y: the frontier grows a row behind the reading.
void MarkFrontier(int y, const std::uint64_t above[kRowWords],
                  const std::uint64_t ownUpper[kRowWords]) {
  const Columns columns = BoardColumns();
  const std::uint64_t* own = ownUpper;
  const std::uint64_t left[2] = {own[0] << 1, own[1] << 1 | own[0] >> 63};   // own cell at x - 1
  const std::uint64_t right[2] = {own[0] >> 1 | own[1] << 63, own[1] >> 1};  // own cell at x + 1
  for (int word = 0; word < kRowWords; ++word) {
    turnState.frontier[y][word] = (left[word] | right[word] | above[word]) & columns.word[word];
    if (y > 0) turnState.frontier[y - 1][word] |= own[word];
  }
}

// The bit rows, one after the other: the buffer UseTurnStateForInput lends.
constexpr std::size_t kBitRowBytes = 5 * sizeof(BitRow) * kMaxSize;
static_assert(offsetof(TurnState, frontier) + sizeof(TurnState::frontier) -
                      offsetof(TurnState, own) ==
                  kBitRowBytes,
              "the bit rows lie one after the other");
static_assert(kBitRowBytes > 2 * kInputSlack);
unsigned char* BitRowBytes() { return reinterpret_cast<unsigned char*>(turnState.own); }

}  // namespace

void SetCell(int x, int y, const Cell& cell) {
  turnState.cells[y][x] = StoreCell(cell);
  for (BitRow* rows :
       {turnState.own, turnState.empty, turnState.opponentPlain, turnState.opponentV}) {
    ClearBit(rows[y], x);
  }
  if (cell.owner == kEmptyOwner) {
    SetBit(turnState.empty[y], x);
  } else if (cell.owner == turnState.myId) {
    SetBit(turnState.own[y], x);
    if (cell.isUpper) {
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
  turnState.budget = kPointsPerTurn;

  turnState.myId = ReadInteger();
  DiscardLine();
  CheckInput();

  turnState.size = ReadInteger();
  DiscardLine();
  CheckInput();
  // Refused before the two ignored lines, so a host that keeps the pipe open
  // hears about it at once.
  if (turnState.size > kMaxSize) {
    char size[24], limit[24];
    Raise(ErrorKind::kRange,
          {"Board size ", DecimalText(turnState.size, size), " exceeds the limit of ",
           DecimalText(kMaxSize, limit)},
          CodePlace::Here());
  }

  DiscardLine();
  DiscardLine();
  CheckInput();

  // The cells first, row by row as they come in: the bit rows may be holding
  // the input (UseTurnStateForInput), so they are made only once it is read.
  for (int y = 0; y < turnState.size; ++y) {
    const std::ptrdiff_t rowBytes = 3 * static_cast<std::ptrdiff_t>(turnState.size);
    const bool inBuffer = BufferedInputEnd() - BufferedInput() >= rowBytes;
    const int after = inBuffer ? ReadRowInBuffer(y) : ReadRowInPieces(y);
    // A row whose last cell is followed straight by LF has had its line end
    // already; discarding another line would swallow the next row. Most rows
    // end in CR LF, whose LF is the next byte: taken here, without a search.
    if (after != '\n') {
      const unsigned char* const next = BufferedInput();
      if (next != BufferedInputEnd() && *next == '\n') {
        ConsumeBufferedInput(next + 1);
      } else {
        DiscardLine();
      }
    }
    CheckInput();
  }
  // Nothing more is read; what the buffer holds past the board goes with it.
  if (InputBufferStart() == BitRowBytes()) UseInputBuffer(nullptr, 0);

  // Rows of bits beyond the board stay 0: shifts and scans may look at them.
  // Those of the board are written whole, row by row.
  const int rows = std::max(turnState.size, 0);
  const std::size_t beyond = sizeof(BitRow) * static_cast<std::size_t>(kMaxSize - rows);
  for (BitRow* bits : {turnState.own, turnState.empty, turnState.opponentPlain, turnState.opponentV,
                       turnState.frontier}) {
    std::memset(bits + rows, 0, beyond);
  }
  std::uint64_t above[kRowWords] = {};  // the own upper-case cells of the row above
  for (int y = 0; y < turnState.size; ++y) {
    std::uint64_t ownUpper[kRowWords];
    StoreRowBits(y, ownUpper);
    MarkFrontier(y, above, ownUpper);
    above[0] = ownUpper[0];
    above[1] = ownUpper[1];
  }
}

void UseTurnStateForInput() { UseInputBuffer(BitRowBytes(), kBitRowBytes - kInputSlack); }

}  // namespace morvak
