#include "turn/text_io.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "turn/os_io.h"
#include "turn/protocol.h"

namespace morvak {

namespace {

using detail::Handles;

constexpr Handles kStandardHandles = {OsInputOpen,       OsReadInput,   OsOutputOpen,
                                      OsOutputIsConsole, OsWriteOutput, OsWriteError};

const Handles* handles = &kStandardHandles;

// Input: a read fills the whole buffer with what the handle has now, and never
// asks for more while bytes are left, so a host that keeps the pipe open after
// the turn is never waited for.
constexpr std::size_t kInputCapacity = 1 << 16;
unsigned char inputBuffer[kInputCapacity + kInputSlack];
// The buffer reads go into: inputBuffer, or one a caller lends (UseInputBuffer).
unsigned char* inputStart = inputBuffer;
std::size_t inputCapacity = kInputCapacity;

// Output: one small buffer, written out when full, per line on a console, and at exit.
char outputBuffer[kOutputCapacity];
std::size_t outputLength = 0;
bool outputChecked = false;
bool outputIsConsole = false;
bool outputBroken = false;  // a write has failed: later bytes go nowhere
int pendingOutputError = 0;

void ResetBuffers() {
  inputStart = inputBuffer;
  inputCapacity = kInputCapacity;
  detail::input.next = detail::input.end = inputBuffer;
  detail::input.checked = detail::input.ended = false;
  detail::input.pendingError = 0;
  outputLength = 0;
  outputChecked = outputIsConsole = outputBroken = false;
  pendingOutputError = 0;
}

// Hex digits of a number token, after its prefix.
bool ParseHex(std::string_view digits, std::uint32_t* pattern) {
  if (digits.empty()) return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return false;
  }
  *pattern = static_cast<std::uint32_t>(value);
  return true;
}

// A whole number token: optional sign, then decimal digits, or hex digits after
// '$', 'x', 'X', '0x' or '0X'. Hex takes any 32-bit pattern.
bool ParseInteger(std::string_view token, std::int32_t* value) {
  bool negative = false;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    negative = token[0] == '-';
    token.remove_prefix(1);
  }
  std::size_t prefix = 0;
  if (!token.empty() && (token[0] == '$' || token[0] == 'x' || token[0] == 'X')) {
    prefix = 1;
  } else if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    prefix = 2;
  }
  if (prefix > 0) {
    std::uint32_t pattern;
    if (!ParseHex(std::string_view(token.data() + prefix, token.size() - prefix), &pattern))
      return false;
    if (negative) pattern = 0u - pattern;
    *value = static_cast<std::int32_t>(pattern);
    return true;
  }
  if (token.empty()) return false;
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  std::uint64_t magnitude = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > limit) return false;
  }
  *value =
      negative ? static_cast<std::int32_t>(0 - magnitude) : static_cast<std::int32_t>(magnitude);
  return true;
}

// Identifies a raising place by its file's name and line, so the value stays the
// same from run to run and from build directory to build directory.
std::uint32_t CodePosition(CodePlace where) {
  std::string_view file = where.file;
  std::size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  hash = (hash ^ where.line) * 16777619u;
  return 0x00401000u + hash % 0x000FF000u;
}

// Where a raise goes: the innermost RunUntilError's jump and error.
std::jmp_buf* activeJump = nullptr;
RunError* activeError = nullptr;

[[noreturn]] void RaiseWithCode(ErrorKind kind, int code,
                                std::initializer_list<std::string_view> message, CodePlace where) {
  // A raise outside RunUntilError is a program error, with no report to give.
  if (activeJump == nullptr) std::abort();
  RunError& error = *activeError;
  error = RunError{};
  error.kind = kind;
  error.code = code;
  error.position = CodePosition(where);
  for (std::string_view piece : message) {
    const std::size_t length = std::min(piece.size(), sizeof error.message - error.length);
    std::memcpy(error.message + error.length, piece.data(), length);
    error.length = static_cast<std::uint8_t>(error.length + length);
  }
  std::longjmp(*activeJump, 1);
}

void OpenOutput() {
  if (outputChecked) return;
  outputChecked = true;
  if (!handles->outputOpen()) {
    outputBroken = true;
    pendingOutputError = kErrorOutputNotOpen;
    return;
  }
  outputIsConsole = handles->outputIsConsole();
}

void PutByte(char c) {
  if (outputLength == kOutputCapacity) FlushOutput();
  outputBuffer[outputLength++] = c;
}

void CheckOutput(CodePlace where) {
  if (pendingOutputError == 0) return;
  int code = pendingOutputError;
  pendingOutputError = 0;
  RaiseInOutError(code, where);
}

}  // namespace

namespace detail {
InputState input = {inputBuffer, inputBuffer, 0, false, false};

void RaiseInputError(CodePlace where) {
  int code = input.pendingError;
  input.pendingError = 0;
  RaiseInOutError(code, where);
}

bool FillInput() {
  if (input.next != input.end) return true;
  if (input.ended) return false;
  long n = handles->read(inputStart, inputCapacity);
  // A handle that is not open fails its first read; only then is it worth
  // the call that tells it from a handle that is open and fails.
  if (!input.checked) {
    input.checked = true;
    if (n < 0 && !handles->inputOpen()) n = -kErrorInputNotOpen;
  }
  if (n <= 0) {
    if (n < 0) input.pendingError = static_cast<int>(-n);
    input.ended = true;
    return false;
  }
  input.next = inputStart;
  input.end = inputStart + n;
  // The input stops at the first Ctrl-Z: cut the buffer there and read no more.
  if (const void* stop = std::memchr(inputStart, kEndOfInput, static_cast<std::size_t>(n))) {
    input.end = static_cast<const unsigned char*>(stop);
    input.ended = true;
  }
  return input.next != input.end;
}
}  // namespace detail

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInOut:
      return "EInOutError";
    case ErrorKind::kConvert:
      return "EConvertError";
    case ErrorKind::kRange:
      break;
  }
  return "ERangeError";
}

void Raise(ErrorKind kind, std::initializer_list<std::string_view> message, CodePlace where) {
  RaiseWithCode(kind, 0, message, where);
}

void RaiseInOutError(int code, CodePlace where) {
  std::string_view message;
  switch (code) {
    case 2:
      message = "File not found";
      break;
    case 3:
      message = "Invalid filename";
      break;
    case 4:
      message = "Too many open files";
      break;
    case 5:
      message = "File access denied";
      break;
    case 100:
      message = "Read beyond end of file";
      break;
    case 101:
      message = "Disk full";
      break;
    case kErrorInvalidNumber:
      message = "Invalid numeric input";
      break;
    default:
      char digits[24];
      RaiseWithCode(ErrorKind::kInOut, code, {"I/O error ", DecimalText(code, digits)}, where);
  }
  RaiseWithCode(ErrorKind::kInOut, code, {message}, where);
}

bool RunUntilError(void (*body)(void*), void* context, RunError* error) {
  std::jmp_buf jump;
  std::jmp_buf* const outerJump = activeJump;
  RunError* const outerError = activeError;
  activeJump = &jump;
  activeError = error;
  if (setjmp(jump) == 0) {
    body(context);
    activeJump = outerJump;
    activeError = outerError;
    return true;
  }
  activeJump = outerJump;
  activeError = outerError;
  return false;
}

std::string_view DecimalText(long long value, char (&digits)[24]) {
  char* end = digits + sizeof digits;
  char* at = end;
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (value < 0) *--at = '-';
  return std::string_view(at, static_cast<std::size_t>(end - at));
}

void SkipBlanks() {
  for (;;) {
    if (detail::input.next == detail::input.end && !detail::FillInput()) return;
    if (*detail::input.next > 0x20) return;
    ++detail::input.next;
  }
}

bool AtEndOfInput() { return detail::input.next == detail::input.end && !detail::FillInput(); }

std::int32_t ReadInteger() {
  SkipBlanks();
  // Only the first 32 bytes of a token count; the rest stays unread.
  char token[32];
  std::size_t length = 0;
  while (length < sizeof token && !AtEndOfInput() && *detail::input.next > 0x20) {
    token[length++] = static_cast<char>(*detail::input.next++);
  }
  if (length == 0) return 0;
  std::int32_t value;
  if (!ParseInteger(std::string_view(token, length), &value)) {
    if (detail::input.pendingError == 0) detail::input.pendingError = kErrorInvalidNumber;
    return 0;
  }
  return value;
}

void DiscardLine() {
  for (;;) {
    if (detail::input.next == detail::input.end && !detail::FillInput()) return;
    const void* lf = std::memchr(detail::input.next, '\n',
                                 static_cast<std::size_t>(detail::input.end - detail::input.next));
    if (lf) {
      detail::input.next = static_cast<const unsigned char*>(lf) + 1;
      return;
    }
    detail::input.next = detail::input.end;
  }
}

void UseInputBuffer(unsigned char* buffer, std::size_t capacity) {
  inputStart = buffer ? buffer : inputBuffer;
  inputCapacity = buffer ? capacity : kInputCapacity;
  detail::input.next = detail::input.end = inputStart;
}

const unsigned char* InputBufferStart() { return inputStart; }

void WriteText(std::string_view text) {
  OpenOutput();
  for (char c : text) PutByte(c);
}

void WriteInteger(int value) {
  char digits[12];
  int length = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (value < 0) digits[length++] = '-';
  std::reverse(digits, digits + length);
  WriteText(std::string_view(digits, static_cast<std::size_t>(length)));
}

void EndLine(CodePlace where) {
  WriteText(kLineEnd);
  if (outputIsConsole) FlushOutput();
  CheckOutput(where);
}

void FlushOutput() {
  // Nothing written is nothing to check: a turn without moves never looks at the handle.
  if (outputLength == 0) return;
  std::size_t length = outputLength;
  outputLength = 0;
  if (outputBroken) return;
  long result = handles->write(outputBuffer, length);
  if (result < 0) {
    outputBroken = true;
    if (pendingOutputError == 0) pendingOutputError = static_cast<int>(-result);
  }
}

void FinishOutput(CodePlace where) {
  FlushOutput();
  CheckOutput(where);
}

void WriteErrorText(std::string_view text) { handles->writeError(text.data(), text.size()); }

namespace detail {
void UseHandles(const Handles* use) {
  handles = use;
  ResetBuffers();
}
}  // namespace detail

}  // namespace morvak
