// In-process cost of a turn: the reader and each planner on boards of side 11,
// 51 and 101, input from memory. Both should grow linearly with the cells and
// allocate nothing; the allocs counter shows the latter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "player_random/random_planner.h"
#include "player_random/random_source.h"
#include "player_simple/simple_planner.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using namespace morvak;

// A mid-game board: ten players' territories grown from their bases, some cells
// fortified and some cut off, CR LF rows; the player to move is 3.
std::string MidGameTurn(int size) {
  std::mt19937 rng(static_cast<unsigned>(size));
  std::vector<int> owner(static_cast<std::size_t>(size * size), -1);
  std::vector<std::vector<int>> cells(10);
  for (int p = 0; p < 10; ++p) {
    int at = static_cast<int>(rng() % static_cast<unsigned>(size * size));
    owner[static_cast<std::size_t>(at)] = p;
    cells[static_cast<std::size_t>(p)].push_back(at);
  }
  const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
  for (int step = 0; step < size * size * 4; ++step) {
    auto& mine = cells[rng() % 10];
    int at = mine[mine.size() - 1 - rng() % std::min<std::size_t>(mine.size(), 300)];
    int d = static_cast<int>(rng() % 4);
    int x = at % size + dx[d], y = at / size + dy[d];
    if (x < 0 || y < 0 || x >= size || y >= size) continue;
    int& cell = owner[static_cast<std::size_t>(y * size + x)];
    int p = static_cast<int>(&mine - cells.data());
    if (cell == p || (cell >= 0 && rng() % 5 != 0)) continue;
    cell = p;
    mine.push_back(y * size + x);
  }
  std::string text = "3\r\n" + std::to_string(size) + "\r\nround 87 of 200\r\nplayers 10\r\n";
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int p = owner[static_cast<std::size_t>(y * size + x)];
      if (x > 0) text += ' ';
      if (p < 0) {
        text += '.';
        continue;
      }
      char letter = rng() % 100 < 15 ? 'V' : 'N';
      if (rng() % 100 < 5) letter = static_cast<char>(letter - 'A' + 'a');
      text += letter;
      text += static_cast<char>('0' + p);
    }
    text += "\r\n";
  }
  return text;
}

void Load(const std::string& input) {
  MemoryIo io;
  io.input = input;
  UseMemoryIo(io);  // moves go nowhere: collecting them would allocate
  SkipBlanks();
  ReadTurn();
}

void BM_ReadTurn(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::string input = MidGameTurn(size);
  long before = allocations;
  for (auto _ : state) {
    Load(input);
    benchmark::DoNotOptimize(turnState.board[0][0]);
  }
  state.counters["allocs"] = static_cast<double>(allocations - before) / state.iterations();
  state.counters["bytes"] = static_cast<double>(input.size());
  state.SetComplexityN(size * size);
}

template <void (*PlanTurn)()>
void BM_PlanTurn(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  Load(MidGameTurn(size));
  static TurnState saved;
  saved = turnState;
  static std::uint64_t savedOwn[kMaxSize][kRowWords];
  std::copy(&ownUpperRows[0][0], &ownUpperRows[0][0] + kMaxSize * kRowWords, &savedOwn[0][0]);
  std::string moves;
  moves.reserve(256);  // appending the moves then allocates nothing
  MemoryIo io;
  io.output = &moves;
  UseMemoryIo(io);
  random_player::SeedRandom(1);
  long before = allocations;
  for (auto _ : state) {
    PlanTurn();
    FinishOutput();
    // Put back the cells the moves took, rather than the whole board.
    for (std::size_t at = 0; at < moves.size(); at = moves.find('\n', at) + 1) {
      int x = std::atoi(moves.c_str() + at);
      int y = std::atoi(moves.c_str() + moves.find(' ', at) + 1);
      turnState.board[x][y] = saved.board[x][y];
    }
    moves.clear();
    turnState.budget = saved.budget;
    std::copy(&savedOwn[0][0], &savedOwn[0][0] + kMaxSize * kRowWords, &ownUpperRows[0][0]);
  }
  state.counters["allocs"] = static_cast<double>(allocations - before) / state.iterations();
  state.SetComplexityN(size * size);
}

BENCHMARK(BM_ReadTurn)->Arg(11)->Arg(51)->Arg(101)->Complexity(benchmark::oN);
BENCHMARK(BM_PlanTurn<simple_player::PlanTurn>)
    ->Name("BM_PlanTurn_simple")
    ->Arg(11)
    ->Arg(51)
    ->Arg(101)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PlanTurn<random_player::PlanTurn>)
    ->Name("BM_PlanTurn_random")
    ->Arg(11)
    ->Arg(51)
    ->Arg(101)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
