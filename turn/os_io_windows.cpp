// The operating-system calls on Windows: the standard handles read and written
// as raw bytes (no C runtime stream, so no text-mode translation of CR LF or
// Ctrl-Z), and the report converted to the console's OEM code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "turn/os_io.h"

namespace morvak {

namespace {

// A standard handle that can be used: set, and not the invalid value.
HANDLE StandardHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Whether `handle` is of a file type Windows knows (disk, pipe or character device).
bool KnownFileType(HANDLE handle) {
  if (handle == nullptr) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// `text` from the ANSI code page to the console's OEM code page (the console's
// output code page when there is a console, else the system's OEM one).
std::string ToConsoleCodePage(const char* text, int size) {
  if (size <= 0) return {};
  UINT target = GetConsoleOutputCP();
  if (target == 0) target = GetOEMCP();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  int wideSize = MultiByteToWideChar(CP_ACP, 0, text, size, wide.data(), size);
  if (wideSize <= 0) return std::string(text, static_cast<std::size_t>(size));
  int narrowSize =
      WideCharToMultiByte(target, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
  if (narrowSize <= 0) return std::string(text, static_cast<std::size_t>(size));
  std::string narrow(static_cast<std::size_t>(narrowSize), '\0');
  WideCharToMultiByte(target, 0, wide.data(), wideSize, narrow.data(), narrowSize, nullptr,
                      nullptr);
  return narrow;
}

// Writes all of `size` bytes to `handle`: 0, or the negated Windows error code.
long WriteAll(HANDLE handle, const char* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes, chunk, &written, nullptr)) {
      return -static_cast<long>(GetLastError());
    }
    if (written == 0) return -static_cast<long>(ERROR_WRITE_FAULT);
    bytes += written;
    size -= written;
  }
  return 0;
}

}  // namespace

bool OsInputOpen() { return KnownFileType(StandardHandle(STD_INPUT_HANDLE)); }

long OsReadInput(void* buffer, std::size_t size) {
  HANDLE input = StandardHandle(STD_INPUT_HANDLE);
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (ReadFile(input, buffer, wanted, &got, nullptr)) return static_cast<long>(got);
  const DWORD error = GetLastError();
  // A pipe whose writer has gone is simply the end of the input.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  return -static_cast<long>(error);
}

bool OsOutputOpen() { return KnownFileType(StandardHandle(STD_OUTPUT_HANDLE)); }

bool OsOutputIsConsole() {
  HANDLE output = StandardHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  return output != nullptr &&
         (GetFileType(output) == FILE_TYPE_CHAR || GetConsoleMode(output, &mode) != 0);
}

long OsWriteOutput(const void* data, std::size_t size) {
  HANDLE output = StandardHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr) return -static_cast<long>(ERROR_INVALID_HANDLE);
  return WriteAll(output, static_cast<const char*>(data), size);
}

void OsWriteError(const void* data, std::size_t size) {
  HANDLE errors = StandardHandle(STD_ERROR_HANDLE);
  if (errors == nullptr || size == 0) return;
  const std::string text = ToConsoleCodePage(
      static_cast<const char*>(data), static_cast<int>(std::min<std::size_t>(size, 1u << 20)));
  WriteAll(errors, text.data(), text.size());
}

// Windows has no signal for a closed pipe: the write fails with an error code.
void OsIgnoreBrokenPipe() {}

void OsModuleName(char* name, std::size_t capacity) {
  if (capacity == 0) return;
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) length = 0;
  path[length] = L'\0';
  const wchar_t* base = path;
  for (const wchar_t* at = path; *at != L'\0'; ++at) {
    if (*at == L'\\' || *at == L'/' || *at == L':') base = at + 1;
  }
  // In the ANSI code page, as the rest of the report; it goes to the OEM one with it.
  char narrow[3 * MAX_PATH];
  int written = WideCharToMultiByte(CP_ACP, 0, base, -1, narrow, sizeof narrow, nullptr, nullptr);
  if (written <= 0) narrow[0] = '\0';
  const std::size_t kept = std::min(std::strlen(narrow), capacity - 1);
  std::memcpy(name, narrow, kept);
  name[kept] = '\0';
}

std::uint64_t OsSeedEntropy() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // The process id separates runs that read the same counter value.
  return static_cast<std::uint64_t>(counter.QuadPart) ^
         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40);
}

void OsExit(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace morvak
