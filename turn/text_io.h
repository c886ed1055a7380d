// Byte-wise text input and output on the standard handles, and the errors that
// end a run. Every read is followed by CheckInput and every line by EndLine's
// check, which raise the pending I/O error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace morvak {

// Ctrl-Z: the input ends at the first one, and every read past the end gives it.
inline constexpr int kEndOfInput = 0x1A;

// A place in the source; Here() as a default argument gives the place of the call.
struct CodePlace {
  const char* file;
  unsigned line;
  // The place where this call is evaluated.
  static constexpr CodePlace Here(const char* file = __builtin_FILE(),
                                  unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

// The kinds of error that end a run.
enum class ErrorKind : std::uint8_t {
  kInOut,    // a failed read, write or number, carrying its code
  kConvert,  // a byte that should have been an owner digit
  kRange,    // a value outside the limits the program can hold
};

// The name the report gives `kind`: "EInOutError", "EConvertError" or "ERangeError".
const char* ErrorKindName(ErrorKind kind);

// An error that ends the run with the frame's report. A plain record, raised
// without the heap or the C++ library's exceptions: a program that can throw
// pays for their start-up on every run, a page or two more than a turn needs.
struct RunError {
  ErrorKind kind;
  int code;                // an EInOutError's I/O code: 100 and above the runtime's own
  std::uint32_t position;  // eight hex digits' worth that identify the raising place
  std::uint8_t length;     // the message's bytes
  char message[87];        // the message, any bytes, NUL among them
  // The message, as raised.
  std::string_view Message() const { return {message, length}; }
};

// Ends the innermost RunUntilError with an error of `kind`: `message` in
// pieces, joined, and cut at the message's size.
[[noreturn]] void Raise(ErrorKind kind, std::initializer_list<std::string_view> message,
                        CodePlace where);

// Raises the EInOutError with `code` and its message.
[[noreturn]] void RaiseInOutError(int code, CodePlace where);

// Runs body(context): true when it returns, false with *error when it raises.
// A raise jumps straight back here, so nothing that runs inside may own what
// needs a destructor: the turn's code holds no string, container or other
// owner, and needs none.
bool RunUntilError(void (*body)(void*), void* context, RunError* error);

// The I/O error codes the runtime raises itself.
inline constexpr int kErrorInputNotOpen = 104;
inline constexpr int kErrorOutputNotOpen = 105;
inline constexpr int kErrorInvalidNumber = 106;

// The decimal digits of `value`, written into `digits`, which they fit.
std::string_view DecimalText(long long value, char (&digits)[24]);

namespace detail {
// The reader's state. It starts pointing at the buffer, so it is initialised
// data, on a page the C library's start-up has written already: zeroed data
// of its own would cost a run two page faults, a read and then a write.
struct InputState {
  const unsigned char* next;  // the first byte not consumed
  const unsigned char* end;   // the end of the bytes read
  int pendingError;           // the read error CheckInput raises, or 0
  bool checked;               // the handle has been looked at
  bool ended;                 // nothing more will be read from the handle
};
extern InputState input;
// Refills the input buffer: whether there is a byte to read now.
bool FillInput();
// Raises and clears the pending read error.
[[noreturn]] void RaiseInputError(CodePlace where);
}  // namespace detail

// Consumes and returns the next byte; kEndOfInput at the end of the input.
inline int ReadByte() {
  if (detail::input.next != detail::input.end || detail::FillInput()) return *detail::input.next++;
  return kEndOfInput;
}

// Consumes blanks (bytes 0x00 to 0x20) up to the first other byte or the end.
void SkipBlanks();

// Whether the input has ended (end of stream, Ctrl-Z or a failed read).
bool AtEndOfInput();

// Reads an integer token; 0 at the end of the input, and 0 with the pending
// error set to "Invalid numeric input" for a token that is not one.
std::int32_t ReadInteger();

// Consumes bytes up to and including the next LF, or to the end of the input.
void DiscardLine();

// Raises the pending read error, if any.
inline void CheckInput(CodePlace where = CodePlace::Here()) {
  if (detail::input.pendingError != 0) detail::RaiseInputError(where);
}

// The bytes already read from the handle and not yet consumed, for a reader
// that takes many at a time: [BufferedInput(), BufferedInputEnd()). Within it
// there is no Ctrl-Z and no end of input.
inline const unsigned char* BufferedInput() { return detail::input.next; }
inline const unsigned char* BufferedInputEnd() { return detail::input.end; }

// Bytes past BufferedInputEnd() a reader may load, 16 at a time, but not use:
// the buffer keeps that many spare, so such a load stays within it.
inline constexpr std::size_t kInputSlack = 16;

// Consumes the buffered bytes up to `next`, which lies within them.
inline void ConsumeBufferedInput(const unsigned char* next) { detail::input.next = next; }

// Reads go into `buffer` from now on, `capacity` bytes at a time, with
// kInputSlack more bytes behind them; nullptr goes back to the module's own
// buffer. Whatever was read and not consumed is dropped: for a start, or for
// when nothing more will be read.
void UseInputBuffer(unsigned char* buffer, std::size_t capacity);

// The buffer reads go into now.
const unsigned char* InputBufferStart();

// The output buffer's size: a whole turn's move lines fit, so a pipe gets them in one piece.
inline constexpr std::size_t kOutputCapacity = 128;

// Appends text to the output buffer.
void WriteText(std::string_view text);

// Appends a decimal integer to the output buffer.
void WriteInteger(int value);

// Ends the line with CR LF, writes it out at once on a console, and raises
// the pending write error, if any.
void EndLine(CodePlace where = CodePlace::Here());

// Writes out the buffered output and raises the pending write error, if any.
void FinishOutput(CodePlace where = CodePlace::Here());

// Writes out the buffered output as far as it can, raising nothing.
void FlushOutput();

// Writes text to standard error, unbuffered.
void WriteErrorText(std::string_view text);

namespace detail {
// Where the bytes come from and go to: the standard handles, or a stand-in.
struct Handles {
  bool (*inputOpen)();
  long (*read)(void* buffer, std::size_t size);
  bool (*outputOpen)();
  bool (*outputIsConsole)();
  long (*write)(const void* data, std::size_t size);
  void (*writeError)(const void* data, std::size_t size);
};
// Resets both buffers and switches the handles to `handles`.
void UseHandles(const Handles* handles);
}  // namespace detail

}  // namespace morvak
