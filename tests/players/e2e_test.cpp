// The built programs, run through pipes the way a game host runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "player_simple/simple_planner.h"
#include "tests/move_checker.h"
#include "tests/run_program.h"
#include "tests/test_support.h"
#include "turn/move_rules.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;

struct Program {
  const char* path;
  const char* module;     // its file name, as the report names it
  const char* handshake;  // its handshake line
  Player player;          // whose rules its answers are checked by
};

#if defined(_WIN32)
#define MODULE_SUFFIX ".exe"
#else
#define MODULE_SUFFIX ""
#endif
const Program kSimple = {PLAYER_SIMPLE, "player_simple" MODULE_SUFFIX, "morvak simple\r\n",
                         Player::kSimple};
const Program kRandom = {PLAYER_RANDOM, "player_random" MODULE_SUFFIX, "morvak random\r\n",
                         Player::kRandom};

// The module the expected files of cases/ name: player_simple on Linux.
constexpr const char* kCaseModule = "player_simple";

#if defined(_WIN32)
// The system error codes of the situations that have them.
const std::string kPipeClosedError = "I/O error 232.";  // ERROR_NO_DATA
// The report reaches the console in code page 437 from the ANSI code page
// 1252 (wine's under the locale the tests fix): the one byte above 0x7F a
// test puts in a report, 0xFF "ÿ", is 0x98 there.
const std::string kByteFFInReport = "\x98";
#else
const std::string kPipeClosedError = "I/O error 32.";  // EPIPE
const std::string kByteFFInReport = "\xff";
#endif

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The names of the NAME.in files in a folder of cases.
std::vector<std::string> CaseNames(const char* folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(CASES_DIR) / folder)) {
    if (entry.path().extension() == ".in") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a NAME.in case and compares with NAME.out and NAME.err byte for byte;
// the report fails the run with status 1, and there is no report otherwise.
// Expected files are written for player_simple; other programs' names are put
// in their place.
void ExpectCase(const Program& program, const char* folder, const std::string& name) {
  fs::path base = fs::path(CASES_DIR) / folder / name;
  RunOptions options;
  options.input = ReadFile(base.string() + ".in");
  RunResult run = RunProgram(program.path, options);
  std::string out = ReadFile(base.string() + ".out");
  std::string err = ReadFile(base.string() + ".err");
  out = Replace(out, kSimple.handshake, program.handshake);
  err = Replace(err, kCaseModule, program.module);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.output, out);
  EXPECT_EQ(MaskCodePosition(run.errors), err);
  EXPECT_EQ(run.status, err.empty() ? 0 : 1);
}

// What is wrong with `program`'s answer `output` to the turn `input`, or "".
std::string CheckAnswer(const Program& program, const std::string& input,
                        const std::string& output) {
  RuleBoard before;
  if (ReadBoard(input, &before) != TurnRead::kBoard) return "the checker reads no board";
  return CheckMoves(before, output, program.player);
}

class CommonCase : public ::testing::TestWithParam<std::string> {};

TEST_P(CommonCase, SimpleAnswersByteForByte) { ExpectCase(kSimple, "common", GetParam()); }
TEST_P(CommonCase, RandomAnswersByteForByte) { ExpectCase(kRandom, "common", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, CommonCase, ::testing::ValuesIn(CaseNames("common")),
                         [](const auto& test) { return test.param; });

// What a player must answer.
enum class Answer {
  kNothing,    // no output and status 0, or the report alone and status 1
  kHandshake,  // its handshake line
  kMoves,      // at least one move, every one checked against the rules
};

// The situations a host can put a player in, each with the answer it must get.
struct HostCase {
  const char* name;
  RunOptions options;
  Answer answer;
  std::string report;  // the report's kind and message lines, or "" for none
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const Program& p, std::ostream* out) { *out << p.module; }

std::string Report(const std::string& kind, const std::string& message) {
  return "Exception " + kind + " in module MODULE at XXXXXXXX.\r\n" + message + "\r\n\r\n";
}

// A turn for player 1 with a row of its cells across a board of side `size`.
std::string OpenBoard(int size) {
  return TurnText(
      1, BoardOf(size, [&](int x, int y) {
        return y == size / 2 ? "N1" : (x + y) % 7 == 0 ? "V0" : (x * y) % 5 == 1 ? "n2" : ".";
      }));
}

std::vector<HostCase> HostCases() {
  auto input = [](std::string text, bool keepOpen = false) {
    RunOptions options;
    options.input = std::move(text);
    options.keepInputOpen = keepOpen;
    return options;
  };
  auto inputMode = [](InputMode mode) {
    RunOptions options;
    options.inputMode = mode;
    return options;
  };
  auto outputMode = [](OutputMode mode, std::string text = "") {
    RunOptions options;
    options.outputMode = mode;
    options.input = std::move(text);
    return options;
  };
  const std::string small = "1\r\n2\r\nround 1 of 200\r\nplayers 2\r\nN1 .\r\n. .\r\n";
  const std::string header = "1\r\n3\r\nround 1 of 200\r\nplayers 2\r\n";
  const std::string badNumber = Report("EInOutError", "Invalid numeric input.");
  const std::string eofOwner = Report("EConvertError", "'\x1a' is not a valid integer value.");

  std::vector<HostCase> cases = {
      {"StandardInputClosed", inputMode(InputMode::kClosed), Answer::kNothing,
       Report("EInOutError", "I/O error 104.")},
      {"StandardOutputClosed", outputMode(OutputMode::kClosed), Answer::kNothing,
       Report("EInOutError", "I/O error 105.")},
      {"StandardOutputClosedNoMoves", outputMode(OutputMode::kClosed, "1\r\n1\r\n\r\n\r\n.\r\n"),
       Answer::kNothing, ""},
      {"HostStoppedReading", outputMode(OutputMode::kReaderGone, small), Answer::kNothing,
       Report("EInOutError", kPipeClosedError)},
      {"KeptOpenCrLfRows", input(small, true), Answer::kMoves, ""},
      {"KeptOpenTrailingBlankRows", input("1\r\n2\r\nr\r\np\r\nN1 . \n. . \n", true),
       Answer::kMoves, ""},
      {"KeptOpenBareLfRows", input("1\n2\nr\np\nN1 .\n. .\n", true), Answer::kMoves, ""},
      {"KeptOpenSizeTooLarge", input("1\r\n102\r\n", true), Answer::kNothing,
       Report("ERangeError", "Board size 102 exceeds the limit of 101.")},
      {"KeptOpenBadNumber", input("1\r\nzz\r\n", true), Answer::kNothing, badNumber},
      {"KeptOpenCtrlZHandshake", input(" \r\n\x1a", true), Answer::kHandshake, ""},
      {"KeptOpenCtrlZInTheBoard", input(header + "N1 . .\r\n.\x1a", true), Answer::kNothing,
       eofOwner},
      {"StopsInTheMiddleOfARow", input(header + "N1 . .\r\n. N"), Answer::kNothing, eofOwner},
      {"TenMegabytesOfBlanksFirst", input(std::string(10 << 20, ' ') + small), Answer::kMoves, ""},
      {"OneMegabyteHeaderLine", input("1 " + std::string(1 << 20, 'x') + "\r\n" + small.substr(3)),
       Answer::kMoves, ""},
      {"FullBoardOf101", input(OpenBoard(101)), Answer::kMoves, ""},
      {"SizeOf102", input("1\r\n102\r\n"), Answer::kNothing,
       Report("ERangeError", "Board size 102 exceeds the limit of 101.")},
      {"SizeOfMaxInt", input("1\r\n2147483647\r\n"), Answer::kNothing,
       Report("ERangeError", "Board size 2147483647 exceeds the limit of 101.")},
      {"NulInsideANumber",
       input(std::string("1\r\n2\0"
                         "5\r\nr\r\np\r\nN1 .\r\n. .\r\n",
                         23)),
       Answer::kMoves, ""},
      {"ByteFFInsideANumber", input("1\r\n2\xff\r\n"), Answer::kNothing, badNumber},
      {"ByteFFAsAnOwner", input(header + "N\xff . .\r\n"), Answer::kNothing,
       Report("EConvertError", "'" + kByteFFInReport + "' is not a valid integer value.")},
      {"NulAsAnOwner", input(header + std::string("N1 N\0 .\r\n", 9)), Answer::kNothing,
       Report("EConvertError", std::string("'\0' is not a valid integer value.", 33))},
  };
#if !defined(_WIN32)
  // Standard handles Windows has no counterpart of.
  cases.push_back({"StandardInputADirectory", inputMode(InputMode::kDirectory), Answer::kNothing,
                   Report("EInOutError", "I/O error 21.")});
  cases.push_back({"StandardOutputFull", outputMode(OutputMode::kDevFull), Answer::kNothing,
                   Report("EInOutError", "I/O error 28.")});
  cases.push_back({"StandardOutputFullMoves", outputMode(OutputMode::kDevFull, small),
                   Answer::kNothing, Report("EInOutError", "I/O error 28.")});
#endif
  return cases;
}

class HostSituation : public ::testing::TestWithParam<std::tuple<HostCase, Program>> {};

TEST_P(HostSituation, EndsInTheDocumentedAnswer) {
  const auto& [c, program] = GetParam();
  RunResult run = RunProgram(program.path, c.options);
  ASSERT_FALSE(run.timedOut) << "the player kept the host waiting";
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(MaskCodePosition(run.errors), Replace(c.report, "MODULE", program.module));
  EXPECT_EQ(run.status, c.report.empty() ? 0 : 1);
  switch (c.answer) {
    case Answer::kNothing:
      EXPECT_EQ(run.output, "");
      break;
    case Answer::kHandshake:
      EXPECT_EQ(run.output, program.handshake);
      break;
    case Answer::kMoves:
      EXPECT_NE(run.output, "");
      EXPECT_EQ(CheckAnswer(program, c.options.input, run.output), "") << run.output;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSituation,
                         ::testing::Combine(::testing::ValuesIn(HostCases()),
                                            ::testing::Values(kSimple, kRandom)),
                         [](const auto& test) {
                           const std::string module = std::get<1>(test.param).module;
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  module.substr(0, module.find('.'));
                         });

TEST(Report, SamePlaceSamePositionEveryRun) {
  RunOptions options;
  options.input = "1\r\nnot-a-number\r\n";
  RunResult first = RunProgram(kSimple.path, options);
  RunResult second = RunProgram(kSimple.path, options);
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.errors, second.errors);
  EXPECT_NE(MaskCodePosition(first.errors), first.errors);
}

class SimpleCase : public ::testing::TestWithParam<std::string> {};

TEST_P(SimpleCase, MovesByteForByte) { ExpectCase(kSimple, "simple", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, SimpleCase, ::testing::ValuesIn(CaseNames("simple")),
                         [](const auto& test) { return test.param; });

// The sample turns of examples/, with player_simple's answers in cases/examples.
std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ExampleInput(const std::string& name) {
  return ReadFile(fs::path(EXAMPLES_DIR) / (name + ".txt"));
}

class ExampleTurn : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleTurn, SimpleAnswersAsRecordedAndAlwaysTheSame) {
  RunOptions options;
  options.input = ExampleInput(GetParam());
  RunResult first = RunProgram(kSimple.path, options);
  RunResult second = RunProgram(kSimple.path, options);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.errors, "");
  EXPECT_EQ(first.output, ReadFile(fs::path(CASES_DIR) / "examples" / (GetParam() + ".out")));
  EXPECT_EQ(second.output, first.output);
}

TEST_P(ExampleTurn, EveryRandomMoveIsABestAllowedCell) {
  RunOptions options;
  options.input = ExampleInput(GetParam());
  for (int run = 0; run < 5; ++run) {
    RunResult result = RunProgram(kRandom.path, options);
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.errors, "");
    if (result.output == kRandom.handshake) continue;
    EXPECT_EQ(CheckAnswer(kRandom, options.input, result.output), "") << result.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTurn, ::testing::ValuesIn(ExampleNames()),
                         [](const auto& test) { return test.param; });

TEST(RandomPlayer, EveryMoveIsABestAllowedCellOnEveryCase) {
  for (const std::string& name : CaseNames("simple")) {
    RunOptions options;
    options.input = ReadFile(fs::path(CASES_DIR) / "simple" / (name + ".in"));
    RunResult result = RunProgram(kRandom.path, options);
    ASSERT_EQ(result.status, 0) << name;
    EXPECT_EQ(CheckAnswer(kRandom, options.input, result.output), "") << name;
  }
}

TEST(RandomPlayer, RunsDifferFromRunToRun) {
  // A lone own cell in the middle of an open board: four tied cells around it,
  // and ties again after every move.
  RunOptions options;
  options.input = TurnText(0, {". . . . .", ". . . . .", ". . N0 . .", ". . . . .", ". . . . ."});
  std::set<std::string> answers;
  for (int run = 0; run < 12; ++run) answers.insert(RunProgram(kRandom.path, options).output);
  EXPECT_GT(answers.size(), 1u);
}

}  // namespace
}  // namespace morvak::testing
