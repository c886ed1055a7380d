/*
 * Turns finished games into one HTML report while holding a bounded amount of state. Add takes
 * each game once, in the order the totals got it, and updates the running scores, the thinned
 * series, the SPRT with its path, the slowest turns and the file links. Page joins that state with
 * the totals of the same games in one JSON object, which goes into the page template. It changes
 * nothing in the recorder, so it can run again after more games.
 */
#include "host/records/tournament_page.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/records/tournament_page_html.h"
#include "host/records/viewer.h"

namespace morvak::host {

namespace {

using nlohmann::ordered_json;

constexpr std::size_t kMaxPoints = 400;  // of a series, before it is thinned
constexpr std::size_t kSlowest = 10;
constexpr std::size_t kMaxLinks = 1000;

// Keeps every other entry of `points` (those whose count is a multiple of
// twice `every`), so that a series never holds more than kMaxPoints.
template <typename Entry, typename Count>
void Thin(std::vector<Entry>& points, long& every, Count count) {
  // Doubling the step drops the odd multiples of the old one. From a step of 1, the 401st point
  // makes it 2 and leaves 2, 4 and so on to 400, which is 200 points; the next one added is 402.
  // The caller must add points by this same step, or their spacing becomes uneven.
  if (points.size() <= kMaxPoints) return;
  every *= 2;
  std::erase_if(points, [&](const Entry& entry) { return count(entry) % every != 0; });
}

// The file a game's line names, absolute, or "" when it is not one to link:
// as this host wrote it, relative to the working folder; from a results
// stream, which may come from anywhere, only a name inside the stream's folder.
std::string FileOf(const std::string& name, const std::string& streamPath) {
  namespace fs = std::filesystem;
  if (name.empty()) return "";
  std::error_code error;
  if (streamPath.empty()) {
    const fs::path absolute = fs::absolute(name, error).lexically_normal();
    return error ? "" : absolute.generic_string();
  }
  const fs::path given(name);
  // Joining a rooted path to the folder would replace the folder. On Windows "C:x" has a root name
  // without a root directory, so both parts are tested.
  if (given.has_root_name() || given.has_root_directory()) return "";
  const fs::path inside = given.lexically_normal();
  // Normalising has folded the inner steps by now: "a/../../b" became "../b" and is refused,
  // "a/../b" became "b" and passes. A name that folds to "." is the folder itself.
  if (inside.empty() || inside == "." || *inside.begin() == "..") return "";
  fs::path folder = fs::path(streamPath).parent_path();
  folder = fs::absolute(folder.empty() ? "." : folder, error);
  return error ? "" : (folder / inside).lexically_normal().generic_string();
}

// An absolute file as a link from the page's `folder`, or "" when it is not
// one a link may hold: a name with a scheme ("javascript:") or bytes beyond
// these would be more than a file.
std::string LinkTo(const std::string& file, const std::filesystem::path& folder) {
  if (file.empty()) return "";
  // Compares path elements without looking at the disk, so both sides must be absolute and
  // normalised: from /out/pages, /out/games/3.html gives ../games/3.html. The result is empty
  // where no relative path exists, as between two Windows drives.
  const std::string link = std::filesystem::path(file).lexically_relative(folder).generic_string();
  const bool plain = !link.empty() && std::all_of(link.begin(), link.end(), [](char c) {
    // The cast is needed because isalnum is undefined for the negative values a plain char can
    // have.
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("._-/+").find(c) != std::string_view::npos;
  });
  return plain ? link : "";
}

double Rate(long wins, long draws, long games) {
  // A draw is half a win: 3 wins and 2 draws in 10 games give 0.4. No games give 0 instead of a
  // division by zero.
  return games > 0 ? (static_cast<double>(wins) + static_cast<double>(draws) / 2) /
                         static_cast<double>(games)
                   : 0;
}

// An Elo value as the page's data holds it: a number, or "+inf" and "-inf",
// which JSON has no number for.
ordered_json EloValue(double elo) {
  if (std::isfinite(elo)) return elo;
  return elo > 0 ? "+inf" : "-inf";
}

// Games, wins, losses and draws of a pair, from the row's side.
ordered_json PairCounts(const PairTotals& pair) {
  // Losses are what wins and draws leave: 10 games with 4 wins and 3 draws give 3.
  return {{"games", pair.games},
          {"wins", pair.wins},
          {"losses", pair.games - pair.wins - pair.draws},
          {"draws", pair.draws}};
}

// How the run ended, when not with every game planned.
std::string Ending(const std::optional<Sprt>& sprt, const PageRun& run, long games) {
  const std::string counts = std::to_string(games) + " of " + std::to_string(run.planned);
  // A decided test is named ahead of an interruption when both hold. The check on Decided has to
  // come first, since a verdict other than H1 is printed as H0.
  if (sprt && sprt->Decided()) {
    return std::string("stopped by the SPRT (") +
           (sprt->Verdict() == SprtVerdict::kAcceptH1 ? "H1" : "H0") + ") after " + counts +
           " planned";
  }
  if (run.interrupted) return "interrupted after " + counts + " planned";
  if (games < run.planned) return counts + " planned games";
  return "";
}

}  // namespace

// Each seat's program number given to Add indexes these counters, so it must be from 0 to programs
// - 1. Without settings the test stays empty: Add then skips it and Page writes null.
TournamentPageRecorder::TournamentPageRecorder(int programs,
                                               const std::optional<SprtSettings>& sprt)
    : games_(static_cast<std::size_t>(programs), 0),
      halfPoints_(static_cast<std::size_t>(programs), 0) {
  if (sprt) sprt_.emplace(*sprt);
}

void TournamentPageRecorder::Add(const GameResult& game, std::optional<int> pair,
                                 const std::string& streamPath) {
  const std::vector<GameOutcome> outcomes = Outcomes(game);
  for (std::size_t i = 0; i < game.seats.size(); ++i) {
    const SeatResult& seat = game.seats[i];
    const auto program = static_cast<std::size_t>(seat.program);
    ++games_[program];
    halfPoints_[program] += HalfPoints(outcomes[i]);
    // A seat enters with its slowest turn of the game only, and a time of 0 is not listed. Once
    // the list is full, a turn must beat the last entry; a tie leaves the earlier one in place.
    // The size test comes first so that back() is not called on an empty list.
    if (seat.slowestTurn > 0 &&
        (slowest_.size() < kSlowest || seat.slowestTurn > slowest_.back().seconds)) {
      slowest_.push_back({game.game, seat.seat, seat.label, seat.slowestTurn});
      // The new entry is at the end, so a stable sort puts it after earlier turns of equal time.
      std::stable_sort(slowest_.begin(), slowest_.end(),
                       [](const SlowTurn& a, const SlowTurn& b) { return a.seconds > b.seconds; });
      if (slowest_.size() > kSlowest) slowest_.pop_back();
    }
  }
  ++seen_;
  // The latest point is rebuilt for each game, even when the step skips it, because Page needs it
  // to end the series.
  last_.games = seen_;
  last_.scores.clear();
  for (std::size_t p = 0; p < games_.size(); ++p) {
    // Half points keep the sums whole numbers until here: 7 half points in 5 games are a score of
    // 0.7.
    last_.scores.push_back(games_[p] > 0 ? static_cast<double>(halfPoints_[p]) / 2 /
                                               static_cast<double>(games_[p])
                                         : -1);
  }
  if (seen_ % every_ == 0) {
    series_.push_back(last_);
    Thin(series_, every_, [](const Point& kept) { return kept.games; });
  }
  // Pairs that come after the decision are ignored, so the path and the verdict stay as they were
  // when the test ended.
  if (pair && sprt_ && !sprt_->Decided()) {
    const long before = sprt_->Pairs();
    sprt_->AddPair(game.set, *pair);
    // A call that leaves the number of pairs unchanged adds no point. The deciding pair is added
    // even when it is not on the step.
    if (sprt_->Pairs() > before && (sprt_->Pairs() % llrEvery_ == 0 || sprt_->Decided())) {
      llrPath_.emplace_back(sprt_->Pairs(), sprt_->Llr());
      // Zero is a multiple of whatever step Thin uses, so giving it as the count keeps that entry.
      Thin(llrPath_, llrEvery_, [&](const std::pair<long, double>& at) {
        // The decisive point stays whatever the thinning.
        return sprt_->Decided() && at.first == sprt_->Pairs() ? 0 : at.first;
      });
    }
  }
  if (!game.replayFile.empty() || !game.pageFile.empty()) {
    Link link{game.game, FileOf(game.replayFile, streamPath), FileOf(game.pageFile, streamPath)};
    // One usable file is enough to keep the game's entry. Otherwise the game counts once as left
    // out, whether the list was full or neither name could be linked; a game that wrote no files
    // is not counted.
    if (links_.size() < kMaxLinks && (!link.replay.empty() || !link.page.empty())) {
      links_.push_back(std::move(link));
    } else {
      ++linksLeftOut_;
    }
  }
}

// The totals must hold the same programs in the same order as the recorder, as the page's data
// refers to programs by their index.
std::string TournamentPageRecorder::Page(const Totals& totals, const PageRun& run,
                                         const std::string& pagePath) const {
  const std::size_t count = totals.labels.size();
  ordered_json data;
  data["title"] = run.title;
  data["games"] = totals.games;
  data["pairing"] = PairingName(totals.pairing);
  const ResultsSettings& settings = run.settings;
  // The seed goes as text because a script would round a number beyond 2^53.
  data["settings"] = {{"seed", std::to_string(settings.seed)},
                      {"size", settings.size},
                      {"rounds", settings.rounds},
                      {"turnTime", settings.turnSeconds},
                      {"maxFaults", settings.maxFaults},
                      {"pairing", PairingName(settings.pairing)},
                      {"planned", run.planned},
                      {"version", run.version}};
  data["ending"] = Ending(sprt_, run, totals.games);

  // Per program, as the summary's table prints it.
  data["programs"] = ordered_json::array();
  for (std::size_t p = 0; p < count; ++p) {
    const ProgramTotals& program = totals.programs[p];
    const double games = static_cast<double>(program.games);
    const double rate = Rate(program.wins, program.draws, program.games);
    const Interval interval = WilsonInterval(rate, games);
    // Averages are guarded against no games or no turns and then come out as 0. Turn times go from
    // microseconds to milliseconds: 45,000,000 over 3,000 turns print as 15.00. The faults are a
    // plain array, so their order carries their meaning.
    data["programs"].push_back(
        {{"label", totals.labels[p]},
         {"games", program.games},
         {"wins", program.wins},
         {"draws", program.draws},
         {"losses", program.losses},
         {"score", Fixed(rate, 3)},
         {"interval", Fixed(interval.low, 3) + "-" + Fixed(interval.high, 3)},
         {"cells", Fixed(games > 0 ? program.cells / games : 0, 1)},
         {"rank", Fixed(games > 0 ? program.rankSum / games : 0, 2)},
         {"faults",
          {program.faults.crash, program.faults.timeLimit, program.faults.outputLimit,
           program.faults.illegalLine}},
         {"turnMs", Fixed(program.turns > 0 ? static_cast<double>(program.turnMicroseconds) / 1000 /
                                                  static_cast<double>(program.turns)
                                            : 0,
                          2)},
         {"maxMs", Fixed(1000 * program.slowestTurn, 2)}});
  }

  // Row against column: the score, and the games it is of.
  data["cross"] = ordered_json::array();
  for (std::size_t i = 0; i < count; ++i) {
    ordered_json row = ordered_json::array();
    for (std::size_t j = 0; j < count; ++j) {
      const PairTotals& pair = totals.pairs[i][j];
      // Null keeps the column in place, for a program against itself and for pairs that have not
      // met, so that each row has one entry per program.
      if (i == j || pair.games == 0) {
        row.push_back(nullptr);
        continue;
      }
      ordered_json cell = PairCounts(pair);
      cell["score"] = Fixed(Rate(pair.wins, pair.draws, pair.games), 3);
      cell["los"] =
          Fixed(100 * LikelihoodOfSuperiority(pair.wins, pair.games - pair.wins - pair.draws), 2);
      row.push_back(std::move(cell));
    }
    data["cross"].push_back(std::move(row));
  }
  // The pairs as the summary lists them: of three programs or more.
  data["pairs"] = ordered_json::array();
  // Starting j after i lists a pair once, from the side of the lower index. With two programs the
  // list stays empty, as the match below covers them.
  for (std::size_t i = 0; i < count && count > 2; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      const PairTotals& pair = totals.pairs[i][j];
      if (pair.games == 0) continue;
      const double rate = Rate(pair.wins, pair.draws, pair.games);
      const Interval interval = WilsonInterval(rate, static_cast<double>(pair.games));
      // The Elo interval is the score interval with both ends put through the same conversion as
      // the score.
      data["pairs"].push_back({{"a", i},
                               {"b", j},
                               {"games", pair.games},
                               {"wins", pair.wins},
                               {"draws", pair.draws},
                               {"losses", pair.games - pair.wins - pair.draws},
                               {"score", Fixed(rate, 3)},
                               {"elo", Fixed(EloOfScore(rate), 1, true)},
                               {"interval", IntervalText(EloOfScore(interval.low),
                                                         EloOfScore(interval.high), 1, true)}});
    }
  }

  // The ratings: two programs, the difference from the pairs; more, the fit.
  // The tables' rows go from the highest rated down.
  std::vector<double> rating(count, 0);
  data["ratings"] = ordered_json::array();
  data["match"] = nullptr;
  // A single program takes neither branch: its ratings stay empty and its match null.
  if (count == 2) {
    const PairedElo elo = EloOfPairs(totals.pentanomial);
    const ProgramTotals& first = totals.programs[0];
    ordered_json match = {{"wins", first.wins},
                          {"losses", first.losses},
                          {"draws", first.draws},
                          {"pentanomial", totals.pentanomial},
                          {"pairs", elo.pairs}};
    // Without a whole pair there is no Elo to show, so the match then carries just its counts.
    if (elo.pairs > 0) {
      data["ratings"].push_back({{"label", totals.labels[0] + " against " + totals.labels[1]},
                                 {"elo", Fixed(elo.elo, 1, true)},
                                 {"interval", IntervalText(elo.eloLow, elo.eloHigh, 1, true)},
                                 {"value", EloValue(elo.elo)},
                                 {"low", EloValue(elo.eloLow)},
                                 {"high", EloValue(elo.eloHigh)}});
      match["elo"] = Fixed(elo.elo, 1, true);
      match["interval"] = IntervalText(elo.eloLow, elo.eloHigh, 1, true);
      match["score"] = Fixed(elo.score, 3);
      match["scoreInterval"] =
          Fixed(elo.scoreInterval.low, 3) + "-" + Fixed(elo.scoreInterval.high, 3);
      match["los"] = Fixed(100 * elo.los, 2) + "%";
      // Only the order of these values matters. The first program stays at 0, so a difference of
      // +35 puts the second at -35, below it.
      rating[1] = -elo.elo;
    } else {
      // The first program's score is set against one half while the second stays at 0: 3 points of
      // 4 give 0.25 and put the first on top.
      rating[0] = Rate(first.wins, first.draws, first.games) - 0.5;
    }
    data["match"] = std::move(match);
  } else if (count > 2) {
    const Ratings ratings = FitRatings(totals);
    for (std::size_t p = 0; p < count; ++p) {
      // Program 0 is the anchor the others are measured from, so below both its ends are its own
      // rating, whatever its half width.
      const double low = ratings.elo[p] - ratings.halfWidth[p];
      const double high = ratings.elo[p] + ratings.halfWidth[p];
      data["ratings"].push_back({{"label", totals.labels[p]},
                                 {"elo", Fixed(ratings.elo[p], 1, true)},
                                 {"interval", p == 0 ? "anchor" : IntervalText(low, high, 1, true)},
                                 {"value", EloValue(ratings.elo[p])},
                                 {"low", EloValue(p == 0 ? ratings.elo[p] : low)},
                                 {"high", EloValue(p == 0 ? ratings.elo[p] : high)}});
      rating[p] = ratings.elo[p];
    }
  }
  std::vector<std::size_t> order(count);
  for (std::size_t p = 0; p < count; ++p) order[p] = p;
  // The result holds program indices: ratings of 0, 40 and -10 give 1, 0, 2. Equal ratings keep
  // the order of the programs.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rating[a] > rating[b]; });
  data["order"] = order;

  // The series ends at the last game, thinned or not.
  data["series"] = ordered_json::array();
  for (const Point& point : series_) data["series"].push_back({point.games, point.scores});
  // With a step of 4, game 1,003 is not in the kept series, which ends at 1,000, so the latest
  // point is added here. It goes into the data only, leaving the kept series on its step.
  if (seen_ > 0 && (series_.empty() || series_.back().games != seen_)) {
    data["series"].push_back({last_.games, last_.scores});
  }

  if (sprt_) {
    const SprtSettings& sprtSettings = sprt_->Settings();
    ordered_json path = ordered_json::array();
    for (const auto& [pairs, llr] : llrPath_) path.push_back({pairs, llr});
    // While the test is undecided its newest pair may fall between two steps; this adds the
    // current value so that the path ends where the test stands.
    if (sprt_->Pairs() > 0 && (llrPath_.empty() || llrPath_.back().first != sprt_->Pairs())) {
      path.push_back({sprt_->Pairs(), sprt_->Llr()});
    }
    data["sprt"] = {{"elo0", sprtSettings.elo0},     {"elo1", sprtSettings.elo1},
                    {"lower", sprtSettings.Lower()}, {"upper", sprtSettings.Upper()},
                    {"path", std::move(path)},       {"line", SprtText(*sprt_)}};
  } else {
    data["sprt"] = nullptr;
  }

  data["slowest"] = ordered_json::array();
  for (const SlowTurn& turn : slowest_) {
    data["slowest"].push_back({{"game", turn.game},
                               {"seat", turn.seat},
                               {"label", turn.label},
                               {"ms", Fixed(1000 * turn.seconds, 2)}});
  }

  // A page named without a folder is in the working folder.
  std::filesystem::path folder = std::filesystem::path(pagePath).parent_path();
  std::error_code unknown;
  // Made absolute and normalised like the names FileOf returns, because LinkTo compares the two
  // element by element.
  folder = std::filesystem::absolute(folder.empty() ? "." : folder, unknown).lexically_normal();
  data["replays"] = ordered_json::array();
  // A copy, because further links may drop out below depending on where this page is written, and
  // another call must not count them twice.
  long leftOut = linksLeftOut_;
  for (const Link& link : links_) {
    const std::string replay = LinkTo(link.replay, folder), page = LinkTo(link.page, folder);
    // An entry with one link left is kept, its other name being empty.
    if (replay.empty() && page.empty()) {
      ++leftOut;
      continue;
    }
    data["replays"].push_back({{"game", link.game}, {"replay", replay}, {"page", page}});
  }
  data["replaysLeftOut"] = leftOut;

  return PageWithData(std::string(kTournamentPage), "/*REPORT_DATA*/", data);
}

}  // namespace morvak::host
