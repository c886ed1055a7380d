// A PROGRAM string split into words as a shell would, with no expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/process/command_words.h"

namespace morvak::host {
namespace {

TEST(HostSplitWords, LikeAShellWithoutExpansion) {
  // Adjoining quoted pieces make one word, so 'it''s' gives its. An empty pair of quotes still
  // counts as a word, and $, backquotes and ; stay ordinary characters.
  struct {
    std::string command;
    std::vector<std::string> words;
  } cases[] = {
      {"./bot", {"./bot"}},
      {"  ./bot   a  b ", {"./bot", "a", "b"}},
      {"./bot 'a b' \"c d\"", {"./bot", "a b", "c d"}},
      {"./bot 'it''s' \"q\\\"x\" \\$HOME", {"./bot", "its", "q\"x", "$HOME"}},
      {"./bot $HOME `id` ;rm", {"./bot", "$HOME", "`id`", ";rm"}},
      {"./bot a\\ b", {"./bot", "a b"}},
      {"./bot ''", {"./bot", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_TRUE(SplitWords(c.command, &words, &error)) << c.command;
    EXPECT_EQ(words, c.words) << c.command;
  }
  // Unclosed quotes, a backslash with nothing after it, and a command without a single word must
  // each fail and set the error. The blank strings differ from '' above, which does give a word.
  for (const char* bad : {"./bot 'a", "./bot \"a", "./bot a\\", "", "   "}) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(SplitWords(bad, &words, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace morvak::host
