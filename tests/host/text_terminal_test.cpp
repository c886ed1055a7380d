// Names made safe for a terminal, and tables of any width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/text/terminal_text.h"
#include "host/verdict/statistics.h"
#include "tests/host/game_result_support.h"

namespace morvak::host {
namespace {

using morvak::testing::Game;

// A well-formed character that is refused becomes one '?', however many bytes it has: U+009B is
// two bytes and gives one. Malformed input gives one '?' a byte, so the three bytes of a surrogate
// give three.
TEST(HostTerminalText, KeepsPrintableUtf8AndNothingThatDrivesATerminal) {
  struct {
    // Some literals are split after a hex escape, since "\x9b31m" would take the digits 3 and 1
    // into the escape.
    std::string in, out;
  } cases[] = {
      {"morvak simple", "morvak simple"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},  // é and an emoji
      {"a\x1b[2Jb", "a?[2Jb"},
      {"a\x9b"
       "31m",
       "a?31m"},  // a raw C1 CSI byte
      {"a\xc2\x9b"
       "31m",
       "a?31m"},  // U+009B encoded
      {"a\xe2\x80\xae"
       "gpj.exe",
       "a?gpj.exe"},                         // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", "?x?"},  // isolates
      {"\xe2\x80\x8f", "?"},                 // right-to-left mark
      {"\xff\xfe", "??"},
      {"\xc0\xaf", "??"},       // overlong '/'
      {"\xed\xa0\x80", "???"},  // a surrogate
      {"\xe2\x82", "??"},       // cut short
      {"tab\tdel\x7f", "tab?del?"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in;
  // The limit is in bytes: five would split the third é, so the cut falls back to four.
  EXPECT_EQ(CutUtf8("\xc3\xa9\xc3\xa9\xc3\xa9", 5), "\xc3\xa9\xc3\xa9");
  // Here the limit is in columns and the ellipsis counts as one: four letters and it make five.
  EXPECT_EQ(Shorten("abcdefghij", 5), "abcd…");
  EXPECT_EQ(Shorten("\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9\xc3\xa9");
  EXPECT_EQ(Shorten("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9…");
  EXPECT_EQ(Columns("\xc3\xa9…"), 2u);
}

TEST(HostTerminalText, TablesHaveNoLengthLimit) {
  std::string huge(1100, 'p');
  std::string table = LayTable({{"program", "games"}, {huge, "12"}, {"x", "3"}}, {true, false});
  // The gap is two spaces and "12" is right-aligned under the five-letter "games": 2 + 3 = 5
  // spaces. For "x" it is 1099 + 2 + 4 = 1105.
  EXPECT_NE(table.find(huge + "     12\n"), std::string::npos);
  EXPECT_NE(table.find("\nx" + std::string(1105, ' ') + "3\n"), std::string::npos);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3);
  Totals totals = NewTotals({huge, "b"}, 2);
  AddGame(totals, Game(1, 1, {0, 1}, {1, 2}));
  std::string summary = SummaryText(totals);
  EXPECT_NE(summary.find(std::string(39, 'p') + "…"), std::string::npos);
  // One win in one game: the lower bound agrees with a 95% Wilson interval, 1 / (1 + 1.96²) =
  // 0.207.
  EXPECT_NE(summary.find("1.000   0.207-1.000"), std::string::npos) << summary;
}

}  // namespace
}  // namespace morvak::host
