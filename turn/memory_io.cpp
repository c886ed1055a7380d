/*
 * Serves the text layer's handle calls from one shared MemoryIo and a count of the input bytes
 * already delivered. UseMemoryIo sets both and installs the table, after which reads and writes
 * arrive here. The input view and the output strings stay the caller's and must outlive that use.
 */
#include "turn/memory_io.h"

#include <algorithm>
#include <cstring>

#include "turn/text_io.h"

namespace morvak {

namespace {

MemoryIo memory;
std::size_t memoryInputUsed = 0;

long MemoryRead(void* buffer, std::size_t size) {
  constexpr long kBadHandle = 9;  // what a read of a handle that is not open fails with
  if (!memory.inputOpen) return -kBadHandle;
  std::size_t left = memory.input.size() - memoryInputUsed;
  if (left == 0) return memory.inputFailure ? -memory.inputFailure : 0;
  // With 10 bytes left and a chunk of 4, large reads deliver 4, 4 and 2 bytes, then the end or
  // inputFailure.
  std::size_t n = std::min({size, left, memory.chunk});
  std::memcpy(buffer, memory.input.data() + memoryInputUsed, n);
  memoryInputUsed += n;
  return static_cast<long>(n);
}

long MemoryWrite(const void* data, std::size_t size) {
  if (memory.outputFailure) return -memory.outputFailure;
  if (memory.output) memory.output->append(static_cast<const char*>(data), size);
  return 0;
}

void MemoryWriteError(const void* data, std::size_t size) {
  if (memory.errors) memory.errors->append(static_cast<const char*>(data), size);
}

constexpr detail::Handles kMemoryHandles = {
    [] { return memory.inputOpen; },       MemoryRead,  [] { return memory.outputOpen; },
    [] { return memory.outputIsConsole; }, MemoryWrite, MemoryWriteError};

}  // namespace

void UseMemoryIo(const MemoryIo& io) {
  memory = io;
  memoryInputUsed = 0;
  detail::UseHandles(&kMemoryHandles);
}

}  // namespace morvak
