// RunProgram on Windows: the program started with CreateProcessW, its standard
// handles pipes (or none), fed and drained by threads, killed at the limit.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "tests/run_program.h"

namespace morvak::testing {

namespace {

// The first call only measures, the second fills. The length is passed explicitly, so no
// terminator is counted, and empty text gives an empty string.
std::wstring Wide(const std::string& text) {
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A Unix path as wine sees it, on its drive Z:; other paths as they are.
std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = Wide(path);
  // "/tmp/a" becomes "Z:\tmp\a"; a path that does not start with a slash keeps its slashes too.
  if (!wide.empty() && wide[0] == L'/') {
    wide.insert(0, L"Z:");
    for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
  }
  return wide;
}

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  // Backslashes are held back until the next character shows whether they need doubling. Before a
  // quote they do, plus one for the quote: one backslash and a quote come out as three backslashes
  // and a quote. Before anything else they stay as they are.
  int backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(static_cast<std::size_t>(backslashes) * (c == L'"' ? 2 : 1), L'\\');
    backslashes = 0;
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  // The closing quote follows, so trailing backslashes are doubled or they would escape it.
  quoted.append(static_cast<std::size_t>(backslashes) * 2, L'\\');
  return quoted + L"\"";
}

// A pipe whose end `childEnd` (0 read, 1 write) the child inherits.
void MakePipe(HANDLE ends[2], int childEnd) {
  // Both ends start out inheritable, then the host's end is taken back. A child that inherited the
  // write end of its own input would not see that input end.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(ends[1 - childEnd], HANDLE_FLAG_INHERIT, 0);
}

// Null marks an end that is absent or closed, so closing twice does nothing.
void CloseEnd(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// Reads `from` to its end into `into`.
void Drain(HANDLE from, std::string* into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

}  // namespace

RunResult RunProgram(const std::string& program, const RunOptions& options) {
  // Refused before any handle is created.
  if (options.inputMode == InputMode::kDirectory || options.outputMode == OutputMode::kDevFull) {
    throw std::runtime_error("no such standard handle on Windows");
  }
  HANDLE in[2] = {nullptr, nullptr}, out[2] = {nullptr, nullptr}, err[2] = {nullptr, nullptr};
  if (options.inputMode == InputMode::kPipe) MakePipe(in, 0);
  if (options.outputMode != OutputMode::kClosed) MakePipe(out, 1);
  MakePipe(err, 1);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in[0];
  startup.hStdOutput = out[1];
  startup.hStdError = err[1];

  const std::wstring path = WindowsPath(program);
  // The quoted path goes first as the program's own name. CreateProcessW may write into the
  // command line, so it needs this modifiable string.
  std::wstring commandLine = Quoted(path);
  for (const std::string& argument : options.arguments)
    commandLine += L" " + Quoted(Wide(argument));
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    throw std::runtime_error("cannot start " + program);
  }
  CloseHandle(process.hThread);
  // With the host's copies gone, Drain reaches its end once the child's write ends close, and
  // writing fails once the reader is gone.
  CloseEnd(in[0]);
  CloseEnd(out[1]);
  CloseEnd(err[1]);
  if (options.outputMode == OutputMode::kReaderGone) CloseEnd(out[0]);

  RunResult result;
  // Each stream has its own thread, so a child filling one pipe is not held up while the host
  // waits on another. outReader stays unstarted when there is no output pipe.
  std::thread outReader, errReader(Drain, err[0], &result.errors);
  if (out[0] != nullptr) outReader = std::thread(Drain, out[0], &result.output);
  std::thread writer;
  if (in[1] != nullptr) {
    writer = std::thread([&] {
      DWORD written = 0;
      const char* next = options.input.data();
      std::size_t left = options.input.size();
      // WriteFile may take part of the input, so the rest is offered again; a failure ends the
      // loop with the remainder unsent.
      while (left > 0 && WriteFile(in[1], next, static_cast<DWORD>(left), &written, nullptr)) {
        next += written;
        left -= written;
      }
      if (!options.keepInputOpen) CloseEnd(in[1]);
    });
  }

  const DWORD limit = static_cast<DWORD>(options.timeoutSeconds * 1000);
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 255);
    // TerminateProcess only requests the end. Waiting makes the exit code read below final: 255
    // for a run stopped at the limit.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  result.status = static_cast<int>(status);
  CloseHandle(process.hProcess);

  // The pipes end with the process: nothing else holds their write ends.
  if (writer.joinable()) writer.join();
  // With keepInputOpen the writer leaves this end open. Closing after the join keeps two threads
  // from touching the handle at once.
  CloseEnd(in[1]);
  if (outReader.joinable()) outReader.join();
  // The readers append to result's strings, so both must finish before it is returned and before
  // their handles are closed.
  errReader.join();
  CloseEnd(out[0]);
  CloseEnd(err[0]);
  return result;
}

}  // namespace morvak::testing
