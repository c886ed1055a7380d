// A tournament's record files, numbered by game.
#include <gtest/gtest.h>

#include "host/tournament/tournament.h"

namespace morvak::host {
namespace {

TEST(HostTournament, FilesAreNumbered) {
  EXPECT_EQ(GameFile("out/replay.json", 0, 1), "out/replay.json");
  EXPECT_EQ(GameFile("out/replay.json", 0, 5), "out/replay-g0001.json");
  EXPECT_EQ(GameFile("out.d/replay", 11, 20), "out.d/replay-g0012");
}

}  // namespace
}  // namespace morvak::host
