// Byte-wise text input and output on the standard handles, and the errors that
// end a run. Every read is followed by CheckInput and every line by EndLine's
// check, which raise the pending I/O error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// An error that ends the run with the frame's report.
class Exception {
 public:
  // `where` is the place that raised, shown as the report's code position.
  Exception(std::string message, CodePlace where);
  virtual ~Exception() = default;
  // The error kind the report names.
  virtual const char* Kind() const = 0;
  // The message, as given.
  const std::string& Message() const { return message_; }
  // Eight hex digits' worth that identify the raising place, the same every run.
  std::uint32_t Position() const { return position_; }

 private:
  std::string message_;
  std::uint32_t position_;
};

// A failed read, write or number, carrying its code.
class EInOutError : public Exception {
 public:
  EInOutError(int code, CodePlace where);
  const char* Kind() const override { return "EInOutError"; }
  // The I/O error code: 100 and above the runtime's own, below the system's.
  int Code() const { return code_; }

 private:
  int code_;
};

// A byte that should have been an owner digit.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* Kind() const override { return "EConvertError"; }
};

// A value outside the limits the program can hold.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
  const char* Kind() const override { return "ERangeError"; }
};

// The I/O error codes the runtime raises itself.
inline constexpr int kErrorInputNotOpen = 104;
inline constexpr int kErrorOutputNotOpen = 105;
inline constexpr int kErrorInvalidNumber = 106;

// The message of an EInOutError with `code`.
std::string InOutErrorMessage(int code);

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

// Stand-ins for the standard handles, for tests and fuzzing.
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
