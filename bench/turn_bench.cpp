// In-process cost of a turn: the reader and each planner on boards of side 11,
// 51 and 101, input from memory. Both should grow linearly with the cells and
// allocate nothing; the allocs counter shows the latter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "player_random/random_planner.h"
#include "player_random/random_source.h"
#include "player_simple/simple_planner.h"
#include "turn/memory_io.h"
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

void ReadOnly(benchmark::State& state, const std::string& input) {
  long before = allocations;
  for (auto _ : state) {
    Load(input);
    benchmark::DoNotOptimize(turnState.cells[0][0]);
  }
  state.counters["allocs"] =
      static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(input.size());
}

void BM_ReadTurn(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  ReadOnly(state, MidGameTurn(size));
  state.SetComplexityN(size * size);
}

template <void (*PlanTurn)()>
void PlanOnly(benchmark::State& state, const std::string& input) {
  Load(input);
  // The state is one struct: a copy of it is the whole turn.
  static TurnState saved;
  saved = turnState;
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
    moves.clear();
    turnState = saved;
  }
  state.counters["allocs"] =
      static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
}

template <void (*PlanTurn)()>
void BM_PlanTurn(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  PlanOnly<PlanTurn>(state, MidGameTurn(size));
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

// The boards named on the command line, each read and planned by both players.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (input.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    // Each benchmark keeps its own copy of the turn.
    benchmark::RegisterBenchmark(("BM_ReadTurn/" + name).c_str(),
                                 [input](benchmark::State& state) { ReadOnly(state, input); });
    benchmark::RegisterBenchmark(
        ("BM_PlanTurn_simple/" + name).c_str(),
        [input](benchmark::State& state) { PlanOnly<simple_player::PlanTurn>(state, input); });
    benchmark::RegisterBenchmark(
        ("BM_PlanTurn_random/" + name).c_str(),
        [input](benchmark::State& state) { PlanOnly<random_player::PlanTurn>(state, input); });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
