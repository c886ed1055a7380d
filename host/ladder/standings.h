// What the ladder's games say: its games as a results stream, a round-robin
// over every version while all are pairs (a pair's k-th set is round k, so
// that its seed is the ladder's seed and k), else a groups stream; the totals
// and ratings of that stream, and the game that would narrow the ratings most.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/ladder/store.h"
#include "host/verdict/results.h"
#include "host/verdict/statistics.h"

namespace morvak::host {

// The ladder as a results stream: its settings and its games in game order.
struct LadderStream {
  ResultsSettings settings;
  std::vector<GameResult> games;
  std::vector<std::string> played;  // per game: when it was played
  std::vector<long long> ids;       // per game: its id in the database, which grows as they come
};

// Builds the stream; false, with `error` naming the game, for a stored game
// that is not a record of the game its place says.
bool StreamOfLadder(const std::vector<LadderBot>& bots, const std::vector<LadderGame>& games,
                    const LadderSettings& settings, LadderStream* stream, std::string* error);

// One version's line of the standings.
struct LadderStanding {
  const LadderBot* bot = nullptr;
  int rank = 0;  // 1-based, by rating
  double elo = 0, halfWidth = 0;
  ProgramTotals totals;
  std::string lastGame;  // when its last game was played, or ""
};

struct LadderTable {
  Totals totals;
  Ratings ratings;
  std::vector<LadderStanding> rows;  // by rank
};

// The standings of `stream`, whose programs are `bots` in order.
LadderTable StandingsOf(const std::vector<LadderBot>& bots, const LadderStream& stream);

// The standings as the terminal shows them.
std::string StandingsText(const LadderTable& table);

// The next game to play, of `seats` seats: a set's next rotation when part of
// it is played or being played; else the active version with the fewest games
// (the widest interval among equals), and one at a time the active one whose
// games with the group so far say most: the largest sum over the group of
// p (1 - p) / (1 + games between them), p the expected score, which favours
// neighbours in the ranking and spreads the games between them. None when
// fewer than `seats` versions are active, or, with `error` naming the game,
// when a stored game is not what its place says.
std::optional<LadderSlot> NextGame(const std::vector<LadderBot>& bots,
                                   const std::vector<LadderGame>& games,
                                   const std::vector<LadderSlot>& claims,
                                   const LadderSettings& settings, int seats, std::string* error);

}  // namespace morvak::host
