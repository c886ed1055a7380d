// Arbitrary bytes through the real reader and then a player's real planner,
// in memory. The checker reads the same bytes with a reader of its own: both
// must refuse the same inputs and read the same boards, and every answer is
// checked against the rules on the checker's board. Built once per player,
// with the planner chosen at compile time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/move_checker.h"
#include "turn/memory_io.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

#if defined(FUZZ_PLAYER_RANDOM)
#include "player_random/random_planner.h"
#include "player_random/random_source.h"
namespace player = morvak::random_player;
constexpr auto kPlayer = morvak::testing::Player::kRandom;
#else
#include "player_simple/simple_planner.h"
namespace player = morvak::simple_player;
constexpr auto kPlayer = morvak::testing::Player::kSimple;
#endif

namespace {

using namespace morvak;

[[noreturn]] void Fail(const std::string& what, const std::string& output) {
  std::fprintf(stderr, "invariant broken: %s\noutput:\n%s\n", what.c_str(), output.c_str());
  std::abort();
}

// Whether turnState holds the checker's board, cell for cell.
bool SameBoard(const testing::RuleBoard& board) {
  if (board.me != turnState.myId || board.size != std::max(turnState.size, 0)) return false;
  for (int y = 0; y < board.size; ++y) {
    for (int x = 0; x < board.size; ++x) {
      const Cell cell = CellAt(x, y);
      const testing::RuleCell& rule = board.At(x, y);
      if (cell.owner != rule.owner || cell.isV != rule.isV || cell.isUpper != rule.isUpper)
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string output;
  MemoryIo io;
  io.input = input;
  // Reads of every size: the reader must not depend on how the bytes arrive.
  io.chunk = size > 0 ? 1 + data[0] % 64 : 1;
  io.output = &output;
  UseMemoryIo(io);
  // As the players read: into the turn state's rows of bits.
  UseTurnStateForInput();
#if defined(FUZZ_PLAYER_RANDOM)
  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < size && i < 8; ++i) seed = seed << 8 | data[i];
  player::SeedRandom(seed);
#endif
  testing::RuleBoard board;
  const testing::TurnRead expected = testing::ReadBoard(input, &board);
  static bool handshake;
  RunError error;
  const bool read = RunUntilError(
      [](void*) {
        SkipBlanks();
        CheckInput();
        handshake = AtEndOfInput();
        if (!handshake) ReadTurn();
      },
      nullptr, &error);
  if (read && handshake) {
    if (expected != testing::TurnRead::kHandshake) Fail("a handshake the checker reads", "");
    return 0;
  }
  if (!read) {
    FinishOutput();
    if (!output.empty()) Fail("output after a read error", output);
    if (expected != testing::TurnRead::kRefused)
      Fail("a read error on a turn the checker reads", "");
    return 0;
  }
  if (expected != testing::TurnRead::kBoard) Fail("a turn read that the checker refuses", "");
  if (turnState.size > kMaxSize) Fail("a board larger than the Board was read", "");
  if (!SameBoard(board)) Fail("a board other than the checker's", "");
  player::PlanTurn();
  FinishOutput();
  if (turnState.budget < 0) Fail("budget below 0", output);
  std::string wrong = testing::CheckMoves(board, output, kPlayer);
  if (!wrong.empty()) Fail(wrong, output);
  return 0;
}
