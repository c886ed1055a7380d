#include "player_random/random_planner.h"

#include <algorithm>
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
enum Group { kPlain, kV, kNextToPlain, kNextToV, kOpen, kCoarseGroups };
inline constexpr int kOpenGroups = 9;  // k = 0 to 8
// Groups as FindCell takes them: the coarse ones but kOpen, then open by k.
inline constexpr int kOpenFirst = kCoarseGroups;
inline constexpr int kGroups = kOpenFirst + kOpenGroups;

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

// Bit x of `out`: bit x - 1 (from the left) or x + 1 (from the right) of `row`.
inline void FromLeft(const BitRow& row, Words out) {
  out[0] = row[0] << 1;
  out[1] = row[1] << 1 | row[0] >> 63;
}
inline void FromRight(const BitRow& row, Words out) {
  out[0] = row[0] >> 1 | row[1] << 63;
  out[1] = row[1] >> 1;
}

const BitRow kNoCells = {0, 0};

// Row y of `rows`, or no cells off the board.
inline const BitRow& RowOf(const BitRow* rows, int y) {
  return y >= 0 && y < turnState.size ? rows[y] : kNoCells;
}

// The cells of row y in each coarse group, as bits.
void CoarseWords(int y, Words groups[kCoarseGroups]) {
  const TurnState& s = turnState;
  if ((s.frontier[y][0] | s.frontier[y][1]) == 0) {
    for (int g = 0; g < kCoarseGroups; ++g) groups[g][0] = groups[g][1] = 0;
    return;
  }
  Words plainLeft, plainRight, vLeft, vRight;
  FromLeft(s.opponentPlain[y], plainLeft);
  FromRight(s.opponentPlain[y], plainRight);
  FromLeft(s.opponentV[y], vLeft);
  FromRight(s.opponentV[y], vRight);
  const BitRow& plainUp = RowOf(s.opponentPlain, y - 1);
  const BitRow& plainDown = RowOf(s.opponentPlain, y + 1);
  const BitRow& vUp = RowOf(s.opponentV, y - 1);
  const BitRow& vDown = RowOf(s.opponentV, y + 1);
  for (int w = 0; w < kRowWords; ++w) {
    const std::uint64_t frontier = s.frontier[y][w];
    const std::uint64_t nextToPlain = plainLeft[w] | plainRight[w] | plainUp[w] | plainDown[w];
    const std::uint64_t nextToV = vLeft[w] | vRight[w] | vUp[w] | vDown[w];
    const std::uint64_t empty = frontier & s.empty[y][w];
    groups[kPlain][w] = frontier & s.opponentPlain[y][w];
    groups[kV][w] = frontier & s.opponentV[y][w];
    groups[kNextToPlain][w] = empty & nextToPlain;
    groups[kNextToV][w] = empty & nextToV & ~nextToPlain;
    groups[kOpen][w] = empty & ~nextToPlain & ~nextToV;
  }
}

// The open cells `open` of row y split by k, as bits; only groups[k] for k
// from `from` up hold all of theirs.
void OpenWords(int y, const Words open, int from, Words groups[kOpenGroups]) {
  const TurnState& s = turnState;
  const int size = s.size;
  Words ownLeft, ownRight;
  FromLeft(s.own[y], ownLeft);
  FromRight(s.own[y], ownRight);
  const BitRow& up = RowOf(s.own, y - 1);
  const BitRow& down = RowOf(s.own, y + 1);
  const bool edgeRow = y == 0 || y == size - 1;
  for (int k = 0; k < kOpenGroups; ++k) groups[k][0] = groups[k][1] = 0;
  for (int w = 0; w < kRowWords; ++w) {
    if (open[w] == 0) continue;
    // m, the own neighbours, as three bit planes of the sum of four bits.
    const std::uint64_t a = ownLeft[w], b = ownRight[w], c = up[w], d = down[w];
    const std::uint64_t ab = a ^ b, abCarry = a & b, cd = c ^ d, cdCarry = c & d;
    const std::uint64_t m0 = ab ^ cd;
    const std::uint64_t m1 = abCarry ^ cdCarry ^ (ab & cd);
    const std::uint64_t m2 = abCarry & cdCarry;
    // 4 - n, the neighbours off the board: one on an edge row, one in an edge column.
    std::uint64_t edgeColumns = 0;
    if (w == 0) edgeColumns |= 1;
    if ((size - 1) / 64 == w) edgeColumns |= std::uint64_t{1} << ((size - 1) % 64);
    const std::uint64_t offTwo = edgeRow ? edgeColumns : 0;
    const std::uint64_t offOne = edgeRow ? ~edgeColumns : edgeColumns;
    const std::uint64_t offNone = ~(offTwo | offOne);
    for (int m = 0; m <= 4; ++m) {
      if (4 + m < from) continue;  // every k it gives is below
      const std::uint64_t hasM =
          ((m & 1) ? m0 : ~m0) & ((m & 2) ? m1 : ~m1) & ((m & 4) ? m2 : ~m2) & open[w];
      if (hasM == 0) continue;
      // k = n + m = 4 + m - off.
      if (4 + m < kOpenGroups) groups[4 + m][w] |= hasM & offNone;
      if (3 + m < kOpenGroups) groups[3 + m][w] |= hasM & offOne;
      groups[2 + m][w] |= hasM & offTwo;
    }
  }
}

// How many cells each group has in each row, and in all; the open cells by k
// only once a move has needed them, and then only from the best k there was.
struct Groups {
  std::uint8_t perRow[kGroups][kMaxSize];
  int total[kGroups];
  std::uint8_t openPerRow[kMaxSize];
  int openTotal;
  // The open groups counted: k from splitFloor up, none while it is kOpenGroups.
  int splitFloor;
  Words open[kMaxSize];  // each row's open cells, kept for the split
};

// A group's score at `budget`, or -1 when its cells cannot be afforded.
int GroupScore(int group, int budget) {
  switch (group) {
    case kPlain:
      return budget >= 2 ? kOpponentPlainScore : -1;
    case kV:
      return budget >= 3 ? kOpponentVScore : -1;
    case kNextToPlain:
      return budget >= 3 ? kNextToPlainScore : kNextToOpponentLowScore;
    case kNextToV:
      return budget >= 4 ? kNextToVScore : kNextToOpponentLowScore;
    default:
      return (96 + group - kOpenFirst) * (kScoreScale / 100);
  }
}

void CountRow(Groups& groups, int y) {
  Words coarse[kCoarseGroups];
  CoarseWords(y, coarse);
  const auto update = [&](std::uint8_t& row, int& total, int count) {
    total += count - row;
    row = static_cast<std::uint8_t>(count);
  };
  // The budget only falls: a group it cannot afford now is never taken later.
  for (int g = 0; g < kOpen; ++g) {
    if (GroupScore(g, turnState.budget) >= 0)
      update(groups.perRow[g][y], groups.total[g], CountRowBits(coarse[g]));
  }
  update(groups.openPerRow[y], groups.openTotal, CountRowBits(coarse[kOpen]));
  groups.open[y][0] = coarse[kOpen][0];
  groups.open[y][1] = coarse[kOpen][1];
  if (groups.splitFloor == kOpenGroups) return;
  Words open[kOpenGroups];
  OpenWords(y, coarse[kOpen], groups.splitFloor, open);
  for (int k = groups.splitFloor; k < kOpenGroups; ++k) {
    update(groups.perRow[kOpenFirst + k][y], groups.total[kOpenFirst + k], CountRowBits(open[k]));
  }
}

// Splits the open cells by k, counting only the best k found: a row that
// raises it holds the first cells of that k. Only the rows that have open
// cells, whose other groups are counted already.
void SplitOpen(Groups& groups) {
  for (int k = 0; k < kOpenGroups; ++k) {
    std::fill_n(groups.perRow[kOpenFirst + k], kMaxSize, std::uint8_t{0});
    groups.total[kOpenFirst + k] = 0;
  }
  int best = 0;
  for (int y = 0; y < turnState.size; ++y) {
    if (groups.openPerRow[y] == 0) continue;
    Words open[kOpenGroups];
    OpenWords(y, groups.open[y], best, open);
    for (int k = kOpenGroups - 1; k > best; --k) {
      if ((open[k][0] | open[k][1]) != 0) {
        best = k;
        break;
      }
    }
    const int count = CountRowBits(open[best]);
    groups.perRow[kOpenFirst + best][y] = static_cast<std::uint8_t>(count);
    groups.total[kOpenFirst + best] += count;
  }
  groups.splitFloor = best;
}

// The `pick`-th cell (0-based, in scan order) of the groups `chosen` marks;
// `list` names them, `listed` of them.
void FindCell(const Groups& groups, const bool chosen[kGroups], const int* list, int listed,
              int pick, int* x, int* y) {
  for (int row = 0; row < turnState.size; ++row) {
    int inRow = 0;
    for (int i = 0; i < listed; ++i) inRow += groups.perRow[list[i]][row];
    if (pick >= inRow) {
      pick -= inRow;
      continue;
    }
    Words words[kGroups];
    CoarseWords(row, words);
    Words open = {words[kOpen][0], words[kOpen][1]};
    words[kOpen][0] = words[kOpen][1] = 0;
    OpenWords(row, open, 0, words + kOpenFirst);
    for (int w = 0; w < kRowWords; ++w) {
      std::uint64_t bits = 0;
      for (int g = 0; g < kGroups; ++g) bits |= chosen[g] ? words[g][w] : 0;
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
  // Distinct groups score alike only where both neighbour groups fall to 1/2,
  // and the open cells never outscore a high neighbour group.
  static_assert(kOpponentPlainScore > kNextToPlainScore && kNextToPlainScore > kOpponentVScore &&
                kOpponentVScore > kNextToVScore && kNextToVScore > 104 * (kScoreScale / 100) &&
                96 * (kScoreScale / 100) > kNextToOpponentLowScore);
  static Groups groups;
  groups = Groups{};
  groups.splitFloor = kOpenGroups;
  for (int y = 0; y < turnState.size; ++y) CountRow(groups, y);
  while (turnState.budget > 0) {
    const int budget = turnState.budget;
    int best = -1;
    for (int g = 0; g < kOpen; ++g) {
      if (groups.total[g] > 0) best = std::max(best, GroupScore(g, budget));
    }
    // The open cells score at most (96 + 8) / 100: split them only when that could win.
    if (groups.openTotal > 0 && best < GroupScore(kOpenFirst + kOpenGroups - 1, budget)) {
      // Split again, from scratch, once the counted groups are taken: the
      // best open cells left have a lower k.
      int counted = 0;
      for (int k = groups.splitFloor; k < kOpenGroups; ++k) counted += groups.total[kOpenFirst + k];
      if (counted == 0) SplitOpen(groups);
      for (int k = groups.splitFloor; k < kOpenGroups; ++k) {
        if (groups.total[kOpenFirst + k] > 0)
          best = std::max(best, GroupScore(kOpenFirst + k, budget));
      }
    }
    if (best < 0) return;
    bool chosen[kGroups] = {};
    int list[kGroups] = {};
    int listed = 0;
    int ties = 0;
    for (int g = 0; g < kGroups; ++g) {
      if (g == kOpen || groups.total[g] == 0 || GroupScore(g, budget) != best) continue;
      if (g >= kOpenFirst && g < kOpenFirst + groups.splitFloor) continue;
      chosen[g] = true;
      list[listed++] = g;
      ties += groups.total[g];
    }
    int x = 0, y = 0;
    FindCell(groups, chosen, list, listed,
             static_cast<int>(RandomBelow(static_cast<std::uint32_t>(ties))), &x, &y);
    ApplyMove(x, y);
    // Only the taken cell and its neighbours change group.
    for (int row = y - 1; row <= y + 1; ++row) {
      if (row >= 0 && row < turnState.size) CountRow(groups, row);
    }
  }
}

}  // namespace morvak::random_player
