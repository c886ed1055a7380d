// Arbitrary bytes as a results stream, as `morvak_host merge` and a resumed
// tournament read one from another machine: read, counted and summed up, or
// refused with a line that names what is wrong; never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "host/records/results_stream.h"
#include "host/verdict/statistics.h"

using namespace morvak::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_host_results." + std::to_string(getpid());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ResultsSettings settings;
  std::optional<Totals> totals;
  long long goodBytes = -1;
  std::string error;
  auto onGame = [&](const GameResult& game, std::string* why) {
    if (!totals) {
      totals = NewTotals(settings.labels,
                         settings.games == 1 ? 1 : static_cast<int>(settings.commands.size()));
    }
    // As merge and a resume add a game: only where no total overflows.
    *why = TotalsOverflow(*totals, game);
    if (!why->empty()) return false;
    AddGame(*totals, game);
    return true;
  };
  const bool read = ReadResults(path, &settings, onGame, &goodBytes, &error);
  if (read) {
    if (goodBytes < 0 || static_cast<std::size_t>(goodBytes) > size) std::abort();
    if (totals) SummaryText(*totals);
  } else if (error.empty() || error.find('\n') != std::string::npos) {
    std::abort();  // a refusal is one line that says why
  }
  // Each line on its own, as a host reads its workers' lines.
  for (std::size_t at = 0; at < size;) {
    const std::uint8_t* end =
        static_cast<const std::uint8_t*>(std::memchr(data + at, '\n', size - at));
    const std::size_t length = end ? static_cast<std::size_t>(end - (data + at)) : size - at;
    GameResult game;
    ParseResultLine(std::string(reinterpret_cast<const char*>(data + at), length), 3, &game);
    at += length + 1;
  }
  return 0;
}
