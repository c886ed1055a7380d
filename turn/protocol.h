// The protocol's constants, the one place both sides take them from: the
// players include this header and the host does too, and neither links the
// other (it holds constants only and includes nothing).
#pragma once

namespace morvak {

// The environment variable that holds a turn's seed, a decimal number: a
// program that draws its random numbers from it plays the same game again.
inline constexpr const char* kSeedVariable = "MORVAK_SEED";

// Points a player spends per turn.
inline constexpr int kPointsPerTurn = 5;

// The largest board side.
inline constexpr int kMaxSize = 101;

// Most players a game has: the owner digits 0-9.
inline constexpr int kMaxPlayers = 10;

// How every line of a turn, a handshake and a move ends.
inline constexpr char kLineEnd[] = "\r\n";

}  // namespace morvak
