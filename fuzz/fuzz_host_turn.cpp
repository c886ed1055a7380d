// Arbitrary bytes as a program's turn output, checked by the host's rules on a
// mid-game board, and as a PROGRAM string split into words. Whatever a program
// prints, the host applies only legal moves, never more than 5 points, and
// leaves every other square as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/game/game.h"
#include "host/process/command_words.h"

namespace {

using namespace morvak::host;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Three seats on a 9 x 9 board, a few turns into the game.
const Game& MidGame() {
  static const Game game = [] {
    Game g = NewGame(9, 50, 3, {"a", "b", "c"}, 7);
    for (int seat = 0; seat < 3; ++seat) {
      const Seat& s = g.seats[static_cast<std::size_t>(seat)];
      std::string moves;
      for (int step = 1; step <= 2; ++step) {
        int x = s.baseX + (s.baseX < 4 ? step : -step);
        moves += std::to_string(x) + " " + std::to_string(s.baseY) + " 1\n";
      }
      ApplyTurnOutput(g, seat, moves);
      UpdateConnections(g, 1);
    }
    return g;
  }();
  return game;
}

// The host's rules, written here again from docs/protocol.md's description and not
// through the host's own CheckMove: whether `seat`, having spent `spent`
// points, may take (x, y) for `amount`.
bool Legal(const Game& game, int seat, int x, int y, int amount, int spent) {
  if (x < 0 || y < 0 || x >= game.size || y >= game.size) return false;
  const Square& target = game.squares[static_cast<std::size_t>(y * game.size + x)];
  if (target.owner == seat) return false;
  const int cost = target.owner < 0 ? 1 : target.fortified ? 3 : 2;
  if (amount != cost || spent + cost > 5) return false;
  const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& step : steps) {
    int nx = x + step[0], ny = y + step[1];
    if (nx < 0 || ny < 0 || nx >= game.size || ny >= game.size) continue;
    const Square& next = game.squares[static_cast<std::size_t>(ny * game.size + nx)];
    if (next.owner == seat && next.connected) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const int seat = data[0] % 3;

  Game game = MidGame();
  TurnOutcome outcome = ApplyTurnOutput(game, seat, bytes);
  // Replay the applied moves on a fresh copy: each legal then, and nothing else changed.
  Game replay = MidGame();
  int spent = 0;
  for (const Move& move : outcome.moves) {
    if (!Legal(replay, seat, move.x, move.y, move.amount, spent)) {
      Fail("an illegal move was applied");
    }
    Square& square = replay.At(move.x, move.y);
    square = Square{seat, square.owner >= 0, true};
    spent += move.amount;
  }
  if (spent > morvak::kPointsPerTurn) Fail("more than 5 points spent");
  for (std::size_t i = 0; i < game.squares.size(); ++i) {
    const Square& a = game.squares[i];
    const Square& b = replay.squares[i];
    if (a.owner != b.owner || a.fortified != b.fortified || a.connected != b.connected) {
      Fail("a square changed that no move took");
    }
  }
  if (outcome.faulted && outcome.fault.kind != FaultKind::kMalformedLine &&
      outcome.fault.kind != FaultKind::kIllegalMove) {
    Fail("a fault that no output line makes");
  }
  UpdateConnections(game, 2);
  if (SeatsInGame(game) > 3) Fail("seats appeared");

  std::vector<std::string> words;
  std::string error;
  if (SplitWords(std::string(bytes), &words, &error) == words.empty()) {
    Fail("SplitWords answered without words or failed with some");
  }
  return 0;
}
