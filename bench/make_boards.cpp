// Writes the benchmark's turns, boards of side 101 across a game's life, each
// from a fixed seed:   make_boards FOLDER
//   opening_101  two players a few turns in: small territories, a large empty board
//   late_101     the player holds about 1,500 cells all over the board, each
//                next to empty and opponents' cells: a frontier of thousands
//   full_101     no empty cell left
//   ties_101     every allowed cell scores the same for either player
//   ten_101      ten players' territories side by side
//   scattered_101  late in a four-player game: the player's 2,970 cells in many
//                pieces all over the board, 7,260 cells held, 2,940 empty
//   specks_101   the same shares in pieces of one to three cells, fortified
//                and plain alike: the most rows with the most groups to count
//   half_101     single cells of the player's on half the board, few opponents:
//                the most open cells next to the player's, the costliest shape
//                found for player_random
// (the mid-game turn is examples/large_101.txt).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 101;

// A board: "." or a kind letter and an owner digit per cell.
using Board = std::vector<std::string>;

Board Empty() { return Board(kSide * kSide, "."); }

std::string& At(Board& board, int x, int y) {
  return board[static_cast<std::size_t>(y * kSide + x)];
}

void Write(const std::string& folder, const std::string& name, int me, int players,
           const Board& board) {
  std::ofstream file(folder + "/" + name + ".txt", std::ios::binary);
  file << me << "\r\n" << kSide << "\r\nround 150 of 200\r\nplayers " << players << "\r\n";
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if (x > 0) file << ' ';
      file << board[static_cast<std::size_t>(y * kSide + x)];
    }
    file << "\r\n";
  }
}

std::string Held(char kind, int owner) {
  return std::string(1, kind) + static_cast<char>('0' + owner);
}

// Pieces of up to `largest` cells grown at random places until each of the
// four players holds its share of `held[p]` cells; one in `vShare` is a V
// cell, one in ten lower case.
Board Scattered(std::mt19937& rng, const int held[4], int largest, int vShare) {
  Board board = Empty();
  int left[4] = {held[0], held[1], held[2], held[3]};
  const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
  for (int placed = 0, tries = 0; tries < kSide * kSide * 50; ++tries) {
    const int p = static_cast<int>(rng() % 4);
    if (left[p] == 0) {
      if (left[0] + left[1] + left[2] + left[3] == 0) break;
      continue;
    }
    int x = static_cast<int>(rng() % kSide), y = static_cast<int>(rng() % kSide);
    const int size = 1 + static_cast<int>(rng() % static_cast<unsigned>(largest));
    for (int i = 0; i < size && left[p] > 0; ++i) {
      if (At(board, x, y) == ".") {
        char kind = rng() % static_cast<unsigned>(vShare) == 0 ? 'V' : 'N';
        if (rng() % 10 == 0) kind = static_cast<char>(kind - 'A' + 'a');
        At(board, x, y) = Held(kind, p);
        --left[p];
        ++placed;
      }
      const int d = static_cast<int>(rng() % 4);
      x = std::clamp(x + dx[d], 0, kSide - 1);
      y = std::clamp(y + dy[d], 0, kSide - 1);
    }
  }
  return board;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_boards FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::mt19937 rng(20261222);

  // Opening: a cross of five cells round each of two bases.
  Board opening = Empty();
  const int bases[2][2] = {{25, 50}, {75, 50}};
  for (int p = 0; p < 2; ++p) {
    const int bx = bases[p][0], by = bases[p][1];
    const int dx[5] = {0, 1, -1, 0, 0}, dy[5] = {0, 0, 0, 1, -1};
    for (int i = 0; i < 5; ++i) At(opening, bx + dx[i], by + dy[i]) = Held('N', p);
  }
  Write(folder, "opening_101", 0, 2, opening);

  // Late game: the player's cells where (x + 2y) mod 7 is 0, opponents' next
  // to them where it is 2 or 5 (plain and fortified), the rest empty.
  Board late = Empty();
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      int v = (x + 2 * y) % 7;
      if (v == 0) At(late, x, y) = Held('N', 0);
      if (v == 2) At(late, x, y) = Held(rng() % 4 ? 'N' : 'n', 1 + static_cast<int>(rng() % 3));
      if (v == 5) At(late, x, y) = Held(rng() % 4 ? 'V' : 'v', 1 + static_cast<int>(rng() % 3));
    }
  }
  Write(folder, "late_101", 0, 4, late);

  // Full board: stripes of three players, a mix of kinds.
  Board full = Empty();
  const char kinds[4] = {'N', 'V', 'n', 'v'};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      int owner = (x / 7 + y / 5) % 3;
      char kind = owner == 1 ? (rng() % 5 ? 'N' : 'V') : kinds[rng() % 4];
      At(full, x, y) = Held(kind, owner);
    }
  }
  Write(folder, "full_101", 1, 3, full);

  // All ties: the player's cells three apart, away from the edges, so that
  // every allowed cell is an empty inside cell touching one of them.
  Board ties = Empty();
  for (int y = 2; y < kSide - 2; y += 3) {
    for (int x = 2; x < kSide - 2; x += 3) At(ties, x, y) = Held('N', 4);
  }
  At(ties, 0, 0) = Held('N', 1);  // an opponent, out of reach
  Write(folder, "ties_101", 4, 2, ties);

  // Ten players: territories grown round random bases, cells fortified and cut off here and there.
  Board ten = Empty();
  std::vector<std::vector<int>> grown(10);
  for (int p = 0; p < 10; ++p) {
    int at = static_cast<int>(rng() % (kSide * kSide));
    ten[static_cast<std::size_t>(at)] = Held('N', p);
    grown[static_cast<std::size_t>(p)].push_back(at);
  }
  const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
  for (int step = 0; step < kSide * kSide * 3; ++step) {
    int p = static_cast<int>(rng() % 10);
    auto& cells = grown[static_cast<std::size_t>(p)];
    int at = cells[rng() % cells.size()];
    int d = static_cast<int>(rng() % 4);
    int x = at % kSide + dx[d], y = at / kSide + dy[d];
    if (x < 0 || y < 0 || x >= kSide || y >= kSide || At(ten, x, y) != ".") continue;
    char kind = rng() % 100 < 20 ? 'V' : 'N';
    if (rng() % 100 < 10) kind = static_cast<char>(kind - 'A' + 'a');
    At(ten, x, y) = Held(kind, p);
    cells.push_back(y * kSide + x);
  }
  Write(folder, "ten_101", 7, 10, ten);

  const int lateShares[4] = {2970, 1430, 1430, 1430};
  Write(folder, "scattered_101", 0, 4, Scattered(rng, lateShares, 40, 5));
  Write(folder, "specks_101", 0, 4, Scattered(rng, lateShares, 3, 2));
  const int halfShares[4] = {5100, 510, 510, 510};
  Write(folder, "half_101", 0, 4, Scattered(rng, halfShares, 1, 4));
  return 0;
}
