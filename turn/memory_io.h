// Stand-ins for the standard handles, for tests and fuzzing: the turn from
// memory, the output into strings. Kept out of the text layer's own file so
// that the players, which never use them, link no string code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvak {

// What the stand-in handles do.
struct MemoryIo {
  std::string_view input;         // what standard input delivers
  std::size_t chunk = 1 << 20;    // most bytes one read delivers
  int inputFailure = 0;           // a system code a read fails with once the input is used up
  bool inputOpen = true;          // standard input is an open handle
  std::string* output = nullptr;  // receives standard output
  std::string* errors = nullptr;  // receives standard error
  bool outputOpen = true;         // standard output is an open handle
  bool outputIsConsole = false;   // standard output is a terminal
  int outputFailure = 0;          // a system code every write fails with
};

// Resets both buffers and switches the handles to memory.
void UseMemoryIo(const MemoryIo& io);

}  // namespace morvak
