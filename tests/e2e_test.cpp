// The built programs, run through pipes the way a game host runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;

struct Program {
  const char* path;
  const char* module;     // its file name, as the report names it
  const char* handshake;  // its handshake line
};

const Program kSimple = {PLAYER_SIMPLE, "player_simple", "morvak simple\r\n"};
const Program kRandom = {PLAYER_RANDOM, "player_random", "morvak random\r\n"};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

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
  err = Replace(err, kSimple.module, program.module);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.output, out);
  EXPECT_EQ(MaskCodePosition(run.errors), err);
  EXPECT_EQ(run.status, err.empty() ? 0 : 1);
}

class CommonCase : public ::testing::TestWithParam<std::string> {};

TEST_P(CommonCase, SimpleAnswersByteForByte) { ExpectCase(kSimple, "common", GetParam()); }
TEST_P(CommonCase, RandomAnswersByteForByte) { ExpectCase(kRandom, "common", GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, CommonCase, ::testing::ValuesIn(CaseNames("common")),
                         [](const auto& test) { return test.param; });

// The situations a real host can put a player in, each with the answer it must get.
struct HostCase {
  const char* name;
  RunOptions options;
  std::string output;   // exact standard output
  std::string message;  // the report's message line, or empty for no report
};

const std::string kSmallTurn = "1\r\n2\r\nround 1 of 200\r\nplayers 2\r\n. .\r\n. .\r\n";

std::vector<HostCase> HostCases() {
  auto withInput = [](std::string input) {
    RunOptions options;
    options.input = std::move(input);
    return options;
  };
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
  RunOptions closedOutput;
  closedOutput.outputMode = OutputMode::kClosed;
  RunOptions fullOutput;
  fullOutput.outputMode = OutputMode::kDevFull;
  RunOptions readerGone;
  readerGone.outputMode = OutputMode::kReaderGone;
  RunOptions noMovesClosedOutput = withInput(kSmallTurn);
  noMovesClosedOutput.outputMode = OutputMode::kClosed;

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

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const Program& p, std::ostream* out) { *out << p.module; }

class HostSituation : public ::testing::TestWithParam<std::tuple<HostCase, Program>> {};

TEST_P(HostSituation, EndsInTheDocumentedAnswer) {
  const auto& [c, program] = GetParam();
  RunResult run = RunProgram(program.path, c.options);
  ASSERT_FALSE(run.timedOut) << "the player kept the host waiting";
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.output, c.output == "HANDSHAKE" ? program.handshake : c.output);
  if (c.message.empty()) {
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
  } else {
    std::string kind = c.message.rfind("Board size", 0) == 0 ? "ERangeError" : "EInOutError";
    EXPECT_EQ(MaskCodePosition(run.errors), "Exception " + kind + " in module " + program.module +
                                                " at XXXXXXXX.\r\n" + c.message + "\r\n\r\n");
    EXPECT_EQ(run.status, 1);
  }
}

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
  EXPECT_EQ(first.errors, second.errors);
  EXPECT_NE(MaskCodePosition(first.errors), first.errors);
}

}  // namespace
}  // namespace morvak::testing
