/*
 * Runs PlayTurn from start to exit status against in-memory input and output, then checks the
 * status, the moves or handshake line, and the error report as exact text. Most tests go through
 * PlayWith, which installs a MemoryIo and hands PlayTurn a small deterministic planner. That
 * planner and the frame share the global turnState: the frame fills it from the input, and
 * ApplyMove changes it and prints the move. The last two tests look at when buffered output
 * reaches its destination.
 */
#include "turn/player_frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "turn/memory_io.h"
#include "turn/move_rules.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak {
namespace {

// A planner that takes the first allowed cell of every scan, from the reader's
// bit rows, enough to make the frame print.
void TakeFirstTargets() {
  // Every move changes the budget and the frontier, so the scan restarts from the top row each
  // time. The loop ends only because ApplyMove lowers the budget.
  while (turnState.budget > 0) {
    int first[2] = {-1, -1};
    for (int y = 0; y < turnState.size && first[0] < 0; ++y) {
      for (int word = 0; word < kRowWords && first[0] < 0; ++word) {
        // An empty cell costs 1 point, a plain opponent cell 2 and a V cell 3, so the mask widens
        // only as far as the remaining budget can pay.
        std::uint64_t allowed = turnState.empty[y][word];
        if (turnState.budget >= 2) allowed |= turnState.opponentPlain[y][word];
        if (turnState.budget >= 3) allowed |= turnState.opponentV[y][word];
        if (const std::uint64_t bits = turnState.frontier[y][word] & allowed) {
          // The lowest set bit is the leftmost cell: bit 3 of word 1 is x = 67. The test for
          // nonzero bits matters, since countr_zero(0) would give 64, a cell of the next word.
          first[0] = word * 64 + std::countr_zero(bits);
          first[1] = y;
        }
      }
    }
    // The frontier can run out while points are left, for example when the whole board is owned.
    if (first[0] < 0) return;
    ApplyMove(first[0], first[1]);
  }
}

struct FrameRun {
  int status;
  std::string output;
  std::string errors;
};

// Takes io by value, so a caller can change one field and run again without keeping pointers into
// a finished run.
FrameRun PlayWith(MemoryIo io) {
  FrameRun run;
  io.output = &run.output;
  io.errors = &run.errors;
  UseMemoryIo(io);
  run.status = PlayTurn("morvak test", TakeFirstTargets);
  return run;
}

FrameRun Play(const std::string& input) {
  MemoryIo io;
  io.input = input;
  return PlayWith(io);
}

// The report without its first line, which names the test binary and a position.
std::string ReportMessage(const std::string& errors) {
  std::size_t lineEnd = errors.find("\r\n");
  return lineEnd == std::string::npos ? errors : errors.substr(lineEnd + 2);
}

TEST(PlayTurn, HandshakeOnEmptyOrBlankInput) {
  const std::string ctrlZ(1, '\x1a');
  // The two NULs need the count constructor, because a literal would end at the first one. In the
  // third input the digits follow Ctrl-Z and so do not count.
  const std::string inputs[] = {"", " \r\n\t\r\n\n", "  " + ctrlZ + "1\r\n3\r\n", ctrlZ,
                                std::string(2, '\0')};
  for (const std::string& input : inputs) {
    FrameRun run = Play(input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "morvak test\r\n");
    EXPECT_EQ(run.errors, "");
  }
}

TEST(PlayTurn, ZeroIsATurnNotAHandshake) {
  // The input ends after the player number, so the size reads as 0 and no move is possible.
  FrameRun run = Play("0");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");
}

TEST(PlayTurn, PlaysATurn) {
  FrameRun run = Play("1\r\n2\r\n\r\n\r\nN1 .\r\nN0 .\r\n");
  EXPECT_EQ(run.status, 0);
  // With 5 points, row 0 offers (1, 0) for 1, then row 1 offers (0, 1) for 2 and (1, 1) for 1. One
  // point stays unspent because no cell is left.
  EXPECT_EQ(run.output, "1 0 1\r\n0 1 2\r\n1 1 1\r\n");
}

TEST(PlayTurn, ErrorsEndInTheReportAndNoMoves) {
  struct {
    std::string input;
    std::string firstLineStart;
    std::string message;
  } cases[] = {
      {"x\r\n", "Exception EInOutError in module ", "Invalid numeric input.\r\n\r\n"},
      {"1\r\n1\r\n\r\n\r\nNa\r\n", "Exception EConvertError in module ",
       "'a' is not a valid integer value.\r\n\r\n"},
      {"1\r\n300\r\n", "Exception ERangeError in module ",
       "Board size 300 exceeds the limit of 101.\r\n\r\n"},
  };
  for (const auto& c : cases) {
    FrameRun run = Play(c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(run.errors.rfind(c.firstLineStart, 0), 0u) << run.errors;
    EXPECT_EQ(ReportMessage(run.errors), c.message);
  }
}

TEST(PlayTurn, ReportLineHasEightHexDigitsThatStayTheSame) {
  FrameRun first = Play("x\r\n");
  FrameRun second = Play("x\r\n");
  std::size_t at = first.errors.find(" at ");
  // Must stop the test here: npos + 4 wraps round to 3 and would cut out the wrong text.
  ASSERT_NE(at, std::string::npos);
  std::string position = first.errors.substr(at + 4, 9);
  EXPECT_EQ(position.size(), 9u);
  EXPECT_EQ(position.back(), '.');
  // Index 8 is the full stop, so the eight characters before it are all upper-case hex digits.
  EXPECT_EQ(position.find_first_not_of("0123456789ABCDEF"), 8u);
  EXPECT_EQ(first.errors, second.errors);
  // A different place raises with a different position.
  FrameRun other = Play("1\r\n1\r\n\r\n\r\nNa\r\n");
  EXPECT_NE(other.errors.substr(other.errors.find(" at ") + 4, 8), position.substr(0, 8));
}

TEST(PlayTurn, InputHandleProblems) {
  MemoryIo closed;
  closed.inputOpen = false;
  FrameRun run = PlayWith(closed);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReportMessage(run.errors), "I/O error 104.\r\n\r\n");
  // A closed input must not pass for an empty one, which would print the handshake line.
  EXPECT_EQ(run.output, "");

  MemoryIo failing;
  failing.inputFailure = 21;
  run = PlayWith(failing);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReportMessage(run.errors), "I/O error 21.\r\n\r\n");

  failing.inputFailure = 5;  // the runtime's fixed text for code 5
  run = PlayWith(failing);
  EXPECT_EQ(ReportMessage(run.errors), "File access denied.\r\n\r\n");
}

TEST(PlayTurn, OutputHandleProblems) {
  MemoryIo closed;
  closed.outputOpen = false;
  FrameRun run = PlayWith(closed);  // the handshake line is the first check
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReportMessage(run.errors), "I/O error 105.\r\n\r\n");

  // Nothing printed, nothing checked: a turn without moves still succeeds.
  closed.input = "1\r\n1\r\n\r\n\r\n.\r\n";
  // The single cell is empty and player 1 owns nothing, so the planner finds no frontier and
  // returns at once.
  run = PlayWith(closed);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");

  // The buffered moves fail when they are written out at exit: a failure, not success.
  MemoryIo full;
  full.input = "1\r\n2\r\n\r\n\r\nN1 .\r\n. .\r\n";
  full.outputFailure = 28;
  run = PlayWith(full);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReportMessage(run.errors), "I/O error 28.\r\n\r\n");

  full.outputFailure = 32;
  run = PlayWith(full);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReportMessage(run.errors), "I/O error 32.\r\n\r\n");
}

// What standard output has received so far, seen from inside a planner.
std::string* received = nullptr;
std::string seenAfterFirstMove;

// Planners take no arguments, so the output string reaches this one through a global.
void TakeOneCellAndLook() {
  ApplyMove(1, 0);
  seenAfterFirstMove = *received;
}

TEST(PlayTurn, ConsoleGetsEachLineAtOncePipeAtExit) {
  for (bool console : {true, false}) {
    MemoryIo io;
    io.input = "1\r\n2\r\n\r\n\r\nN1 .\r\n. .\r\n";
    io.outputIsConsole = console;
    std::string output;
    // Both pointers must name this round's string before PlayTurn starts, as the previous round's
    // string is gone.
    io.output = received = &output;
    UseMemoryIo(io);
    ASSERT_EQ(PlayTurn("morvak test", TakeOneCellAndLook), 0);
    EXPECT_EQ(seenAfterFirstMove, console ? "1 0 1\r\n" : "");
    EXPECT_EQ(output, "1 0 1\r\n");
  }
}

TEST(Output, FullBufferIsWrittenOutInOrder) {
  std::string output;
  MemoryIo io;
  io.output = &output;
  UseMemoryIo(io);
  std::string expected;
  // The lines add up to 267 bytes: 3 for 0, 54 for 1000 to 9000 and 210 for the rest.
  for (int i = 0; i < 40; ++i) {
    WriteInteger(i * 1000);
    EndLine();
    expected += std::to_string(i * 1000) + "\r\n";
  }
  EXPECT_LT(output.size(), expected.size());  // the last part waits in the buffer
  // Without this call the tail would stay in the buffer, since no PlayTurn runs here to write it
  // out at exit.
  FinishOutput();
  EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace morvak
