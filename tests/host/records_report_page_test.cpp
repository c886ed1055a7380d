// The report page's data in-process: bounded however many games, which names
// of a results stream become links and what they lead to, how the page says a
// run ended, and the names a stream gives the files written of its games.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/records/results_stream.h"
#include "host/records/tournament_page.h"
#include "host/verdict/statistics.h"
#include "tests/host/game_result_support.h"

namespace morvak::host {
namespace {

namespace fs = std::filesystem;
using morvak::testing::Game;

GameResult TwoSeatGame(int number, int firstRank) {
  GameResult game;
  game.game = number;
  game.set = (number + 1) / 2;
  for (int seat = 0; seat < 2; ++seat) {
    SeatResult entry;
    entry.seat = seat;
    entry.program = (seat + number + 1) % 2;
    entry.rank = seat == 0 ? firstRank : 3 - firstRank;
    game.seats.push_back(entry);
  }
  return game;
}

// The data a report page embeds, read back from the page.
nlohmann::json PageData(const std::string& page) {
  const std::string head = "const data = ";
  const std::size_t at = page.find(head) + head.size();
  return nlohmann::json::parse(page.substr(at, page.find(";\n", at) - at));
}

TEST(HostReportPage, HoldsBoundedDataAndOnlyPlainLinks) {
  // Many games of two programs, every one with a replay; one of them named by
  // a stream from elsewhere as a script.
  TournamentPageRecorder recorder(2, std::nullopt);
  Totals totals = NewTotals({"a", "b"}, 2);
  const int games = 5000;
  for (int number = 1; number <= games; ++number) {
    GameResult game = Game(number, (number + 1) / 2, {(number + 1) % 2, number % 2},
                           number % 3 == 0 ? std::vector<int>{2, 1} : std::vector<int>{1, 2});
    game.seats[0].slowestTurn = 0.001 * (number % 997);
    game.replayFile =
        number == 7 ? "javascript:alert(1)" : "out/r-g" + std::to_string(number) + ".json";
    recorder.Add(game, AddGame(totals, game));
  }
  const nlohmann::json data =
      PageData(recorder.Page(totals, {"t", {}, "", games, false}, "out/report.html"));
  // The series thinned, never over its bound, and ending at the last game.
  EXPECT_LE(data["series"].size(), 401u);
  EXPECT_GE(data["series"].size(), 200u);
  EXPECT_EQ(data["series"].back()[0].get<long>(), games);
  // Its last point is the program's score over the games so far.
  const double last = data["series"].back()[1][0].get<double>();
  EXPECT_NEAR(last, std::stod(data["programs"][0]["score"].get<std::string>()), 0.01);
  // The ten slowest turns, slowest first: 996 ms, seen in five games.
  ASSERT_EQ(data["slowest"].size(), 10u);
  EXPECT_EQ(data["slowest"][0]["ms"], "996.00");
  for (std::size_t i = 1; i < 10; ++i) {
    EXPECT_GE(std::stod(data["slowest"][i - 1]["ms"].get<std::string>()),
              std::stod(data["slowest"][i]["ms"].get<std::string>()));
  }
  // A thousand links, relative to the page's folder; the script and the rest left out.
  ASSERT_EQ(data["replays"].size(), 999u);
  EXPECT_EQ(data["replays"][0]["replay"], "r-g1.json");
  EXPECT_EQ(data["replaysLeftOut"], games - 999);
  for (const auto& link : data["replays"]) {
    EXPECT_EQ(link["replay"].get<std::string>().find(':'), std::string::npos) << link.dump();
  }
  // No '<' in the page's data: it cannot end the script element.
  const std::string page =
      recorder.Page(totals, {"</script><b>x", {}, "", games, false}, "report.html");
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  EXPECT_EQ(PageData(page)["title"], "</script><b>x");
}

TEST(HostReportPage, LinksOnlyNamesInsideTheStreamsFolderFromWhereThePageIs) {
  // Stream names as the stream at /srv/t7/s.jsonl gives them; the page is
  // written in /srv/a/out.
  struct {
    std::string name, link;  // "" for none
  } cases[] = {
      {"r/s-g0001.html", "../../t7/r/s-g0001.html"},
      {"./r/../r/x.html", "../../t7/r/x.html"},
      {"s-g0002.html", "../../t7/s-g0002.html"},
      {"../../../etc/passwd", ""},
      {"r/../../t8/x.html", ""},
      {"/etc/passwd", ""},
      {"/srv/t7/r/s-g0003.html", ""},  // absolute, though inside: a stream names from its folder
      {"..", ""},
      {".", ""},
      {"r/..", ""},
      {"javascript:alert(1)", ""},
      {"r/a b.html", ""},
      {"r/\"><script>x.html", ""},
  };
  TournamentPageRecorder recorder(2, std::nullopt);
  Totals totals = NewTotals({"a", "b"}, 2);
  int number = 0;
  for (const auto& c : cases) {
    GameResult game = TwoSeatGame(++number, 1);
    game.pageFile = c.name;
    recorder.Add(game, AddGame(totals, game), "/srv/t7/s.jsonl");
  }
  const nlohmann::json data =
      PageData(recorder.Page(totals, {"t", {}, "", number, false}, "/srv/a/out/m.html"));
  std::vector<std::string> expected, shown;
  for (const auto& c : cases) {
    if (!c.link.empty()) expected.push_back(c.link);
  }
  for (const auto& link : data["replays"]) shown.push_back(link["page"]);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(data["replaysLeftOut"], number - static_cast<int>(expected.size()));

  // The host's own names, from the working folder, lead anywhere it wrote.
  TournamentPageRecorder own(2, std::nullopt);
  GameResult game = TwoSeatGame(1, 1);
  game.replayFile = "/srv/elsewhere/r.json";
  own.Add(game, std::nullopt);
  EXPECT_EQ(PageData(own.Page(totals, {"t", {}, "", 2, false},
                              "/srv/a/out/m.html"))["replays"][0]["replay"],
            "../../elsewhere/r.json");
}

TEST(HostReportPage, SaysHowARunEndedShortOfItsPlan) {
  SprtSettings wide;
  wide.on = true;
  wide.elo0 = 0;
  wide.elo1 = 400;  // five pairs won decide it
  struct {
    std::optional<SprtSettings> sprt;
    int pairsWon;  // pairs of two wins for the first program, else two losses
    bool interrupted;
    long planned;
    std::string ending;
  } cases[] = {
      {std::nullopt, 5, false, 10, ""},
      {std::nullopt, 5, false, 12, "10 of 12 planned games"},
      {std::nullopt, 5, true, 12, "interrupted after 10 of 12 planned"},
      {wide, 5, false, 2000, "stopped by the SPRT (H1) after 10 of 2000 planned"},
      {wide, -5, true, 2000, "stopped by the SPRT (H0) after 10 of 2000 planned"},
  };
  for (const auto& c : cases) {
    TournamentPageRecorder recorder(2, c.sprt);
    Totals totals = NewTotals({"a", "b"}, 2);
    for (int number = 1; number <= 10; ++number) {
      const GameResult game = TwoSeatGame(number, (c.pairsWon > 0) == (number % 2 == 1) ? 1 : 2);
      recorder.Add(game, AddGame(totals, game));
    }
    const nlohmann::json data =
        PageData(recorder.Page(totals, {"t", {}, "", c.planned, c.interrupted}, "p.html"));
    EXPECT_EQ(data["ending"], c.ending) << c.planned << " " << c.interrupted;
    // The programs from the highest rated: the one that won every pair first.
    EXPECT_EQ(data["order"], (c.pairsWon > 0 ? std::vector{0, 1} : std::vector{1, 0}));
    // An infinite Elo is no number on the page.
    EXPECT_EQ(data["ratings"][0]["value"], c.pairsWon > 0 ? "+inf" : "-inf");
  }
}

TEST(HostResultsStream, NamesFilesFromItsOwnFolder) {
  const std::string here = fs::current_path().generic_string();
  struct {
    std::string file, stream, name;
  } cases[] = {
      {"t7/r/s-g0001.json", "t7/s.jsonl", "r/s-g0001.json"},
      {"s-g0001.json", "s.jsonl", "s-g0001.json"},
      {"/srv/t7/r/x.json", "/srv/t7/s.jsonl", "r/x.json"},
      {"/srv/r/x.json", "/srv/t7/s.jsonl", "/srv/r/x.json"},
      {"r/x.json", "t7/s.jsonl", here + "/r/x.json"},
      {"t7/../r/x.json", "t7/s.jsonl", here + "/r/x.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameInStream(c.file, c.stream), c.name) << c.file;
}

}  // namespace
}  // namespace morvak::host
