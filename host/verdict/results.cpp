/*
 * Checks game records and settings against each other, and turns ranks into wins, draws and
 * losses. RecordProblem rebuilds the plan of a game from the settings with PlanOf and compares the
 * record with it field by field; a groups game goes through GroupProblem first, as its seating
 * comes from the record. The checks return "" when nothing is wrong, else text about the first
 * problem found, so their order decides which one is reported.
 */
#include "host/verdict/results.h"

#include <cmath>
#include <cstdio>

namespace morvak::host {

GameOutcome OutcomeOfRank(int rank, int best) {
  if (rank != 1) return GameOutcome::kLoss;
  return best == 1 ? GameOutcome::kWin : GameOutcome::kDraw;
}

std::vector<GameOutcome> Outcomes(const GameResult& game) {
  int best = 0;
  // Counts the seats that share first place, since one seat's rank cannot tell a win from a draw.
  // Ranks 1, 1, 3 give draw, draw, loss; ranks 1, 2, 3 give win, loss, loss.
  for (const SeatResult& seat : game.seats) best += seat.rank == 1;
  std::vector<GameOutcome> outcomes;
  for (const SeatResult& seat : game.seats) outcomes.push_back(OutcomeOfRank(seat.rank, best));
  return outcomes;
}

void FaultCounts::Add(FaultClass kind) {
  switch (kind) {
    case FaultClass::kCrash:
      ++crash;
      break;
    case FaultClass::kTimeLimit:
      ++timeLimit;
      break;
    case FaultClass::kOutputLimit:
      ++outputLimit;
      break;
    case FaultClass::kIllegalLine:
      ++illegalLine;
      break;
  }
}

// A turn's measured time beyond the limit: the time it takes to end one, with
// a machine under load. More is not a measurement.
namespace {
constexpr double kTurnOverrun = 60;

// Why a game of a groups stream is not one: its set within the planned games,
// its seed the settings' and a start of at most kMaxGames (a ladder's groups
// number their starts so, with gaps where a killed game's set was given up),
// its seats distinct programs in ascending order from the lowest one's seat
// on, or "".
std::string GroupProblem(const GameResult& game, const ResultsSettings& settings) {
  if (game.set > settings.games) {
    return "set " + std::to_string(game.set) + " of " + std::to_string(settings.games) + " games";
  }
  // The seeds are unsigned, so the lower bound has to be tested first: with a seed below the
  // settings' one the subtraction would wrap round to a huge number.
  if (game.seed < settings.seed ||
      game.seed - settings.seed > static_cast<std::uint64_t>(kMaxGames)) {
    return "seed " + std::to_string(game.seed) + ", not from the settings' " +
           std::to_string(settings.seed) + " to it and " + std::to_string(kMaxGames);
  }
  const std::size_t count = game.seats.size();
  std::size_t lowest = 0;
  for (std::size_t i = 1; i < count; ++i) {
    if (game.seats[i].program < game.seats[lowest].program) lowest = i;
  }
  // Walks once round the seats from the lowest program, and each must be above the one before.
  // Programs 4, 7, 2 pass, read as 2, 4, 7; 7, 4, 2 fail at 4 after 7. An equal neighbour fails
  // too, which keeps out duplicates.
  for (std::size_t i = 1; i < count; ++i) {
    if (game.seats[(lowest + i) % count].program <= game.seats[(lowest + i - 1) % count].program) {
      return "its seats' programs are not a rotation of distinct programs in ascending order";
    }
  }
  return "";
}
}  // namespace

std::string RecordProblem(const GameResult& game, const ResultsSettings& settings) {
  const int programs = static_cast<int>(settings.commands.size());
  const std::string named = "game " + std::to_string(game.game) + ": ";
  if (game.game > settings.games) {
    return named + "not one of the tournament's " + std::to_string(settings.games);
  }
  // Game numbers in a record start at 1, while PlanOf counts from 0.
  GamePlan plan = PlanOf(settings.pairing, programs, settings.games, game.game - 1);
  if (settings.pairing == Pairing::kGroups) {
    if (std::string why = GroupProblem(game, settings); !why.empty()) return named + why;
    // PlanOf leaves the seating of a groups game empty, so it is filled from the record. The seat
    // count and program comparisons below then hold by themselves, and GroupProblem is what judges
    // the order of the seats.
    for (const SeatResult& seat : game.seats) plan.seating.push_back(seat.program);
  } else {
    if (game.set != plan.set)
      return named + "set " + std::to_string(game.set) + ", not " + std::to_string(plan.set);
    // Games of one set share a start and so a seed; only their seating differs.
    if (game.seed != settings.seed + plan.start) {
      return named + "seed " + std::to_string(game.seed) + ", not " +
             std::to_string(settings.seed + plan.start);
    }
  }
  // Must come before the loop, which reads plan.seating at each seat's index.
  if (game.seats.size() != plan.seating.size()) {
    return named + std::to_string(game.seats.size()) + " seats for " +
           std::to_string(plan.seating.size()) + " programs";
  }
  const int cells = settings.size * settings.size;
  long long turns = 0;
  for (std::size_t i = 0; i < game.seats.size(); ++i) {
    const SeatResult& seat = game.seats[i];
    const auto program = static_cast<std::size_t>(plan.seating[i]);
    const std::string where = named + "seat " + std::to_string(i) + ": ";
    if (seat.seat != static_cast<int>(i)) return where + "numbered " + std::to_string(seat.seat);
    if (seat.program != static_cast<int>(program)) {
      return where + "program " + std::to_string(seat.program) +
             (settings.pairing == Pairing::kAll ? ", where the rotation seats "
                                                : ", where the pairing seats ") +
             std::to_string(program);
    }
    if (seat.label != settings.labels[program] || seat.command != settings.commands[program]) {
      return where + "another label or command than the settings give program " +
             std::to_string(program);
    }
    if (seat.cells < 0 || seat.cells > cells) {
      return where + std::to_string(seat.cells) + " cells on a board of " + std::to_string(cells);
    }
    // Only the range is checked, so tied ranks pass.
    if (seat.rank < 1 || seat.rank > static_cast<int>(game.seats.size())) {
      return where + "rank " + std::to_string(seat.rank);
    }
    if (seat.end != "in" && seat.end != "out" && seat.end != "absent") {
      return where + "an end that is not in, out or absent";
    }
    // An outRound of 0 passes, as does a seat that played no turns.
    if (seat.outRound < 0 || seat.outRound > settings.rounds || seat.turns < 0 ||
        seat.turns > settings.rounds) {
      return where + "rounds or turns beyond the tournament's " + std::to_string(settings.rounds) +
             " rounds";
    }
    const FaultCounts& f = seat.faults;
    if (f.crash < 0 || f.timeLimit < 0 || f.outputLimit < 0 || f.illegalLine < 0) {
      return where + "a negative count of faults";
    }
    // A fault a turn, and one for a handshake.
    if (static_cast<long long>(f.crash) + f.timeLimit + f.outputLimit + f.illegalLine >
        static_cast<long long>(seat.turns) + 1) {
      return where + "more faults than turns";
    }
    const double longest = settings.turnSeconds + kTurnOverrun;
    // A NaN makes every comparison false and would pass the range tests, hence isfinite first.
    // With a limit of 1 s one turn may take up to 61 s, and 10 turns up to 610 s together. A seat
    // without turns must have a total of exactly 0.
    if (!std::isfinite(seat.turnSeconds) || !std::isfinite(seat.slowestTurn) ||
        seat.turnSeconds < 0 || seat.slowestTurn < 0 || seat.slowestTurn > longest ||
        seat.turnSeconds > longest * seat.turns) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", settings.turnSeconds);
      return where + "turn times that no turn of " + limit + " s takes";
    }
    turns += seat.turns;
  }
  // The game's own total must be the sum over its seats, added up in the loop once each seat has
  // passed its checks.
  if (game.turns != turns) {
    return named + std::to_string(game.turns) + " turns, where its seats played " +
           std::to_string(turns);
  }
  return "";
}

std::string SprtSettingsProblem(const SprtSettings& sprt) {
  // The tests are written as what must hold and then negated, so a NaN in any of the four numbers
  // is refused instead of slipping through. Equal elo0 and elo1 are refused as well.
  if (!(sprt.elo1 > sprt.elo0)) return "elo1 must be above elo0";
  if (!(sprt.alpha > 0 && sprt.alpha < 0.5) || !(sprt.beta > 0 && sprt.beta < 0.5)) {
    return "alpha and beta must be above 0 and below 0.5";
  }
  if (!(std::abs(sprt.elo0) <= 2000 && std::abs(sprt.elo1) <= 2000)) {
    return "elo0 and elo1 must lie within -2000 to 2000";
  }
  return "";
}

// Names only the first difference, with the value of `a` before that of `b`. The programs come
// first, then their labels, then the numbers of the game and the tournament.
std::string SettingsDifference(const ResultsSettings& a, const ResultsSettings& b) {
  auto number = [](auto value) { return std::to_string(value); };
  if (a.commands != b.commands) return "other programs";
  if (a.labels != b.labels) return "other program labels";
  if (a.size != b.size) return "size " + number(a.size) + " against " + number(b.size);
  if (a.rounds != b.rounds) return "rounds " + number(a.rounds) + " against " + number(b.rounds);
  if (a.maxFaults != b.maxFaults) {
    return "max faults " + number(a.maxFaults) + " against " + number(b.maxFaults);
  }
  if (a.turnSeconds != b.turnSeconds) {
    return "turn time " + number(a.turnSeconds) + " against " + number(b.turnSeconds);
  }
  if (a.seed != b.seed) return "seed " + number(a.seed) + " against " + number(b.seed);
  if (a.pairing != b.pairing) {
    return "pairing " + PairingName(a.pairing) + " against " + PairingName(b.pairing);
  }
  if (a.games != b.games) return "games " + number(a.games) + " against " + number(b.games);
  // Gives a test as text, used both to compare and to report. Two tests that are off give the same
  // text, so leftover numbers in them make no difference, while one on and one off always differ.
  const auto sprt = [](const SprtSettings& test) {
    if (!test.on) return std::string("no sprt");
    char text[160];
    std::snprintf(text, sizeof text, "sprt elo0=%g elo1=%g alpha=%g beta=%g", test.elo0, test.elo1,
                  test.alpha, test.beta);
    return std::string(text);
  };
  if (sprt(a.sprt) != sprt(b.sprt)) return sprt(a.sprt) + " against " + sprt(b.sprt);
  return "";
}

}  // namespace morvak::host
