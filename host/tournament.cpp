/*
 * Plays a tournament's games on several threads and gathers their results. Workers draw game
 * numbers from a shared counter; set, seating, seed and file names all follow from that number, so
 * they don't depend on which thread plays the game. A match and its replay files are handled
 * outside the lock, while totals, results stream and SPRT are updated under it. Workers stop
 * taking games when the numbers run out, a stop is requested or the SPRT has decided. After the
 * join, the stream is committed and the verdict copied out.
 */
#include "host/tournament.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "host/child_process.h"
#include "host/record_file.h"
#include "host/report.h"
#include "host/results.h"
#include "host/viewer.h"

namespace morvak::host {

namespace {

// Takes the number from 0 and shows it from 1: game 0 is "g0001". Numbers above 9999 simply get
// longer.
std::string GameTag(int game) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "g%04d", game + 1);
  return tag;
}

// The SPRT over the sets in set order, so that its verdict does not depend on
// which game of a parallel run happened to finish first.
struct SprtRun {
  std::map<int, std::array<int, 2>> open;  // set -> games seen, program 0's half points
  std::map<int, int> finished;             // complete sets not yet counted
  int nextSet = 1;
  Pentanomial counts{};
  std::string line;  // the latest LLR and what it says
  bool decided = false;
};

// Counts game `result` into the SPRT; true once it has decided.
bool AddToSprt(SprtRun& run, const SprtSettings& sprt, const GameResult& result, int gamesPerSet) {
  // The first game of a set creates its entry as {0, 0}.
  std::array<int, 2>& open = run.open[result.set];
  ++open[0];
  for (const SeatResult& seat : result.seats) {
    if (seat.program != 0) continue;
    int best = 0;
    for (const SeatResult& other : result.seats) best += other.rank == 1;
    // Half points for program 0: 2 for being alone at rank 1, 1 for sharing it, 0 otherwise.
    // `best` is the number of seats at rank 1.
    open[1] += seat.rank != 1 ? 0 : best == 1 ? 2 : 1;
  }
  if (open[0] == gamesPerSet) {
    // The sum picks one of the counters 0 to 4: in a set of two games, a win and a shared first
    // place give 3. Larger sets could exceed 4, hence the cap. The erase below ends the life of
    // the reference `open`, so it must be read here first.
    run.finished[result.set] = std::min(open[1], 4);
    run.open.erase(result.set);
  }
  // Sets are counted strictly by number: if set 3 finishes first, it waits in `finished` until 1
  // and 2 are in. Once a verdict is reached, later sets no longer change the counts or the line.
  while (!run.decided && run.finished.count(run.nextSet) > 0) {
    ++run.counts[static_cast<std::size_t>(run.finished[run.nextSet])];
    run.finished.erase(run.nextSet++);
    double llr = SprtLlr(run.counts, sprt.elo0, sprt.elo1);
    // nextSet has already moved on, so one less is the number of sets counted.
    long pairs = run.nextSet - 1;
    const char* decision =
        llr >= sprt.Upper()   ? "H1 accepted: the first program is the stronger by elo1"
        : llr <= sprt.Lower() ? "H0 accepted: the first program is not the stronger by elo1"
                              : "no verdict yet";
    char line[320];
    std::snprintf(line, sizeof line,
                  "SPRT elo0 %g, elo1 %g, alpha %g, beta %g (logistic Elo, pentanomial): LLR %.3f, "
                  "bounds %.3f and %.3f, after %ld pairs: %s",
                  sprt.elo0, sprt.elo1, sprt.alpha, sprt.beta, llr, sprt.Lower(), sprt.Upper(),
                  pairs, decision);
    run.line = line;
    run.decided = llr >= sprt.Upper() || llr <= sprt.Lower();
  }
  return run.decided;
}

}  // namespace

// Rounds up to whole sets, so that each program sits in each seat equally often: 10 games for 4
// programs become 13 / 4 * 4 = 12. One game or fewer gives a single game, not a set.
long GamesToPlay(long asked, int programs) {
  if (asked <= 1) return 1;
  return (asked + programs - 1) / programs * programs;
}

std::string GameFile(const std::string& path, int game, int games) {
  if (games <= 1) return path;
  std::string suffix = GameTag(game);
  suffix.insert(suffix.begin(), '-');
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // The suffix goes before the extension: "out/a.json" becomes "out/a-g0001.json". It goes at the
  // end if there is no dot, if the last dot belongs to a folder ("v1.2/replay"), or if it opens
  // the file's name ("out/.replay").
  if (dot == std::string::npos || (slash != std::string::npos && dot <= slash + 1) || dot == 0) {
    return path + suffix;
  }
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// Program numbers by seat, shifted by the rotation: 3 programs at rotation 1 give {1, 2, 0}.
// Rotations 0 to programs - 1 put each program in each seat once.
std::vector<int> Seating(int programs, int rotation) {
  std::vector<int> seating(static_cast<std::size_t>(programs));
  for (int seat = 0; seat < programs; ++seat)
    seating[static_cast<std::size_t>(seat)] = (seat + rotation) % programs;
  return seating;
}

// 1 when the seat alone has rank 1, 0 when it shares that rank, -1 for any lower rank.
int Outcome(const Game& game, int seat) {
  std::vector<int> ranks = Ranks(game);
  if (ranks[static_cast<std::size_t>(seat)] != 1) return -1;
  return std::count(ranks.begin(), ranks.end(), 1) == 1 ? 1 : 0;
}

std::vector<std::string> ProgramLabels(const std::vector<Program>& programs,
                                       const std::vector<std::string>& given,
                                       double handshakeSeconds) {
  std::vector<std::string> labels;
  for (std::size_t p = 0; p < programs.size(); ++p) {
    std::string label = p < given.size() ? given[p] : "";
    if (label.empty()) {
      // On a thread of its own, which may make the PID namespace its turns need.
      std::thread([&] {
        std::string why;
        SeatProcess seat;
        seat.argv = programs[p].argv;
        label = Handshake(seat, handshakeSeconds, &why);
        StopSeat(seat);
      }).join();
    }
    // Without a given label or a name from the handshake, the command stands in.
    if (label.empty()) label = programs[p].command;
    std::string unique = label;
    // Compared with the labels already taken, so three programs called "bot" become "bot", "bot
    // #2" and "bot #3".
    for (int copy = 2; std::find(labels.begin(), labels.end(), unique) != labels.end(); ++copy) {
      unique = label + " #" + std::to_string(copy);
    }
    labels.push_back(unique);
  }
  return labels;
}

TournamentResult RunTournament(const std::vector<Program>& programs,
                               const TournamentOptions& options) {
  TournamentResult result;
  const int count = static_cast<int>(programs.size());
  const long planned = GamesToPlay(options.games, count);
  // A single game is a set of its own; with `count` here its set would never be complete and the
  // SPRT would not count it.
  const int gamesPerSet = planned == 1 ? 1 : count;
  result.gamesPlanned = planned;
  std::vector<std::string> labels =
      ProgramLabels(programs, options.labels, options.match.turnSeconds);
  result.totals = NewTotals(labels, gamesPerSet);

  std::mutex lock;
  RecordFile stream;
  // A stream that can't be opened ends the tournament before any game is played.
  if (!options.resultsPath.empty() && !OpenRecord(options.resultsPath, &stream, &result.error)) {
    return result;
  }
  SprtRun sprt;
  // Atomic because workers read it without the lock; `sprt` itself is touched only under the lock
  // or after the join.
  std::atomic<bool> decided{false};
  std::atomic<long> next{0};
  auto start = std::chrono::steady_clock::now();

  auto worker = [&] {
    // The stop conditions come first, so a worker that is to stop takes no number. next++ is
    // atomic, so no two workers play the same game.
    for (long game; !StopRequested() && !decided && (game = next++) < planned;) {
      // With 4 games a set, game 5 falls in set 2 at rotation 1.
      const int set = static_cast<int>(game / gamesPerSet) + 1;
      std::vector<int> seating = Seating(count, static_cast<int>(game % gamesPerSet));
      std::vector<Program> seats;
      for (int program : seating) seats.push_back(programs[static_cast<std::size_t>(program)]);
      MatchOptions match = options.match;
      // The seed depends on the set alone, so its games differ in seating but not in seed: from a
      // base of 100, set 3 plays with 102.
      match.seed = options.match.seed + static_cast<std::uint64_t>(set - 1);
      match.keepTurns = !options.replayPath.empty() || !options.htmlPath.empty();
      const int number = static_cast<int>(game);
      if (planned > 1) {
        match.filePrefix = GameTag(number) + "-";
        if (!match.framesDir.empty()) {
          match.framesDir += '/';
          match.framesDir += GameTag(number);
          std::error_code ignored;
          std::filesystem::create_directory(match.framesDir, ignored);
        }
      }
      MatchRecord record = PlayMatch(seats, match);
      // An interrupted game is dropped whole: it reaches neither the files written below nor the
      // totals, the stream or the SPRT.
      if (record.interrupted) break;

      std::string error;
      if (match.keepTurns) {
        nlohmann::ordered_json replay = ReplayJson(record);
        if (!options.replayPath.empty()) {
          WriteRecord(GameFile(options.replayPath, number, static_cast<int>(planned)),
                      ReplayText(replay), &error);
        }
        if (!options.htmlPath.empty()) {
          WriteRecord(GameFile(options.htmlPath, number, static_cast<int>(planned)),
                      ViewerPage(replay), &error);
        }
      }
      GameResult gameResult = ResultOf(record, number + 1, set, seating, labels);
      // Held to the end of the iteration. The replay and page are written before it, as their
      // names differ by game and other workers need not wait for them.
      std::lock_guard<std::mutex> guard(lock);
      if (!record.error.empty()) result.error = record.error;
      if (!error.empty()) result.error = error;
      AddGame(result.totals, gameResult);
      if (stream.fd >= 0 && !AppendRecord(stream, ResultLine(gameResult), &error)) {
        result.error = error;
      }
      if (options.sprt.on && AddToSprt(sprt, options.sprt, gameResult, gamesPerSet)) {
        decided = true;
      }
      // Only a lone game hands its record back. Its turns are cleared first, after the replay has
      // been built from them.
      if (planned == 1) {
        record.turns.clear();
        result.single = std::move(record);
      }
      if (options.progress) {
        std::fprintf(stderr, "\rgames played: %ld of %ld", result.totals.games, planned);
        std::fflush(stderr);
      }
    }
  };
  std::vector<std::thread> threads;
  // At least one thread and no more than there are games: 8 jobs for 2 games start 2, and 0 jobs
  // start 1.
  for (long job = 0; job < std::max(1L, std::min<long>(options.jobs, planned)); ++job) {
    threads.emplace_back(worker);
  }
  // After the joins no worker is left, so the code below uses `result`, `sprt` and `stream`
  // without the lock.
  for (std::thread& thread : threads) thread.join();
  if (options.progress) std::fprintf(stderr, "\n");
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.interrupted = StopRequested();
  if (options.sprt.on) {
    result.sprtVerdict = sprt.line.empty() ? "SPRT: no pair of games finished" : sprt.line;
  }
  if (stream.fd >= 0) {
    std::string error;
    // Committed even after a stop or an early verdict, so the games that did finish are kept; a
    // failure here replaces an earlier error.
    if (!CommitRecord(stream, &error)) result.error = error;
  }
  return result;
}

}  // namespace morvak::host
