// The progress line's text for given states and widths: what it counts to,
// the LLR first under an SPRT, the first program's W, L and D labelled.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/records/progress.h"
#include "host/text/terminal_text.h"
#include "host/verdict/sprt.h"

namespace morvak::host {
namespace {

// Two programs after `done` games, the first with these wins, losses, draws.
Totals TwoPrograms(long done, long wins, long losses, long draws, const std::string& label = "a") {
  Totals totals = NewTotals({label, "b"}, 2);
  totals.games = done;
  totals.programs[0].games = totals.programs[1].games = done;
  totals.programs[0].wins = totals.programs[1].losses = wins;
  totals.programs[0].losses = totals.programs[1].wins = losses;
  totals.programs[0].draws = totals.programs[1].draws = draws;
  return totals;
}

TEST(HostProgressLine, WithoutAnSprtCountsToTheGamesAndLabelsWinsLossesDraws) {
  // 100 games in 10 s: 10 a second, 1,900 left in 190 s.
  const Totals totals = TwoPrograms(100, 40, 50, 10);
  EXPECT_EQ(ProgressText(totals, 2000, 0, 10, nullptr),
            "games 100 of 2000 · 10 s · 10.0 games/s · ETA 3 min 10 s to 2000 games · "
            "a W 40 L 50 D 10");
  // Games held from a results file took no time: the speed is of those played.
  EXPECT_EQ(ProgressText(totals, 2000, 50, 10, nullptr),
            "games 100 of 2000 · 10 s · 5.00 games/s · ETA 6 min 20 s to 2000 games · "
            "a W 40 L 50 D 10");
  // A name is made harmless and kept short.
  const std::string hostile = "\033[2J" + std::string(80, 'x');
  const std::string line =
      ProgressText(TwoPrograms(100, 40, 50, 10, hostile), 2000, 0, 10, nullptr);
  EXPECT_EQ(line.find('\033'), std::string::npos) << line;
  EXPECT_NE(line.find("?[2J" + std::string(27, 'x') + "… W 40"), std::string::npos) << line;
}

TEST(HostProgressLine, UnderAnSprtTheLlrComesFirstAndTheEtaIsToItsLikelyStop) {
  SprtSettings settings;
  settings.on = true;
  settings.elo0 = 0;
  settings.elo1 = 50;
  Sprt sprt(settings);
  // 10 pairs of 1.5 points each: the LLR climbs towards H1.
  for (int set = 1; set <= 10; ++set) sprt.AddPair(set, 3);
  ASSERT_GT(sprt.Llr(), 0);
  ASSERT_FALSE(sprt.Decided());
  Totals totals = TwoPrograms(20, 10, 0, 10);
  totals.wholeSets = 10;
  char head[64];
  std::snprintf(head, sizeof head, "LLR %.2f (-2.94, 2.94) · games 20 of 2000", sprt.Llr());

  // 20 games in 20 s; at the same drift a pair the LLR meets 2.944 after
  // `pairs` pairs, two games each, a game a second.
  const std::string line = ProgressText(totals, 2000, 0, 20, &sprt);
  EXPECT_TRUE(line.starts_with(head)) << line;
  const double drift = sprt.Llr() / 10;
  const long pairs =
      10 + static_cast<long>(std::ceil((std::log(0.95 / 0.05) - sprt.Llr()) / drift));
  const long seconds = 2 * pairs - 20;
  // "ETA ~[M min ]S s to ...", read without std::regex, which GCC 12's
  // sanitized build warns about.
  const std::string tail = " s to the SPRT's H1 at its drift so far · a W 10 L 0 D 10";
  const std::size_t at = line.find("ETA ~");
  ASSERT_NE(at, std::string::npos) << line;
  ASSERT_TRUE(line.ends_with(tail)) << line;
  const std::string value = line.substr(at + 5, line.size() - tail.size() - at - 5);
  const std::size_t minutes = value.find(" min ");
  const long eta = minutes == std::string::npos ? std::stol(value)
                                                : 60 * std::stol(value.substr(0, minutes)) +
                                                      std::stol(value.substr(minutes + 5));
  EXPECT_EQ(eta, seconds) << line;

  // Where the games run out first, the ETA is to them.
  EXPECT_NE(ProgressText(totals, 24, 0, 20, &sprt).find("ETA 4 s to 24 games"), std::string::npos);

  // Cut to the terminal: the LLR and its bounds stay, whatever the width.
  for (std::size_t width : {30u, 44u, 60u, 90u}) {
    const std::string cut = ProgressText(totals, 2000, 0, 20, &sprt, width);
    EXPECT_LE(Columns(cut), width) << cut;
    EXPECT_TRUE(cut.starts_with(std::string(head).substr(0, 22))) << cut;
    EXPECT_TRUE(cut == line || cut.ends_with("…")) << cut;
  }
}

}  // namespace
}  // namespace morvak::host
