// player_random's scores: opponent cells by kind, empty cells by what
// surrounds them and by the points left this turn.
#pragma once

namespace morvak::random_player {

// Scores in 3000ths, so that every score below is a whole number and two
// scores are equal exactly when their exact values are.
inline constexpr int kScoreScale = 3000;
inline constexpr int kOpponentPlainScore = 4500;      // 3/2
inline constexpr int kNextToPlainScore = 4003;        // 4/3 + 0.001, enough points to follow up
inline constexpr int kOpponentVScore = 4000;          // 4/3
inline constexpr int kNextToVScore = 3700;            // 37/30, enough points to follow up
inline constexpr int kNextToOpponentLowScore = 1500;  // 1/2, too few points to follow up

// A test on one on-board cell.
using NeighbourTest = bool (*)(int x, int y);

// An opponent's cell that is not a V cell.
bool IsOpponentPlain(int x, int y);
// An opponent's V cell.
bool IsOpponentV(int x, int y);
// A cell of this player, upper case or not.
bool IsMine(int x, int y);
// Every cell.
bool Always(int x, int y);

// How many of the on-board neighbours of (x, y) pass `test`.
int CountNeighbours(int x, int y, NeighbourTest test);

// Whether an on-board neighbour of (x, y) passes `test`, tested in neighbour order.
bool AnyNeighbour(int x, int y, NeighbourTest test);

// The score of an on-board cell: 0 own, 3/2 an opponent's plain cell, 4/3 an
// opponent's V cell, and EmptyCellValue for an empty one.
int CellValue(int x, int y);

// The score of an on-board empty cell: next to an opponent's plain cell,
// 4/3 + 0.001 with 3 points left or more, else 1/2; next to an opponent's V
// cell only, 37/30 with 4 points left or more, else 1/2; otherwise
// (96 + n + m) / 100 with n its on-board neighbours and m its own ones.
int EmptyCellValue(int x, int y);

}  // namespace morvak::random_player
