#include "player_random/random_planner.h"

#include <bit>
#include <cstdint>

#include "player_random/random_source.h"
#include "player_random/valuation.h"
#include "turn/move_rules.h"
#include "turn/turn_state.h"

namespace morvak::random_player {

namespace {

// The allowed cells fall in groups whose members share their score at any
// budget: an opponent's plain cell, an opponent's V cell, an empty cell next
// to an opponent's plain cell, one next to a V cell only, and the other, open,
// empty cells, which split by k = n + m (their score (96 + k) / 100).
enum Group { kPlain, kV, kNextToPlain, kNextToV, kOpen, kGroups };
inline constexpr int kMaxK = 8;  // four neighbours on the board, all of them own
// A row's best k when it has no open cell.
inline constexpr std::uint8_t kNoOpen = 0xFF;

using Words = std::uint64_t[kRowWords];

// Set bits in a row's two words, without the library call a plain x86-64
// build makes of a popcount: the two words' byte sums are added before the
// one multiply that totals them (each byte holds at most 8 + 8).
inline int CountRowBits(const Words words) {
  if ((words[0] | words[1]) == 0) return 0;
  std::uint64_t a = words[0], b = words[1];
  a -= (a >> 1) & 0x5555555555555555ULL;
  b -= (b >> 1) & 0x5555555555555555ULL;
  a = (a & 0x3333333333333333ULL) + ((a >> 2) & 0x3333333333333333ULL);
  b = (b & 0x3333333333333333ULL) + ((b >> 2) & 0x3333333333333333ULL);
  a = (a + (a >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>(((a + b) * 0x0101010101010101ULL) >> 56);
}

const BitRow kNoCells = {0, 0};

// Row y of `rows`, or no cells off the board.
inline const BitRow& RowOf(const BitRow* rows, int y) {
  return y >= 0 && y < turnState.size ? rows[y] : kNoCells;
}

// The cells next to one of `rows`' in row y: left, right, above, below.
inline void NextTo(const BitRow* rows, int y, Words out) {
  const BitRow& row = rows[y];
  const BitRow& up = RowOf(rows, y - 1);
  const BitRow& down = RowOf(rows, y + 1);
  out[0] = row[0] << 1 | row[0] >> 1 | row[1] << 63 | up[0] | down[0];
  out[1] = row[1] << 1 | row[0] >> 63 | row[1] >> 1 | up[1] | down[1];
}

// One row's allowed cells by group, as bits; the empty cells' groups, and
// the open cells' k as four bit planes, only when asked for.
struct RowGroups {
  Words cells[kGroups];
  Words k[4];  // bit i of each open cell's k, i = 0 to 3
};

// The opponents' cells of row y that touch the player's upper-case ones.
void HeldGroups(int y, RowGroups& row) {
  const TurnState& s = turnState;
  for (int w = 0; w < kRowWords; ++w) {
    row.cells[kPlain][w] = s.frontier[y][w] & s.opponentPlain[y][w];
    row.cells[kV][w] = s.frontier[y][w] & s.opponentV[y][w];
  }
}

// The empty cells of row y that touch the player's upper-case ones, by group,
// and the open ones' k.
void EmptyGroups(int y, RowGroups& row) {
  const TurnState& s = turnState;
  const Words empty = {s.frontier[y][0] & s.empty[y][0], s.frontier[y][1] & s.empty[y][1]};
  if ((empty[0] | empty[1]) == 0) {
    for (int g : {kNextToPlain, kNextToV, kOpen}) row.cells[g][0] = row.cells[g][1] = 0;
    return;
  }
  Words nextToPlain, nextToV;
  NextTo(s.opponentPlain, y, nextToPlain);
  NextTo(s.opponentV, y, nextToV);
  Words open;
  for (int w = 0; w < kRowWords; ++w) {
    row.cells[kNextToPlain][w] = empty[w] & nextToPlain[w];
    row.cells[kNextToV][w] = empty[w] & nextToV[w] & ~nextToPlain[w];
    open[w] = empty[w] & ~nextToPlain[w] & ~nextToV[w];
    row.cells[kOpen][w] = open[w];
  }
  if ((open[0] | open[1]) == 0) return;
  // m, the own neighbours, as three bit planes of the sum of four bits.
  const BitRow& own = s.own[y];
  const BitRow& up = RowOf(s.own, y - 1);
  const BitRow& down = RowOf(s.own, y + 1);
  const Words left = {own[0] << 1, own[1] << 1 | own[0] >> 63};
  const Words right = {own[0] >> 1 | own[1] << 63, own[1] >> 1};
  // n, the neighbours on the board: 4 inside, 3 on an edge, 2 in a corner,
  // in bits 100, 011 and 010.
  const int size = s.size;
  const bool edgeRow = y == 0 || y == size - 1;
  Words edgeColumns = {1, 0};
  edgeColumns[(size - 1) / 64] |= std::uint64_t{1} << ((size - 1) % 64);
  for (int w = 0; w < kRowWords; ++w) {
    const std::uint64_t a = left[w], b = right[w], c = up[w], d = down[w];
    const std::uint64_t ab = a ^ b, abCarry = a & b, cd = c ^ d, cdCarry = c & d;
    const std::uint64_t m0 = ab ^ cd;
    const std::uint64_t m1 = abCarry ^ cdCarry ^ (ab & cd);
    const std::uint64_t m2 = abCarry & cdCarry;
    const std::uint64_t offTwo = edgeRow ? edgeColumns[w] : 0;
    const std::uint64_t offOne = edgeRow ? ~edgeColumns[w] : edgeColumns[w];
    const std::uint64_t n0 = offOne, n1 = offOne | offTwo, n2 = ~n1;
    // k = m + n, bit by bit.
    const std::uint64_t carry0 = m0 & n0;
    const std::uint64_t half1 = m1 ^ n1, carry1 = (m1 & n1) | (carry0 & half1);
    const std::uint64_t half2 = m2 ^ n2;
    row.k[0][w] = m0 ^ n0;
    row.k[1][w] = half1 ^ carry0;
    row.k[2][w] = half2 ^ carry1;
    row.k[3][w] = (m2 & n2) | (carry1 & half2);
  }
}

// The open cells of `row` whose k is `k`.
void OpenWithK(const RowGroups& row, int k, Words out) {
  for (int w = 0; w < kRowWords; ++w) {
    std::uint64_t cells = row.cells[kOpen][w];
    for (int bit = 0; bit < 4; ++bit) cells &= (k >> bit & 1) ? row.k[bit][w] : ~row.k[bit][w];
    out[w] = cells;
  }
}

// What a row count covers: the opponents' cells, the empty cells next to
// them, the open cells. Each is counted over the board the first time a move
// needs it, and kept up to date from then on.
enum Level : unsigned { kHeldLevel = 1, kNextToLevel = 2, kOpenLevel = 4 };

// How many allowed cells each row holds in each group, of the levels counted.
// Of the open cells a row keeps the number with its best k only, which is all
// a draw needs: the best open cells of the board are those of the rows whose
// best k is the board's.
struct Counts {
  std::uint8_t perRow[kOpen][kMaxSize];  // the four groups but kOpen
  std::uint8_t bestK[kMaxSize];          // the row's best open k, or kNoOpen
  std::uint8_t atBestK[kMaxSize];        // its open cells with that k
  int total[kOpen];
  int openAt[kMaxK + 1];  // open cells by k, of the rows whose best it is
  unsigned counted;       // the levels counted so far
};

void Recount(std::uint8_t& row, int& total, int count) {
  total += count - row;
  row = static_cast<std::uint8_t>(count);
}

// Counts row y at `levels`.
void CountRow(Counts& counts, int y, unsigned levels) {
  RowGroups row;
  if (levels & kHeldLevel) {
    HeldGroups(y, row);
    for (int g : {kPlain, kV})
      Recount(counts.perRow[g][y], counts.total[g], CountRowBits(row.cells[g]));
  }
  if ((levels & (kNextToLevel | kOpenLevel)) == 0) return;
  EmptyGroups(y, row);
  if (levels & kNextToLevel) {
    for (int g : {kNextToPlain, kNextToV})
      Recount(counts.perRow[g][y], counts.total[g], CountRowBits(row.cells[g]));
  }
  if ((levels & kOpenLevel) == 0) return;
  // The row's best k: the open cells that have each bit of it, from the top.
  Words best = {row.cells[kOpen][0], row.cells[kOpen][1]};
  int k = 0;
  if ((best[0] | best[1]) != 0) {
    for (int bit = 3; bit >= 0; --bit) {
      const Words with = {best[0] & row.k[bit][0], best[1] & row.k[bit][1]};
      if ((with[0] | with[1]) == 0) continue;
      best[0] = with[0];
      best[1] = with[1];
      k |= 1 << bit;
    }
  }
  if (counts.bestK[y] != kNoOpen) counts.openAt[counts.bestK[y]] -= counts.atBestK[y];
  const int count = CountRowBits(best);
  counts.bestK[y] = count > 0 ? static_cast<std::uint8_t>(k) : kNoOpen;
  counts.atBestK[y] = static_cast<std::uint8_t>(count);
  if (count > 0) counts.openAt[k] += count;
}

// Counts every row at those of `levels` not yet counted, in one pass.
void Need(Counts& counts, unsigned levels) {
  levels &= ~counts.counted;
  if (levels == 0) return;
  counts.counted |= levels;
  for (int y = 0; y < turnState.size; ++y) CountRow(counts, y, levels);
}

// The cells a move draws from: groups of one score, and of the open cells
// those with k = openK, or none when openK < 0.
struct Choice {
  bool group[kOpen];
  int openK;
  int ties;
};

// The best allowed cells at `budget`, by the order of the scores: ties is 0
// when nothing is allowed.
Choice Choose(Counts& counts, int budget) {
  static_assert(kOpponentPlainScore > kNextToPlainScore && kNextToPlainScore > kOpponentVScore &&
                kOpponentVScore > kNextToVScore && kNextToVScore > 104 * (kScoreScale / 100) &&
                96 * (kScoreScale / 100) > kNextToOpponentLowScore);
  Choice choice = {{}, -1, 0};
  const auto take = [&](int g) {
    choice.group[g] = true;
    choice.ties += counts.total[g];
  };
  if (budget >= 2) {
    Need(counts, kHeldLevel);
    if (counts.total[kPlain] > 0) {
      take(kPlain);
      return choice;
    }
  }
  if (budget >= 3) {
    // When no neighbour group wins, the open cells are next: both from the
    // one look at each row's empty cells.
    Need(counts, kNextToLevel | kOpenLevel);
    if (counts.total[kNextToPlain] > 0) {
      take(kNextToPlain);
    } else if (counts.total[kV] > 0) {
      take(kV);
    } else if (budget >= 4 && counts.total[kNextToV] > 0) {
      take(kNextToV);
    }
    if (choice.ties > 0) return choice;
  }
  Need(counts, kOpenLevel);
  for (int k = kMaxK; k >= 0; --k) {
    if (counts.openAt[k] == 0) continue;
    choice.openK = k;
    choice.ties = counts.openAt[k];
    return choice;
  }
  // Too few points left to follow up: both neighbour groups score 1/2.
  Need(counts, kNextToLevel);
  if (budget < 3 && counts.total[kNextToPlain] > 0) take(kNextToPlain);
  if (budget < 4 && counts.total[kNextToV] > 0) take(kNextToV);
  return choice;
}

// The `pick`-th cell (0-based, in scan order) of `choice`.
void FindCell(const Counts& counts, const Choice& choice, int pick, int* x, int* y) {
  for (int row = 0; row < turnState.size; ++row) {
    int inRow = choice.openK >= 0 && counts.bestK[row] == choice.openK ? counts.atBestK[row] : 0;
    for (int g = 0; g < kOpen; ++g) inRow += choice.group[g] ? counts.perRow[g][row] : 0;
    if (pick >= inRow) {
      pick -= inRow;
      continue;
    }
    RowGroups groups;
    HeldGroups(row, groups);
    EmptyGroups(row, groups);
    Words open = {0, 0};
    if (choice.openK >= 0) OpenWithK(groups, choice.openK, open);
    for (int w = 0; w < kRowWords; ++w) {
      std::uint64_t bits = open[w];
      for (int g = 0; g < kOpen; ++g) bits |= choice.group[g] ? groups.cells[g][w] : 0;
      const Words one = {bits, 0};
      const int here = CountRowBits(one);
      if (pick >= here) {
        pick -= here;
        continue;
      }
      for (; pick > 0; --pick) bits &= bits - 1;
      *x = w * 64 + std::countr_zero(bits);
      *y = row;
      return;
    }
  }
}

}  // namespace

void PlanTurn() {
  static Counts counts;
  counts = Counts{};
  for (auto& k : counts.bestK) k = kNoOpen;
  while (turnState.budget > 0) {
    const Choice choice = Choose(counts, turnState.budget);
    if (choice.ties == 0) return;
    int x = 0, y = 0;
    FindCell(counts, choice, static_cast<int>(RandomBelow(static_cast<std::uint32_t>(choice.ties))),
             &x, &y);
    ApplyMove(x, y);
    // Only the taken cell and its neighbours change group.
    for (int row = y - 1; row <= y + 1; ++row) {
      if (row >= 0 && row < turnState.size) CountRow(counts, row, counts.counted);
    }
  }
}

}  // namespace morvak::random_player
