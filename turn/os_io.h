// The few operating-system calls the players make, kept in one place so that
// another platform needs only another implementation of this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvak {

// Whether standard input is an open handle; asked only once a read has failed.
bool OsInputOpen();

// Reads up to `size` bytes of standard input: the count, 0 at the end of the
// stream (a closed pipe included), or the negated system error code, which
// for a handle that is not open is any code (OsInputOpen tells).
long OsReadInput(void* buffer, std::size_t size);

// Whether standard output is an open handle of a kind that can be written.
bool OsOutputOpen();

// Whether standard output, which OsOutputOpen has found open, is a terminal,
// which gets its text line by line.
bool OsOutputIsConsole();

// Writes all `size` bytes to standard output: 0, or the negated system error code.
long OsWriteOutput(const void* data, std::size_t size);

// Writes to standard error as far as it can; the report has nowhere else to go.
void OsWriteError(const void* data, std::size_t size);

// Makes a write to a closed pipe fail with an error code instead of killing the process.
void OsIgnoreBrokenPipe();

// Copies the program's file name without directory into `name` (NUL-terminated).
void OsModuleName(char* name, std::size_t capacity);

// A value that differs between runs, even between runs started at the same moment.
std::uint64_t OsSeedEntropy();

// Ends the process at once with `status`.
[[noreturn]] void OsExit(int status);

}  // namespace morvak
