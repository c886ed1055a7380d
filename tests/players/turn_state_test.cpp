#include "turn/turn_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "turn/memory_io.h"
#include "turn/text_io.h"

namespace morvak {
namespace {

using testing::BoardRows;

// Reads the turn: the error it raised, if any.
std::optional<RunError> ReadTurnError() {
  RunError error;
  if (RunUntilError([](void*) { ReadTurn(); }, nullptr, &error)) return std::nullopt;
  return error;
}

struct ReadCase {
  const char* name;
  std::string input;
  // A successful read: the header and the board as BoardRows shows it.
  int myId = 0;
  int size = 0;
  std::vector<std::string> rows;
  // A failed read: the error kind and message; none for a successful read.
  const char* kind = nullptr;
  std::string message;
};

ReadCase Ok(const char* name, std::string input, int myId, int size,
            std::vector<std::string> rows) {
  return {name, std::move(input), myId, size, std::move(rows), nullptr, ""};
}

ReadCase Fails(const char* name, std::string input, const char* kind, std::string message) {
  return {name, std::move(input), 0, 0, {}, kind, std::move(message)};
}

std::vector<ReadCase> ReadCases() {
  const std::string header = "1\r\n3\r\nround 1 of 9\r\nplayers 4\r\n";
  const std::string zeros32(32, '0');
  return {
      Ok("CrLfRows", header + "V3 . n0\r\n. N1 .\r\nv2 . .\r\n", 1, 3,
         {"V3 . n0", ". N1 .", "v2 . ."}),
      Ok("TrailingBlankThenLf", header + "V3 . n0 \n. N1 . \n. . . \n", 1, 3,
         {"V3 . n0", ". N1 .", ". . ."}),
      // A last cell followed straight by LF: that LF ends the row, no row is lost.
      Ok("BareLfRows", "1\n3\nx\ny\nV3 . n0\n. N1 .\nN2 . v1\n", 1, 3,
         {"V3 . n0", ". N1 .", "N2 . v1"}),
      Ok("MixedLineEnds", header + ". N1 .\n. . . \r\nn0 . .\r\n", 1, 3,
         {". N1 .", ". . .", "n0 . ."}),
      Ok("BlankLinesBeforeNumbersAndTextAfter",
         "\r\n \r\n  7 players follow\r\n\r\n\t2 cells\r\nA\r\nB\r\nN7 .\r\n. V7\r\n", 7, 2,
         {"N7 .", ". V7"}),
      Ok("TwoNumbersOnOneLineLoseTheSecond", "4 9\r\n1\r\n\r\n\r\nN4\r\n", 4, 1, {"N4"}),
      Ok("SingleNumberMeansSizeZero", "3", 3, 0, {}),
      Ok("NegativeSizeReadsNoRows", "2\r\n-5\r\n", 2, -5, {}),
      Ok("HexForms", "$A\r\n0x02\r\n\r\n\r\n. .\r\n. .\r\n", 10, 2, {". .", ". ."}),
      Ok("HexUpperPrefixAndDigits", "X1F\r\n0X1\r\n\r\n\r\n.\r\n", 31, 1, {"."}),
      Ok("HexAllBitsIsMinusOne", "$FFFFFFFF\r\n0\r\n", -1, 0, {}),
      Ok("SignedNumbers", "+8\r\n-0\r\n", 8, 0, {}),
      Ok("SmallestNumber", "-2147483648\r\n0\r\n", -2147483647 - 1, 0, {}),
      Ok("LargestNumber", "2147483647\r\n0\r\n", 2147483647, 0, {}),
      // The ends of the range as the player to move, with a board: nothing it owns.
      Ok("LargestNumberPlaysABoard", "2147483647\r\n2\r\n\r\n\r\nN0 .\r\n. V9\r\n", 2147483647, 2,
         {"N0 .", ". V9"}),
      Ok("SmallestNumberPlaysABoard", "-2147483648\r\n2\r\n\r\n\r\nN0 .\r\n. V9\r\n",
         -2147483647 - 1, 2, {"N0 .", ". V9"}),
      // Only 32 bytes of a token count: the '1' after them is left on the line.
      Ok("LongTokenIsCutAt32Bytes", "5\r\n" + zeros32 + "1\r\n", 5, 0, {}),
      Ok("ExtraCellsOnARowAreDiscarded", "0\r\n2\r\n\r\n\r\nN0 . N1 N1\r\n. .\r\n", 0, 2,
         {"N0 .", ". ."}),
      Ok("KindLetterIsNotValidated", "0\r\n2\r\n\r\n\r\nQ5 n1\r\n. V2\r\n", 0, 2,
         {"n5 n1", ". V2"}),
      Ok("InputEndingAfterLastCellDigit", "0\r\n2\r\n\r\n\r\n. .\r\n. N0", 0, 2, {". .", ". N0"}),
      Ok("InputEndingAfterLastEmptyCell", "0\r\n2\r\n\r\n\r\n. .\r\nN0 .", 0, 2, {". .", "N0 ."}),
      Ok("CtrlZEndsTheInputBeforeTheHeader", std::string("6\r\n\x1a") + "5\r\n", 6, 0, {}),
      Ok("NulIsABlank", std::string(1, '\0') + "2\r\n0\r\n", 2, 0, {}),
      Fails("WordInsteadOfNumber", "one\r\n", "EInOutError", "Invalid numeric input"),
      Fails("ByteOrderMark", std::string("\xEF\xBB\xBF") + "1\r\n3\r\n", "EInOutError",
            "Invalid numeric input"),
      Fails("NumberAboveRange", "2147483648\r\n", "EInOutError", "Invalid numeric input"),
      Fails("NumberBelowRange", "-2147483649\r\n", "EInOutError", "Invalid numeric input"),
      Fails("HexAbove32Bits", "$100000000\r\n", "EInOutError", "Invalid numeric input"),
      Fails("PrefixWithoutDigits", "1\r\n0x\r\n", "EInOutError", "Invalid numeric input"),
      Fails("SignAlone", "-\r\n", "EInOutError", "Invalid numeric input"),
      Fails("ByteFFInsideNumber", "1\xFF\r\n", "EInOutError", "Invalid numeric input"),
      Fails("SizeAboveBoard", "0\r\n102\r\n", "ERangeError",
            "Board size 102 exceeds the limit of 101"),
      Fails("SizeFarAboveBoard", "0\r\n2147483647\r\n", "ERangeError",
            "Board size 2147483647 exceeds the limit of 101"),
      Fails("OwnerNotADigit", header + "Nx . .\r\n", "EConvertError",
            "'x' is not a valid integer value"),
      // Of two bad owners in a row, after and before a run of empty cells, the first.
      Fails("FirstBadOwnerOfTheRow", "0\r\n6\r\n\r\n\r\nNa . . . . Nb\r\n", "EConvertError",
            "'a' is not a valid integer value"),
      Fails("FirstBadOwnerAfterARun", "0\r\n6\r\n\r\n\r\n. . . . Nq Vr\r\n", "EConvertError",
            "'q' is not a valid integer value"),
      Fails("InputEndsInsideTheBoard", header + "N1 . .\r\n. .", "EConvertError",
            "'\x1a' is not a valid integer value"),
      Fails("CtrlZInsideTheBoard", header + "N1 .\x1a. .\r\n", "EConvertError",
            "'\x1a' is not a valid integer value"),
      Fails("ShortRowRunsIntoTheNext", header + "N1 .\r\n. . .\r\n. . .\r\n", "EConvertError",
            "'.' is not a valid integer value"),
      Fails("DoubledBlankShiftsTheGrid", header + "N1  . .\r\n. . .\r\n. . .\r\n", "EConvertError",
            "'.' is not a valid integer value"),
      // Bare LF ends a row only after its last cell: a row one cell short still
      // runs into the next line.
      Fails("BareLfShortRow", "1\n2\n\n\nN1\n. .\n", "EConvertError",
            "'\x1a' is not a valid integer value"),
  };
}

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// Each case read in chunks of a size, into the module's buffer or, as the
// players read, into the turn state's own bit rows.
class ReadTurnTest : public ::testing::TestWithParam<std::tuple<ReadCase, std::size_t, bool>> {};

TEST_P(ReadTurnTest, ReadsOrFailsAsTheTurnInputSays) {
  const auto& [c, chunk, intoTurnState] = GetParam();
  MemoryIo io;
  io.input = c.input;
  io.chunk = chunk;
  UseMemoryIo(io);
  if (intoTurnState) UseTurnStateForInput();
  SkipBlanks();
  const std::optional<RunError> error = ReadTurnError();
  if (c.kind == nullptr) {
    ASSERT_FALSE(error) << error->Message();
    EXPECT_EQ(turnState.myId, c.myId);
    EXPECT_EQ(turnState.size, c.size);
    EXPECT_EQ(turnState.budget, kPointsPerTurn);
    EXPECT_EQ(BoardRows(), c.rows);
    // A number outside 0-9 owns no cell: every held cell is an opponent's.
    if (c.myId < 0 || c.myId > 9) {
      for (int y = 0; y < c.size; ++y) {
        EXPECT_EQ(turnState.own[y][0] | turnState.own[y][1] | turnState.frontier[y][0] |
                      turnState.frontier[y][1],
                  0u)
            << "row " << y;
      }
    }
    return;
  }
  ASSERT_TRUE(error) << "no error raised";
  EXPECT_STREQ(ErrorKindName(error->kind), c.kind);
  EXPECT_EQ(error->Message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTurnTest,
                         ::testing::Combine(::testing::ValuesIn(ReadCases()),
                                            ::testing::Values(1, 7, 1 << 20), ::testing::Bool()),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_Chunk" +
                                  std::to_string(std::get<1>(test.param)) +
                                  (std::get<2>(test.param) ? "_IntoTurnState" : "");
                         });

// A side-101 board of every kind of cell, rows ending in CR LF, LF or a blank
// and LF, as the text a host writes.
std::string LargeTurn() {
  std::string text = "2\r\n101\r\nround 3 of 9 game 1\r\nplayers 4 bases 1,1 - 5,5 9,9\r\n";
  std::uint32_t state = 12345;
  for (int y = 0; y < 101; ++y) {
    for (int x = 0; x < 101; ++x) {
      state = state * 1103515245u + 12345u;
      const unsigned pick = state >> 24;
      if (x > 0) text += ' ';
      if (pick % 3 == 0) {
        text += '.';
      } else {
        text += "NnVv"[pick % 4];
        text += static_cast<char>('0' + pick % 5);
      }
    }
    text += y % 3 == 0 ? "\r\n" : y % 3 == 1 ? " \n" : "\r\n";
  }
  return text;
}

// The players read a turn in pieces of the bit rows' size: a row cut by the
// end of a piece, or a piece that ends on a row's line end, reads the same.
TEST(ReadTurn, ATurnReadIntoTheTurnStateInPiecesIsTheTurnReadAtOnce) {
  const std::string turn = LargeTurn();
  MemoryIo io;
  io.input = turn;
  UseMemoryIo(io);
  SkipBlanks();
  ReadTurn();
  const TurnState whole = turnState;
  ASSERT_EQ(BoardRows().size(), 101u);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{97}, std::size_t{4096}, std::size_t{8063},
                            std::size_t{8064}, std::size_t{8065}, turn.size()}) {
    io.chunk = chunk;
    UseMemoryIo(io);
    UseTurnStateForInput();
    SkipBlanks();
    ASSERT_FALSE(ReadTurnError()) << chunk;
    EXPECT_EQ(std::memcmp(&turnState, &whole, sizeof whole), 0) << "pieces of " << chunk;
  }
}

// A host that keeps the pipe open must get its answer without closing it: the
// reader may not ask for a byte past the last row's line end.
TEST(ReadTurn, NeverReadsPastTheLastRowsLineEnd) {
  const std::vector<std::string> turns = {
      "1\r\n2\r\nr\r\np\r\nN1 .\r\n. .\r\n",
      "1\r\n2\r\nr\r\np\r\nN1 . \r\n. . \r\n",
      "1\n2\nr\np\nN1 .\n. .\n",
      "1\n2\nr\np\nN1 . \n. N0 \n",
      "1\r\n0\r\nr\r\np\r\n",
  };
  for (const std::string& turn : turns) {
    MemoryIo io;
    io.input = turn;
    io.chunk = 1;
    io.inputFailure = 5;  // any further read fails, and the failure would be raised
    for (bool intoTurnState : {false, true}) {
      UseMemoryIo(io);
      if (intoTurnState) UseTurnStateForInput();
      SkipBlanks();
      EXPECT_FALSE(ReadTurnError()) << turn;
    }
  }
}

TEST(ReadTurn, ReportsAFailingReadWithTheSystemCode) {
  MemoryIo io;
  io.input = "1\r\n3\r\n";
  io.inputFailure = 21;
  UseMemoryIo(io);
  const std::optional<RunError> error = ReadTurnError();
  ASSERT_TRUE(error) << "no error raised";
  EXPECT_EQ(error->kind, ErrorKind::kInOut);
  EXPECT_EQ(error->code, 21);
  EXPECT_EQ(error->Message(), "I/O error 21");
}

TEST(RunUntilError, AMessageLongerThanTheRecordIsCutAndARaiseLeavesOnlyItsOwnRun) {
  RunError outer;
  const bool outerRan = RunUntilError(
      [](void*) {
        RunError inner;
        const std::string_view piece = "0123456789";
        EXPECT_FALSE(RunUntilError(
            [](void* text) {
              const std::string_view& ten = *static_cast<const std::string_view*>(text);
              Raise(ErrorKind::kConvert, {ten, ten, ten, ten, ten, ten, ten, ten, ten, ten},
                    CodePlace::Here());
            },
            const_cast<std::string_view*>(&piece), &inner));
        EXPECT_EQ(inner.kind, ErrorKind::kConvert);
        EXPECT_EQ(inner.Message().size(), sizeof inner.message);
        EXPECT_EQ(inner.Message().substr(0, 12), "012345678901");
        RaiseInOutError(-7, CodePlace::Here());
      },
      nullptr, &outer);
  EXPECT_FALSE(outerRan);
  EXPECT_EQ(outer.code, -7);
  EXPECT_EQ(outer.Message(), "I/O error -7");
}

}  // namespace
}  // namespace morvak
