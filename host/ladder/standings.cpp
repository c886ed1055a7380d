/*
 * Turns a ladder's stored games into a checked results stream, rates the bots from it, lays the
 * ratings out as text and picks the next game to play. StreamOfLadder comes first: it rejects
 * games that contradict their slots and replaces bot ids with positions in `bots`. StandingsOf
 * relies on those positions, so it needs the same bots in the same order. NextGame runs both on
 * the games so far, then either completes a set already begun or forms a new group.
 */
#include "host/ladder/standings.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "host/game/game.h"
#include "host/records/results_stream.h"
#include "host/text/terminal_text.h"
#include "host/verdict/pairing.h"

namespace morvak::host {

namespace {

using SlotKey = std::tuple<long long, long long, long long, int>;

// The middle members are left out, so two slots that differ only there count as the same game, as
// they do under the UNIQUE constraint on the games table.
SlotKey KeyOf(const LadderSlot& slot) { return {slot.low, slot.high, slot.set, slot.rotation}; }

}  // namespace

bool StreamOfLadder(const std::vector<LadderBot>& bots, const std::vector<LadderGame>& games,
                    const LadderSettings& settings, LadderStream* stream, std::string* error) {
  std::map<long long, int> position;
  long long maxId = 0;
  for (const LadderBot& bot : bots) {
    // The right side is evaluated before the new entry is made, so the first bot gets 0 and the
    // second 1.
    position[bot.id] = static_cast<int>(position.size());
    maxId = std::max(maxId, bot.id);
  }
  const int programs = static_cast<int>(bots.size());
  ResultsSettings& out = stream->settings;
  out = ResultsSettings{};
  for (const LadderBot& bot : bots) {
    out.commands.push_back(bot.program);
    out.labels.push_back(bot.label);
  }
  out.size = settings.size;
  out.rounds = settings.rounds;
  out.maxFaults = settings.maxFaults;
  out.turnSeconds = settings.turnSeconds;
  out.seed = settings.seed;
  // Pairs alone are a round-robin, as before groups; any group makes it a groups stream.
  const bool groups = std::any_of(games.begin(), games.end(),
                                  [](const LadderGame& game) { return !game.slot.middle.empty(); });
  out.pairing = groups ? Pairing::kGroups : Pairing::kRoundRobin;
  const long pairs = static_cast<long>(programs) * (programs - 1) / 2;
  long long rounds = 1;
  std::vector<std::pair<long, std::size_t>> order;  // game number, index in `games`
  std::vector<GameResult> results;
  // A groups stream's sets in the order their first games came, with their groups.
  std::map<std::tuple<long long, long long, long long>, std::pair<int, std::vector<long long>>>
      sets;
  for (std::size_t at = 0; at < games.size(); ++at) {
    const LadderGame& game = games[at];
    const std::string named =
        stream->settings.labels.empty() ? "" : "game " + std::to_string(game.id) + " of the ladder";
    const std::vector<long long> members = SlotMembers(game.slot);
    // Later lookups use position[...], which would quietly add an unknown id as position 0; this
    // test keeps such ids from reaching them.
    const bool known = std::all_of(members.begin(), members.end(),
                                   [&](long long id) { return position.count(id) > 0; });
    GameResult result;
    // A stored record names its seats by bot id, not by position, hence a limit drawn from maxId
    // and capped to fit an int. All rotations of a set share one seed: with a ladder seed of 100,
    // the games of set 3 must have 103.
    if (!known ||
        !ParseResultLine(game.record, static_cast<int>(std::min<long long>(maxId + 1, 1 << 30)),
                         &result) ||
        result.seats.size() != members.size() ||
        game.seed != settings.seed + static_cast<std::uint64_t>(game.slot.set)) {
      *error = named + " is not a record of a game between its bots";
      return false;
    }
    for (std::size_t seat = 0; seat < members.size(); ++seat) {
      // With members 4, 7, 9 and rotation 1, seat 0 holds 7, seat 1 holds 9 and seat 2 holds 4.
      const std::size_t member =
          (seat + static_cast<std::size_t>(game.slot.rotation)) % members.size();
      if (result.seats[seat].program != members[member]) {
        *error = named + ": its seats are not its bots'";
        return false;
      }
    }
    if (groups) {
      const auto key = std::make_tuple(game.slot.low, game.slot.high, game.slot.set);
      // Sets are numbered from 1 as they first appear; the size is read before the insertion. A
      // later game of the set finds that entry and must have the same middle members.
      const auto [found, fresh] =
          sets.try_emplace(key, static_cast<int>(sets.size()) + 1, game.slot.middle);
      if (!fresh && found->second.second != game.slot.middle) {
        *error = named + ": another group than its set's other games";
        return false;
      }
      result.set = found->second.first;
      result.game = static_cast<int>(at) + 1;
    } else {
      // With 4 bots there are 6 pairs, so set 1 of the pair with index 2 gives 1 * 6 + 2 = 8:
      // result set 9, and games 17 and 18 for rotations 0 and 1.
      const long set = static_cast<long>(game.slot.set) * pairs +
                       PairIndex(position[game.slot.low], position[game.slot.high], programs);
      result.set = static_cast<int>(set + 1);
      result.game = static_cast<int>(set * 2 + game.slot.rotation + 1);
    }
    result.seed = game.seed;
    for (SeatResult& seat : result.seats) {
      // From here on the seat holds a position instead of a bot id, which RecordProblem and
      // StandingsOf are given.
      const int index = position[seat.program];
      seat.program = index;
      seat.label = out.labels[static_cast<std::size_t>(index)];
      seat.command = out.commands[static_cast<std::size_t>(index)];
    }
    result.replayFile = game.replay;
    rounds = std::max(rounds, game.slot.set + 1);
    order.emplace_back(result.game, at);
    results.push_back(std::move(result));
  }
  // A round-robin counts its whole schedule up to the highest set seen, played or not: 4 bots and
  // a highest set of 1 give 2 * 2 * 6 = 24. A groups stream counts only the games it has.
  out.games = groups ? std::max<long>(1, static_cast<long>(games.size()))
                     : std::max<long>(1, static_cast<long>(rounds * 2 * pairs));
  out.asked = out.games;
  std::sort(order.begin(), order.end());
  stream->games.clear();
  stream->played.clear();
  stream->ids.clear();
  std::set<SlotKey> seen;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const LadderGame& game = games[order[at].second];
    // Equal numbers are neighbours after the sort. In a groups stream the numbers are always
    // distinct, so there only the slot keys can reveal a repeat.
    if ((at > 0 && order[at].first == order[at - 1].first) ||
        !seen.insert(KeyOf(game.slot)).second) {
      *error = "game " + std::to_string(game.id) + " of the ladder is another's game played twice";
      return false;
    }
  }
  for (const auto& [number, at] : order) {
    std::string why = programs >= 2 ? RecordProblem(results[at], out) : "no bots";
    if (why.empty()) why = EndProblem(results[at], out.size);
    if (!why.empty()) {
      *error = "game " + std::to_string(games[at].id) + " of the ladder: " + why;
      return false;
    }
    // The three lists grow together, so one index means the same game in each. After a false
    // return they may be part filled.
    stream->games.push_back(results[at]);
    stream->played.push_back(games[at].played);
    stream->ids.push_back(games[at].id);
  }
  return true;
}

LadderTable StandingsOf(const std::vector<LadderBot>& bots, const LadderStream& stream) {
  LadderTable table;
  table.totals = NewTotals(
      stream.settings.labels,
      GamesPerSet(stream.settings.pairing, static_cast<int>(bots.size()), stream.settings.games),
      stream.settings.pairing);
  std::vector<std::string> last(bots.size());
  for (std::size_t at = 0; at < stream.games.size(); ++at) {
    AddGame(table.totals, stream.games[at]);
    for (const SeatResult& seat : stream.games[at].seats) {
      std::string& when = last[static_cast<std::size_t>(seat.program)];
      // Times are compared as text, so their format has to sort in order of time. A bot without
      // games keeps the empty string.
      when = std::max(when, stream.played[at]);
    }
  }
  if (bots.size() >= 2) table.ratings = FitRatings(table.totals);
  for (std::size_t at = 0; at < bots.size(); ++at) {
    LadderStanding row;
    // The row points into the caller's vector, so `bots` must outlive the table and not be resized
    // meanwhile.
    row.bot = &bots[at];
    row.elo = at < table.ratings.elo.size() ? table.ratings.elo[at] : 0;
    row.halfWidth = at < table.ratings.halfWidth.size() ? table.ratings.halfWidth[at] : 0;
    row.totals = table.totals.programs[at];
    row.lastGame = last[at];
    table.rows.push_back(row);
  }
  // Bots with equal elo keep their order in `bots` and still get different ranks.
  std::stable_sort(table.rows.begin(), table.rows.end(),
                   [](const LadderStanding& a, const LadderStanding& b) { return a.elo > b.elo; });
  for (std::size_t at = 0; at < table.rows.size(); ++at) {
    table.rows[at].rank = static_cast<int>(at) + 1;
  }
  return table;
}

std::string StandingsText(const LadderTable& table) {
  std::vector<std::vector<std::string>> rows = {
      {"rank", "bot", "elo", "+/-", "games", "W-L-D", "faults", "last game", ""}};
  for (const LadderStanding& row : table.rows) {
    const ProgramTotals& t = row.totals;
    rows.push_back(
        {std::to_string(row.rank), TerminalSafe(row.bot->label), Fixed(row.elo, 1, true),
         Fixed(row.halfWidth, 1), std::to_string(t.games),
         std::to_string(t.wins) + "-" + std::to_string(t.losses) + "-" + std::to_string(t.draws),
         std::to_string(t.faults.Total()), row.lastGame.empty() ? "-" : row.lastGame,
         row.bot->retired ? "retired" : ""});
  }
  return LayTable(rows, {false, true, false, false, false, false, false, true, true});
}

// An empty result means one of two things: the stored games were refused and `error` is set, or
// too few bots are active and `error` is untouched. The slot returned is not reserved here.
std::optional<LadderSlot> NextGame(const std::vector<LadderBot>& bots,
                                   const std::vector<LadderGame>& games,
                                   const std::vector<LadderSlot>& claims,
                                   const LadderSettings& settings, int seats, std::string* error) {
  std::set<long long> active;
  for (const LadderBot& bot : bots) {
    if (!bot.retired) active.insert(bot.id);
  }
  LadderStream stream;
  if (!StreamOfLadder(bots, games, settings, &stream, error)) return std::nullopt;
  if (active.size() < static_cast<std::size_t>(std::max(seats, 2))) return std::nullopt;
  std::set<SlotKey> taken;
  std::map<std::pair<long long, long long>, long long> nextSet;
  std::map<std::pair<long long, long long>, long> between;
  // Each set's group and the rotations of it taken, in the order of the sets' keys.
  std::map<std::tuple<long long, long long, long long>, LadderSlot> groups;
  // Set numbers are counted per lowest and highest id, whatever the middle. If 1, 5, 9 has set 0,
  // then 1, 7, 9 must get set 1, or their keys would be equal.
  auto take = [&](const LadderSlot& slot) {
    taken.insert(KeyOf(slot));
    long long& next = nextSet[{slot.low, slot.high}];
    next = std::max(next, slot.set + 1);
    groups.try_emplace({slot.low, slot.high, slot.set}, slot);
  };
  for (const LadderGame& game : games) {
    take(game.slot);
    const std::vector<long long> members = SlotMembers(game.slot);
    for (std::size_t a = 0; a < members.size(); ++a) {
      // The lookup below puts the smaller id first, so this count needs SlotMembers to give ids in
      // ascending order.
      for (std::size_t b = a + 1; b < members.size(); ++b) ++between[{members[a], members[b]}];
    }
  }
  // Claims block their slots but add nothing to `between` or the ratings. A claim on rotation 0 of
  // a new set lets the next caller take rotation 1.
  for (const LadderSlot& claim : claims) take(claim);
  // A set part played is finished first: its games are one start from each seat.
  for (const auto& [key, slot] : groups) {
    const std::vector<long long> members = SlotMembers(slot);
    // A set with a retired member is left unfinished. The size is not compared with `seats`, so a
    // begun pair is completed even when larger groups are asked for.
    if (!std::all_of(members.begin(), members.end(),
                     [&](long long id) { return active.count(id) > 0; })) {
      continue;
    }
    for (int rotation = 0; rotation < static_cast<int>(members.size()); ++rotation) {
      LadderSlot next = slot;
      next.rotation = rotation;
      if (taken.count(KeyOf(next)) == 0) return next;
    }
  }
  const LadderTable table = StandingsOf(bots, stream);
  std::vector<double> elo(bots.size(), 0), width(bots.size(), 0);
  std::vector<long> played(bots.size(), 0);
  for (std::size_t at = 0; at < bots.size(); ++at) {
    elo[at] = at < table.ratings.elo.size() ? table.ratings.elo[at] : 0;
    width[at] = at < table.ratings.halfWidth.size() ? table.ratings.halfWidth[at] : 0;
    played[at] = table.totals.programs[at].games;
  }
  std::size_t first = bots.size();
  for (std::size_t at = 0; at < bots.size(); ++at) {
    if (bots[at].retired) continue;
    // The fewest games come first, then the widest error: with games 4, 2, 2 and widths 90, 110,
    // 130 the third bot starts the group. bots.size() stands for none chosen yet.
    if (first == bots.size() || played[at] < played[first] ||
        (played[at] == played[first] && width[at] > width[first])) {
      first = at;
    }
  }
  // Then one member at a time: the one whose games with the group so far say most.
  std::vector<std::size_t> group = {first};
  while (group.size() < static_cast<std::size_t>(std::max(seats, 2))) {
    // The check on active.size() above leaves at least one candidate in each round, and its sum is
    // above -1, so `best` ends as a valid index.
    std::size_t best = bots.size();
    double most = -1;
    for (std::size_t at = 0; at < bots.size(); ++at) {
      if (bots[at].retired || std::find(group.begin(), group.end(), at) != group.end()) continue;
      double says = 0;
      for (std::size_t member : group) {
        const long long low = std::min(bots[at].id, bots[member].id);
        const long long high = std::max(bots[at].id, bots[member].id);
        // p * (1 - p) peaks at 0.25 for an even match, and games already played between the two
        // shrink it. An even opponent met 4 times counts 0.25 / 5 = 0.05, less than an unmet one
        // at p = 0.9, which counts 0.09.
        const double p = ScoreOfElo(elo[member] - elo[at]);
        const auto found = between.find({low, high});
        says +=
            p * (1 - p) / (1.0 + static_cast<double>(found == between.end() ? 0 : found->second));
      }
      if (says > most) {
        most = says;
        best = at;
      }
    }
    group.push_back(best);
  }
  std::vector<long long> members;
  for (std::size_t at : group) members.push_back(bots[at].id);
  std::sort(members.begin(), members.end());
  LadderSlot slot;
  // Picks 9, 4, 7 become low 4, high 9 and middle 7; a pair leaves the middle empty.
  slot.low = members.front();
  slot.high = members.back();
  slot.middle.assign(members.begin() + 1, members.end() - 1);
  // A low and high never seen together start at set 0. Once this slot is claimed or played, later
  // calls find the set's other rotations in the loop over `groups`.
  slot.set = nextSet[{slot.low, slot.high}];
  return slot;
}

}  // namespace morvak::host
