// player_random's scores: opponent cells by kind, empty cells by what
// surrounds them and by the points left this turn. An open empty cell, next
// to no opponent, scores (96 + n + m) / 100 with n its on-board neighbours
// and m its own ones.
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

}  // namespace morvak::random_player
