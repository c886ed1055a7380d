// The line a game's end prints.
#include <gtest/gtest.h>

#include <utility>

#include "host/records/game_line.h"
#include "host/verdict/results.h"

namespace morvak::host {
namespace {

// A game's line: the result as two seats' points or more seats' ranks, the
// seats that went out with why, else the cells, and the files kept.
TEST(HostGameLine, SaysTheResultHowItEndedAndItsFiles) {
  const auto seat = [](const char* label, int rank, const char* end, const char* status,
                       int cells) {
    SeatResult result;
    result.label = label;
    result.rank = rank;
    result.end = end;
    result.status = status;
    result.cells = cells;
    return result;
  };
  GameResult won;
  won.game = 17;
  won.seats = {seat("A", 1, "in", "in", 30),
               seat("B\x1b[2J", 2, "out", "out in round 4: base taken", 9)};
  won.replayFile = "r-g0017.json";
  won.pageFile = "p-g0017.html";
  GameResult drawn;
  drawn.game = 2;
  drawn.seats = {seat("A", 1, "in", "in", 20), seat("B", 1, "in", "in", 20)};
  GameResult three;
  three.game = 3;
  three.seats = {seat("A", 3, "absent", "no handshake", 0), seat("B", 1, "in", "in", 5),
                 seat("C", 2, "in", "in", 4)};
  GameResult lost = won;
  std::swap(lost.seats[0], lost.seats[1]);
  lost.replayFile = lost.pageFile = "";
  EXPECT_EQ(GameLine(won),
            "Finished game 17 (A vs B?[2J): 1-0 {B?[2J out in round 4: base taken}; replay "
            "r-g0017.json; page p-g0017.html\n");
  EXPECT_EQ(GameLine(lost),
            "Finished game 17 (B?[2J vs A): 0-1 {B?[2J out in round 4: base taken}\n");
  EXPECT_EQ(GameLine(drawn),
            "Finished game 2 (A vs B): 1/2-1/2 {all in to the end, cells 20-20}\n");
  EXPECT_EQ(GameLine(three), "Finished game 3 (A vs B vs C): ranks 3-1-2 {A no handshake}\n");
}

}  // namespace
}  // namespace morvak::host
