// The progress a tournament shows, through a pipe and on a terminal.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_test_support.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Through a pipe a tournament tells how far it is as plain lines, five a
// second here; --quiet keeps them off.
TEST(HostProgress, ThroughAPipeAPlainLineEverySoOften) {
  RunResult run = Host({"--games", "80", "--jobs", "1", "--seed", "3", "--size", "11", "--progress",
                        "0.2", PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors.find('\r'), std::string::npos);
  // Each line: "games N of 80 · TIME · R games/s[ · ETA T to 80 games] · morvak simple W w L l D
  // d[ · Elo E [L, H]]".
  const auto lines = [](const std::string& errors) {
    std::vector<std::string> found;
    std::istringstream stream(errors);
    for (std::string text; std::getline(stream, text);) {
      if (text.rfind("games ", 0) == 0 && text.size() > 6 && std::isdigit(text[6])) {
        found.push_back(text);
      }
    }
    return found;
  };
  long before = 0;
  for (const std::string& text : lines(run.errors)) {
    long games = 0, wins = -1, draws = -1, losses = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "games %ld of 80 ·", &games), 1) << text;
    const std::size_t label = text.find(" · morvak simple ");
    ASSERT_NE(label, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + label + std::strlen(" · morvak simple "),
                          "W %ld L %ld D %ld", &wins, &losses, &draws),
              3)
        << text;
    EXPECT_NE(text.find(" games/s"), std::string::npos) << text;
    EXPECT_LT(text.find(" games/s"), label) << text;
    if (const std::size_t eta = text.find(" · ETA "); eta != std::string::npos) {
      EXPECT_NE(text.find(" to 80 games · ", eta), std::string::npos) << text;
    }
    if (const std::size_t elo = text.find(" · Elo "); elo != std::string::npos) {
      const char sign = text[elo + std::strlen(" · Elo ")];
      EXPECT_TRUE(sign == '+' || sign == '-') << text;
      EXPECT_EQ(text.back(), ']') << text;
    }
    EXPECT_GT(games, before) << text;
    EXPECT_EQ(wins + draws + losses, games) << text;
    before = games;
  }
  // The run takes seconds here; a far faster machine would print fewer lines.
  EXPECT_GE(lines(run.errors).size(), 1u) << run.errors;

  RunResult quiet = Host({"--games", "80", "--jobs", "1", "--seed", "3", "--size", "11",
                          "--progress", "0.2", "--quiet", PLAYER_SIMPLE, PLAYER_RANDOM});
  ASSERT_EQ(quiet.status, 0) << quiet.errors;
  EXPECT_TRUE(lines(quiet.errors).empty()) << quiet.errors;
}

// On a terminal the line is rewritten in place, with the time left, the score,
// the Elo and, under --sprt, the LLR between its bounds; it is cleared before
// the summary, whose count it could contradict.
TEST(HostProgress, OnATerminalInPlaceWithTheScoreEloAndLlrClearedBeforeTheSummary) {
  const auto [shown, status] =
      HostOnATerminal({"--games", "200", "--jobs", "2", "--seed", "5", "--size", "11", "--sprt",
                       "elo0=0", "elo1=50", PLAYER_SIMPLE, PLAYER_RANDOM});
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("\rLLR "), std::string::npos) << shown;
  for (const char* part : {" (-2.94, 2.94) · games ", " of 200 · ", " games/s · ETA ",
                           " · morvak simple W ", " · Elo "}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in\n" << shown;
  }
  // The summary's first line comes right after the line's clearing, and no
  // progress text follows.
  const std::size_t summary = shown.find(" games in ");
  ASSERT_NE(summary, std::string::npos) << shown;
  std::size_t start = summary;  // where its count of games starts
  while (start > 0 && std::isdigit(static_cast<unsigned char>(shown[start - 1]))) --start;
  const std::size_t lastLine = shown.rfind("\rLLR ");
  ASSERT_LT(lastLine, summary) << shown;
  const std::string tail = shown.substr(lastLine, start - lastLine);
  EXPECT_TRUE(tail.ends_with("\r\033[K")) << tail;
  EXPECT_EQ(tail.find('\n'), std::string::npos) << tail;
}

}  // namespace
}  // namespace morvak::testing
