// The built programs, run through pipes the way a game host runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "player_random/valuation.h"
#include "tests/run_program.h"
#include "tests/test_support.h"
#include "turn/move_rules.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;

// One program under test, with the two strings in which its answers differ from the other's.
// ExpectCase swaps these into the expected files, so that one set of files can serve both
// programs.
struct Program {
  const char* path;
  const char* module;     // its file name, as the report names it
  // Its CR LF belongs to the string, because output is compared to the exact byte and a bare LF
  // must not pass.
  const char* handshake;  // its handshake line
};

const Program kSimple = {PLAYER_SIMPLE, "player_simple", "morvak simple\r\n"};
const Program kRandom = {PLAYER_RANDOM, "player_random", "morvak random\r\n"};

// Binary mode keeps each CR LF as it was written. A file that can't be opened reads as an empty
// string rather than an error, and ExpectCase leans on that: a case with no NAME.err expects no
// report.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The search goes on after the inserted text, so a replacement that contains `from` is not matched
// again: "aa" with "a" to "ab" gives "abab". `from` must not be empty, since an empty string is
// found at every position and the loop would not end.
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
  // A directory is listed in no fixed order; sorting gives the tests the same order on every
  // machine.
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
  // For player_simple this puts the same text back. For player_random an expected "morvak
  // simple\r\n" becomes "morvak random\r\n", and an answer made of moves holds no such line and
  // stays as it is.
  out = Replace(out, kSimple.handshake, program.handshake);
  err = Replace(err, kSimple.module, program.module);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.output, out);
  // The .err files hold the code position already masked, so only the run's own text goes through
  // the mask.
  EXPECT_EQ(MaskCodePosition(run.errors), err);
  EXPECT_EQ(run.status, err.empty() ? 0 : 1);
}

// Both programs must give the same bytes here, so a case belongs in this folder only if its answer
// leaves nothing to chance: player_random may choose differently among tied cells from run to run.
class CommonCase : public ::testing::TestWithParam<std::string> {};

TEST_P(CommonCase, SimpleAnswersByteForByte) { ExpectCase(kSimple, "common", GetParam()); }
TEST_P(CommonCase, RandomAnswersByteForByte) { ExpectCase(kRandom, "common", GetParam()); }

// The file's stem becomes the end of the test's name. Googletest takes only letters, digits and
// underscores there, so a case file can't have a hyphen or a space in its name.
INSTANTIATE_TEST_SUITE_P(Cases, CommonCase, ::testing::ValuesIn(CaseNames("common")),
                         [](const auto& test) { return test.param; });

// The situations a real host can put a player in, each with the answer it must get.
struct HostCase {
  const char* name;
  RunOptions options;
  // The word HANDSHAKE stands for the handshake line of whichever program is run, since one row
  // serves both.
  std::string output;   // exact standard output
  std::string message;  // the report's message line, or empty for no report
};

// Player 1 on a board of side 2 with no cell of its own, so there is nothing to build on and the
// right answer is no output at all.
const std::string kSmallTurn = "1\r\n2\r\nround 1 of 200\r\nplayers 2\r\n. .\r\n. .\r\n";

std::vector<HostCase> HostCases() {
  auto withInput = [](std::string input) {
    RunOptions options;
    options.input = std::move(input);
    return options;
  };
  // The pipe stays open after the text, as a host may leave it. A player that waits for the end of
  // the input instead of stopping at the last row it needs runs into the ten seconds and fails as
  // timed out.
  auto keptOpen = [](std::string input) {
    RunOptions options;
    options.input = std::move(input);
    options.keepInputOpen = true;
    options.timeoutSeconds = 10;
    return options;
  };
  RunOptions closedInput;
  closedInput.inputMode = InputMode::kClosed;
  RunOptions directoryInput;
  directoryInput.inputMode = InputMode::kDirectory;
  // This and the next two output modes leave the input at its default, and the report is expected
  // to come from the failed write.
  RunOptions closedOutput;
  closedOutput.outputMode = OutputMode::kClosed;
  RunOptions fullOutput;
  fullOutput.outputMode = OutputMode::kDevFull;
  RunOptions readerGone;
  readerGone.outputMode = OutputMode::kReaderGone;
  // The counterpart of closedOutput: a turn without moves writes nothing, so the closed output is
  // not noticed and the run must end with status 0.
  RunOptions noMovesClosedOutput = withInput(kSmallTurn);
  noMovesClosedOutput.outputMode = OutputMode::kClosed;

  // The kept-open rows also fix how early an answer is due. Size 102, one over the limit, must be
  // refused before any row arrives, and a Ctrl-Z after blanks must bring the handshake although no
  // line end follows it.
  return {
      {"StandardInputClosed", closedInput, "", "I/O error 104."},
      {"StandardInputADirectory", directoryInput, "", "I/O error 21."},
      {"StandardOutputClosed", closedOutput, "", "I/O error 105."},
      {"StandardOutputClosedNothingPrinted", noMovesClosedOutput, "", ""},
      {"StandardOutputFull", fullOutput, "", "I/O error 28."},
      {"HostStoppedReading", readerGone, "", "I/O error 32."},
      {"KeptOpenCrLfRows", keptOpen(kSmallTurn), "", ""},
      {"KeptOpenTrailingBlankRows", keptOpen("1\r\n2\r\nr\r\np\r\n. . \n. . \n"), "", ""},
      {"KeptOpenBareLfRows", keptOpen("1\n2\nr\np\n. .\n. .\n"), "", ""},
      {"KeptOpenSizeTooLarge", keptOpen("1\r\n102\r\n"), "",
       "Board size 102 exceeds the limit of 101."},
      {"KeptOpenCtrlZHandshake", keptOpen(" \r\n\x1a"), "HANDSHAKE", ""},
  };
}

// Googletest finds these by argument type when it prints a parameter. Without them it would dump
// the bytes of the struct.
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const Program& p, std::ostream* out) { *out << p.module; }

class HostSituation : public ::testing::TestWithParam<std::tuple<HostCase, Program>> {};

TEST_P(HostSituation, EndsInTheDocumentedAnswer) {
  const auto& [c, program] = GetParam();
  RunResult run = RunProgram(program.path, c.options);
  ASSERT_FALSE(run.timedOut) << "the player kept the host waiting";
  // Writing to a pipe whose reader has gone raises SIGPIPE, which ends a process by default. A
  // signal of 0 shows that the player lived on to write its report.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.output, c.output == "HANDSHAKE" ? program.handshake : c.output);
  if (c.message.empty()) {
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
  } else {
    // rfind from position 0 can match only at the start, so this tests for a prefix. The size
    // message is the one row with a range error; the other messages are I/O errors.
    std::string kind = c.message.rfind("Board size", 0) == 0 ? "ERangeError" : "EInOutError";
    EXPECT_EQ(MaskCodePosition(run.errors), "Exception " + kind + " in module " + program.module +
                                                " at XXXXXXXX.\r\n" + c.message + "\r\n\r\n");
    EXPECT_EQ(run.status, 1);
  }
}

// Combine pairs each situation with each program: 11 rows and 2 programs make 22 tests, with names
// such as StandardInputClosed_player_simple.
INSTANTIATE_TEST_SUITE_P(Cases, HostSituation,
                         ::testing::Combine(::testing::ValuesIn(HostCases()),
                                            ::testing::Values(kSimple, kRandom)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  std::get<1>(test.param).module;
                         });

TEST(Report, SamePlaceSamePositionEveryRun) {
  RunOptions options;
  options.input = "1\r\nnot-a-number\r\n";
  RunResult first = RunProgram(kSimple.path, options);
  RunResult second = RunProgram(kSimple.path, options);
  EXPECT_EQ(first.status, 1);
  // Compared unmasked, so the code position itself has to repeat.
  EXPECT_EQ(first.errors, second.errors);
  // Masking must change the text. Otherwise the report would hold no position, and the comparison
  // above would prove nothing about it.
  EXPECT_NE(MaskCodePosition(first.errors), first.errors);
}

// Run byte for byte with player_simple alone. The same inputs serve player_random further down,
// where its moves are checked against the rules instead of a recorded answer.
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

// Replays player_random's move lines on the turn and checks each one: a well
// formed line, a cell the rules allow at that moment, the cost the rules say,
// and a best score among all allowed cells of a full scan; and that the turn
// ends only when the points are spent or nothing is allowed.
void CheckRandomMoves(const std::string& input, const std::string& output) {
  std::string ignored;
  // Fills the global turnState, which the scans and checks below read and ApplyMove changes, so
  // each call has to load its own turn first.
  LoadTurn(input, &ignored);
  if (turnState.size <= 0) {
    EXPECT_EQ(output, "");
    return;
  }
  // Scans the board afresh on each call, since each move changes what is allowed. It returns -1
  // when no cell is allowed, which works only while allowed cells score 0 or more.
  auto bestScore = [] {
    int best = -1;
    for (int y = 0; y < turnState.size; ++y) {
      for (int x = 0; x < turnState.size; ++x) {
        if (CanTarget(x, y)) best = std::max(best, random_player::CellValue(x, y));
      }
    }
    return best;
  };
  // Takes "0 12 3" but not "01 2 1", a sign, a second blank or a cost outside 1 to 3. It is static
  // so that the pattern is compiled once.
  static const std::regex line("(0|[1-9][0-9]*) (0|[1-9][0-9]*) ([123])");
  int count = 0;
  for (std::size_t at = 0; at < output.size(); ++count) {
    std::size_t lineEnd = output.find("\r\n", at);
    // A failed ASSERT leaves only this function; the calling test goes on with its next run.
    ASSERT_NE(lineEnd, std::string::npos) << "unfinished line\n" << output;
    std::smatch match;
    std::string text = output.substr(at, lineEnd - at);
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    at = lineEnd + 2;
    int x = std::stoi(match[1]), y = std::stoi(match[2]), amount = std::stoi(match[3]);
    // Bounds come first, so that the rule functions are not asked about a cell off the board.
    ASSERT_TRUE(InBounds(x, y)) << output;
    ASSERT_TRUE(CanTarget(x, y)) << output;
    EXPECT_EQ(amount, CaptureCost(x, y)) << output;
    EXPECT_EQ(random_player::CellValue(x, y), bestScore()) << text << "\n" << output;
    // Comes last, because the cost, the permission and the best score above are those of the board
    // before the move.
    ApplyMove(x, y);
  }
  // A move costs at least 1 point, so there can't be more moves than points.
  EXPECT_LE(count, kTurnBudget);
  EXPECT_TRUE(turnState.budget == 0 || bestScore() < 0) << "stopped with moves left\n" << output;
}

TEST_P(ExampleTurn, EveryRandomMoveIsABestAllowedCell) {
  RunOptions options;
  options.input = ExampleInput(GetParam());
  // One run shows only one of the possible choices among ties; five runs try more of them.
  for (int run = 0; run < 5; ++run) {
    RunResult result = RunProgram(kRandom.path, options);
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.errors, "");
    // The handshake line is no move line and would fail the replay.
    if (result.output == kRandom.handshake) continue;
    CheckRandomMoves(options.input, result.output);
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
    CheckRandomMoves(options.input, result.output);
  }
}

TEST(RandomPlayer, RunsDifferFromRunToRun) {
  // Twelve tied cells around a lone own cell in the middle of an open board.
  RunOptions options;
  options.input = TurnText(0, {". . . . .", ". . . . .", ". . N0 . .", ". . . . .", ". . . . ."});
  std::set<std::string> answers;
  // The set keeps distinct answers only. If just the first move were an even choice among the four
  // neighbours, twelve equal answers would turn up about once in four million tries (4 to the
  // power 11).
  for (int run = 0; run < 12; ++run) answers.insert(RunProgram(kRandom.path, options).output);
  EXPECT_GT(answers.size(), 1u);
}

}  // namespace
}  // namespace morvak::testing
