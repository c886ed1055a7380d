// Arbitrary bytes through the real reader and then a player's real planner,
// in memory; every answer is checked against the rules. Built once per player,
// with the planner chosen at compile time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/move_checker.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

#if defined(FUZZ_PLAYER_RANDOM)
#include "player_random/random_planner.h"
#include "player_random/random_source.h"
#include "player_random/valuation.h"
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

TurnState before;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string output;
  MemoryIo io;
  io.input = std::string_view(reinterpret_cast<const char*>(data), size);
  // Reads of every size: the reader must not depend on how the bytes arrive.
  io.chunk = size > 0 ? 1 + data[0] % 64 : 1;
  io.output = &output;
  UseMemoryIo(io);
#if defined(FUZZ_PLAYER_RANDOM)
  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < size && i < 8; ++i) seed = seed << 8 | data[i];
  player::SeedRandom(seed);
#endif
  try {
    SkipBlanks();
    CheckInput();
    if (AtEndOfInput()) return 0;  // the handshake
    ReadTurn();
  } catch (const Exception&) {
    FinishOutput();
    if (!output.empty()) Fail("output after a read error", output);
    return 0;
  }
  if (turnState.size > kMaxSize) Fail("a board larger than the Board was read", "");
  before = turnState;
  player::PlanTurn();
  FinishOutput();
  if (turnState.budget < 0) Fail("budget below 0", output);
  std::string wrong = testing::CheckMoves(before, output, kPlayer);
  if (!wrong.empty()) Fail(wrong, output);
  return 0;
}
