// The host's game in-process: the examples as turns it would write, moves,
// connections, faults, ranks, new boards and the turn input.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/game/game.h"
#include "tests/test_support.h"

namespace morvak::host {
namespace {

// A game on the board `rows` (turn-input cells), every seat named, each base
// at `bases` (x, y) in seat order.
Game GameOf(const std::vector<std::string>& rows, const std::vector<std::pair<int, int>>& bases) {
  Game game;
  game.size = static_cast<int>(rows.size());
  game.rounds = 10;
  game.squares.assign(static_cast<std::size_t>(game.size * game.size), Square{});
  for (int y = 0; y < game.size; ++y) {
    std::size_t at = 0;
    for (int x = 0; x < game.size; ++x) {
      const std::string& row = rows[static_cast<std::size_t>(y)];
      while (row[at] == ' ') ++at;
      if (row[at] == '.') {
        ++at;
        continue;
      }
      char letter = row[at];
      game.At(x, y) =
          Square{row[at + 1] - '0', letter == 'V' || letter == 'v', letter == 'N' || letter == 'V'};
      at += 2;
    }
  }
  for (auto [x, y] : bases) {
    Seat seat;
    seat.name = "seat";
    seat.inGame = true;
    seat.baseX = x;
    seat.baseY = y;
    game.seats.push_back(seat);
  }
  return game;
}

// Every sample turn in examples/ is one the host could write: read by the
// words the protocol gives lines 3 and 4, its board and bases as a game, that
// game's turn input is the file, byte for byte (CR LF for a bare-LF file), and
// each base an upper-case N of its seat.
TEST(HostExamples, AreTurnsAsTheHostWritesThem) {
  int turns = 0;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    std::string text = morvak::testing::ReadFile(entry.path());
    if (text.find_first_not_of(" \t\r\n\x1a") == std::string::npos) continue;  // a handshake
    const std::string name = entry.path().filename().string();
    std::string crlf;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) crlf += '\r';
      crlf += text[at];
    }
    std::istringstream in(crlf);
    int me = -1, size = 0, round = 0, rounds = 0, players = 0;
    long number = 0;
    std::string word[4], bases, line;
    in >> me >> size >> word[0] >> round >> word[1] >> rounds >> word[2] >> number >> word[3] >>
        players >> bases;
    EXPECT_EQ(word[0] + word[1] + word[2] + word[3] + bases, "roundofgameplayersbases") << name;
    std::getline(in, line);
    std::vector<std::pair<int, int>> where;
    std::istringstream basesIn(line);
    for (std::string base; basesIn >> base;) {
      const std::size_t comma = base.find(',');
      where.push_back(base == "-" ? std::pair{-1, -1}
                                  : std::pair{std::stoi(base.substr(0, comma)),
                                              std::stoi(base.substr(comma + 1))});
    }
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line.substr(0, line.find('\r')));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(size)) << name;
    Game game = GameOf(rows, {});
    game.rounds = rounds;
    game.number = number;
    for (auto [x, y] : where) {
      Seat seat;
      seat.name = x < 0 ? "" : "seat";
      seat.baseX = x;
      seat.baseY = y;
      game.seats.push_back(seat);
    }
    EXPECT_EQ(std::count_if(where.begin(), where.end(), [](auto base) { return base.first >= 0; }),
              players)
        << name;
    for (std::size_t seat = 0; seat < where.size(); ++seat) {
      if (where[seat].first < 0) continue;
      const Square& base = game.At(where[seat].first, where[seat].second);
      EXPECT_EQ(base.owner, static_cast<int>(seat)) << name << " seat " << seat;
      EXPECT_TRUE(base.connected && !base.fortified) << name << " seat " << seat;
    }
    EXPECT_EQ(TurnInput(game, me, round), crlf) << name;
    ++turns;
  }
  EXPECT_GE(turns, 3);
}

TEST(HostCheckMove, RulesLikeThePlayersFollow) {
  Game game = GameOf({"N0 . N1 .", ". n0 V1 .", ". . . .", "v1 . . ."}, {{0, 0}, {2, 0}});
  struct {
    int x, y, amount, spent;
    std::string why;
  } cases[] = {
      {1, 0, 1, 0, ""},  // empty next to a connected cell
      {0, 1, 1, 0, ""},
      {1, 0, 1, 4, ""},  // the fifth point
      {1, 0, 1, 5, "over the 5 points"},
      {1, 0, 2, 0, "costs 1"},
      {0, 0, 1, 0, "own cell"},
      {4, 0, 1, 0, "off the board"},
      {0, 4, 1, 0, "off the board"},
      {1, 2, 1, 0, "not next to a connected cell"},  // next to n0 only: cut off
      {3, 3, 1, 0, "not next to a connected cell"},
      {0, 3, 2, 0, "not next to a connected cell"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckMove(game, 0, c.x, c.y, c.amount, c.spent), c.why)
        << c.x << "," << c.y << " amount " << c.amount;
  }
  // Seat 1 next to seat 0's cells: 2 for a plain cell, 3 for a fortified one.
  Game other = GameOf({"N0 N1 .", "V0 N1 .", ". . ."}, {{0, 0}, {1, 0}});
  EXPECT_EQ(CheckMove(other, 1, 0, 0, 2, 0), "");
  EXPECT_EQ(CheckMove(other, 1, 0, 0, 3, 0), "costs 2");
  EXPECT_EQ(CheckMove(other, 1, 0, 1, 3, 0), "");
  EXPECT_EQ(CheckMove(other, 1, 0, 1, 3, 3), "over the 5 points");
}

TEST(HostApplyTurnOutput, AppliesUntilTheFirstBadLine) {
  Game game = GameOf({"N0 . N1", ". . .", ". . ."}, {{0, 0}, {2, 0}});
  TurnOutcome outcome = ApplyTurnOutput(game, 0, "1 0 1\r\n\r\n  \n0 1 1\n9 9 1\r\n0 2 1\r\n");
  ASSERT_EQ(outcome.moves.size(), 2u);
  EXPECT_TRUE(outcome.faulted);
  EXPECT_EQ(FaultText(outcome.fault), "illegal move: off the board");
  EXPECT_EQ(outcome.fault.line, "9 9 1");
  EXPECT_EQ(BoardRows(game), (std::vector<std::string>{"N0 N0 N1", "N0 . .", ". . ."}));

  // A cell taken earlier in the turn counts at once; an opponent's cell turns fortified.
  game = GameOf({"N0 . N1", ". . .", ". . ."}, {{0, 0}, {2, 0}});
  outcome = ApplyTurnOutput(game, 0, "1 0 1\n2 0 2\n2 1 1");
  EXPECT_FALSE(outcome.faulted);
  EXPECT_EQ(outcome.moves.size(), 3u);
  EXPECT_EQ(BoardRows(game)[0], "N0 N0 V0");

  for (const char* bad : {"1 0", "1 0 1 1", "-1 0 1", "1,0,1", "x y z", "1 0 1.0", "+1 0 1"}) {
    Game fresh = GameOf({"N0 . N1", ". . .", ". . ."}, {{0, 0}, {2, 0}});
    outcome = ApplyTurnOutput(fresh, 0, std::string(bad) + "\r\n1 0 1\r\n");
    EXPECT_TRUE(outcome.faulted) << bad;
    EXPECT_EQ(outcome.fault.kind, FaultKind::kMalformedLine) << bad;
    EXPECT_TRUE(outcome.moves.empty()) << bad;
  }
}

TEST(HostUpdateConnections, CutOffCellsAndTakenBases) {
  // Seat 1 cuts seat 0's right arm off by taking (2, 0).
  Game game = GameOf({"N0 N0 N0 N0", ". . N1 .", ". . . .", ". . . N1"}, {{0, 0}, {3, 3}});
  game.At(2, 0) = Square{1, true, true};
  UpdateConnections(game, 4);
  EXPECT_EQ(BoardRows(game)[0], "N0 N0 v1 n0");  // (2, 0) touches no cell joined to seat 1's base
  EXPECT_EQ(BoardRows(game)[1], ". . n1 .");     // not joined to seat 1's base
  EXPECT_TRUE(game.seats[0].inGame);

  // Taking a base puts its seat out; its cells stay, all cut off.
  game.At(0, 0) = Square{1, true, true};
  UpdateConnections(game, 5);
  EXPECT_FALSE(game.seats[0].inGame);
  EXPECT_EQ(game.seats[0].outReason, "base taken");
  EXPECT_EQ(game.seats[0].outRound, 5);
  EXPECT_EQ(BoardRows(game)[0], "v1 n0 v1 n0");
  EXPECT_EQ(SeatsInGame(game), 1);
}

TEST(HostFaults, PutASeatOutAtTheLimit) {
  Game game = GameOf({"N0 .", ". N1"}, {{0, 0}, {1, 1}});
  game.maxFaults = 2;
  AddFault(game, 1, {FaultKind::kTimeLimit, "", ""}, 3, 6);
  EXPECT_TRUE(game.seats[1].inGame);
  EXPECT_EQ(LastFaultText(game.seats[1], 40), "the last in turn 6: time limit");
  AddFault(game, 1, {FaultKind::kMalformedLine, "", "x\x1b[2J"}, 4, 8);
  EXPECT_FALSE(game.seats[1].inGame);
  EXPECT_EQ(game.seats[1].outRound, 4);
  EXPECT_EQ(game.seats[1].outReason, "2 faults, the last: malformed line");
  // The line as it was, made harmless for a terminal.
  EXPECT_EQ(LastFaultText(game.seats[1], 40), "the last in turn 8: malformed line: \"x?[2J\"");
}

TEST(HostRanks, EqualCountsShareARank) {
  Game game = GameOf({"N0 N0 N1", "N2 N2 N1", ". . ."}, {{0, 0}, {2, 0}, {0, 1}});
  Seat absent;
  absent.outReason = "no handshake";
  game.seats.push_back(absent);
  game.At(2, 2) = Square{3, false, true};  // an absent seat's cells do not rank it
  EXPECT_EQ(Ranks(game), (std::vector<int>{1, 1, 1, 4}));
  game.At(0, 2) = Square{1, false, true};
  EXPECT_EQ(Ranks(game), (std::vector<int>{2, 1, 2, 4}));
  EXPECT_EQ(Outcome(game, 1), 1);
  EXPECT_EQ(Outcome(game, 0), -1);
  game.At(1, 2) = Square{0, false, true};
  EXPECT_EQ(Outcome(game, 0), 0);  // the best rank shared: a draw
  EXPECT_EQ(Outcome(game, 1), 0);
}

TEST(HostRanks, ASeatStillInRanksAboveEverySeatThatWentOut) {
  // Seat 0 holds 5 cells, seat 1 holds 3, seat 2 holds 1, seat 3 took no part.
  const std::vector<std::string> rows = {"N0 N0 N0", "N0 N0 N1", "N1 N1 N2"};
  struct Fate {
    bool in;
    int outRound;
  };
  struct {
    const char* what;
    std::vector<Fate> fates;  // seats 0 to 2
    std::vector<int> ranks;   // seats 0 to 3
  } cases[] = {
      {"all in: by cells", {{true, 0}, {true, 0}, {true, 0}}, {1, 2, 3, 4}},
      {"faulted out while ahead", {{false, 3}, {true, 0}, {true, 0}}, {3, 1, 2, 4}},
      {"base taken while ahead, alone in", {{false, 4}, {false, 4}, {true, 0}}, {2, 3, 1, 4}},
      {"two out in the same round: by cells", {{false, 5}, {false, 5}, {false, 2}}, {1, 2, 3, 4}},
      {"out later ranks higher", {{false, 2}, {false, 6}, {true, 0}}, {3, 2, 1, 4}},
  };
  for (const auto& c : cases) {
    Game game = GameOf(rows, {{0, 0}, {2, 1}, {2, 2}});
    Seat absent;
    absent.outReason = "no handshake";
    game.seats.push_back(absent);
    for (std::size_t seat = 0; seat < c.fates.size(); ++seat) {
      game.seats[seat].inGame = c.fates[seat].in;
      game.seats[seat].outRound = c.fates[seat].outRound;
    }
    EXPECT_EQ(Ranks(game), c.ranks) << c.what;
  }
  // Equal cells and equal fate share a rank; equal cells and another fate do not.
  Game game = GameOf({"N0 N1", "N2 N3"}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  game.seats[0].inGame = game.seats[1].inGame = false;
  game.seats[0].outRound = game.seats[1].outRound = 7;
  EXPECT_EQ(Ranks(game), (std::vector<int>{3, 3, 1, 1}));
  game.seats[1].outRound = 8;
  EXPECT_EQ(Ranks(game), (std::vector<int>{4, 3, 1, 1}));
}

TEST(HostNewGame, BasesSpreadAndDistinct) {
  for (int seats = 2; seats <= kMaxSeats; ++seats) {
    for (int size : {4, 7, 21, 101}) {
      if (seats > size * size) continue;
      Game game =
          NewGame(size, 10, 3, std::vector<std::string>(static_cast<std::size_t>(seats), "p"), 42);
      std::set<std::pair<int, int>> bases;
      for (int seat = 0; seat < seats; ++seat) {
        const Seat& s = game.seats[static_cast<std::size_t>(seat)];
        bases.insert({s.baseX, s.baseY});
        EXPECT_EQ(game.At(s.baseX, s.baseY).owner, seat);
        EXPECT_TRUE(game.At(s.baseX, s.baseY).connected);
      }
      EXPECT_EQ(bases.size(), static_cast<std::size_t>(seats)) << seats << " seats, size " << size;
    }
  }
  // Two seats face each other across the centre.
  Game two = NewGame(21, 10, 3, {"a", "b"}, 7);
  EXPECT_NEAR(two.seats[0].baseX + two.seats[1].baseX, 20, 1);
  EXPECT_NEAR(two.seats[0].baseY + two.seats[1].baseY, 20, 1);
  // The seed turns the circle; the same seed, the same board.
  EXPECT_EQ(BoardRows(NewGame(21, 10, 3, {"a", "b"}, 7)), BoardRows(two));
  bool differs = false;
  for (std::uint64_t seed = 8; seed < 20 && !differs; ++seed) {
    differs = BoardRows(NewGame(21, 10, 3, {"a", "b"}, seed)) != BoardRows(two);
  }
  EXPECT_TRUE(differs);
  // A seat without a handshake gets no base.
  Game absent = NewGame(9, 10, 3, {"a", "", "c"}, 1);
  EXPECT_FALSE(absent.seats[1].inGame);
  EXPECT_EQ(absent.seats[1].baseX, -1);
  EXPECT_EQ(CellsHeld(absent, 1), 0);
}

TEST(HostTurnInput, IsTheProtocolsTurnWithTheGameAndTheBases) {
  Game game = GameOf({"N0 .", "v1 N1"}, {{0, 0}, {1, 1}});
  game.number = 12;
  EXPECT_EQ(TurnInput(game, 1, 3),
            "1\r\n2\r\nround 3 of 10 game 12\r\nplayers 2 bases 0,0 1,1\r\nN0 .\r\nv1 N1\r\n");
  // A seat without a handshake has no base, and is not among the players.
  Game absent = NewGame(9, 10, 3, {"a", "", "c"}, 1);
  const std::string input = TurnInput(absent, 0, 1);
  const std::string bases = "players 2 bases " + std::to_string(absent.seats[0].baseX) + "," +
                            std::to_string(absent.seats[0].baseY) + " - " +
                            std::to_string(absent.seats[2].baseX) + "," +
                            std::to_string(absent.seats[2].baseY) + "\r\n";
  EXPECT_NE(input.find("\r\nround 1 of 10 game 1\r\n" + bases), std::string::npos) << input;
}

}  // namespace
}  // namespace morvak::host
