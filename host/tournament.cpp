#include "host/tournament.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/report.h"
#include "host/viewer.h"

namespace morvak::host {

std::string GameFile(const std::string& path, int game, int games) {
  if (games <= 1) return path;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-g%04d", game + 1);
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0) {
    return path + suffix;
  }
  return path.substr(0, dot) + suffix + path.substr(dot);
}

std::vector<int> Seating(int programs, int game) {
  std::vector<int> seating(static_cast<std::size_t>(programs));
  for (int seat = 0; seat < programs; ++seat)
    seating[static_cast<std::size_t>(seat)] = (seat + game) % programs;
  return seating;
}

int Outcome(const Game& game, int seat) {
  std::vector<int> ranks = Ranks(game);
  if (ranks[static_cast<std::size_t>(seat)] != 1) return -1;
  return std::count(ranks.begin(), ranks.end(), 1) == 1 ? 1 : 0;
}

TournamentResult RunTournament(const std::vector<Program>& programs,
                               const TournamentOptions& options) {
  TournamentResult result;
  result.matches.resize(static_cast<std::size_t>(options.games));
  const int count = static_cast<int>(programs.size());
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex lock;
  auto start = std::chrono::steady_clock::now();

  auto worker = [&] {
    for (int game; (game = next++) < options.games;) {
      std::vector<int> seating = Seating(count, game);
      std::vector<Program> seats;
      for (int program : seating) seats.push_back(programs[static_cast<std::size_t>(program)]);
      MatchOptions match = options.match;
      match.seed = options.match.seed + static_cast<std::uint64_t>(game);
      if (options.games > 1) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "g%04d", game + 1);
        match.filePrefix = tag;
        match.filePrefix += '-';
        if (!match.framesDir.empty()) {
          match.framesDir += '/';
          match.framesDir += tag;
          std::error_code ignored;
          std::filesystem::create_directories(match.framesDir, ignored);
        }
      }
      MatchRecord record = PlayMatch(seats, match);
      if (!options.replayPath.empty() || !options.htmlPath.empty()) {
        nlohmann::ordered_json replay = ReplayJson(record);
        auto save = [&](const std::string& base, const std::string& text) {
          if (base.empty()) return;
          std::string path = GameFile(base, game, options.games);
          std::ofstream file(path, std::ios::binary);
          file << text;
          if (!file) {
            std::lock_guard<std::mutex> guard(lock);
            result.error = "cannot write " + path;
          }
        };
        save(options.replayPath, ReplayText(replay));
        if (!options.htmlPath.empty()) save(options.htmlPath, ViewerPage(replay));
      }
      // The summary needs only how the game ended: a long tournament of big
      // boards must not keep every turn's board in memory.
      std::lock_guard<std::mutex> guard(lock);
      result.turns += static_cast<long>(record.turns.size());
      record.turns = {};
      record.start = {};
      result.matches[static_cast<std::size_t>(game)] = std::move(record);
      ++done;
      if (options.progress) {
        std::fprintf(stderr, "\rgames played: %d of %d", done.load(), options.games);
        std::fflush(stderr);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int job = 0; job < std::max(1, std::min(options.jobs, options.games)); ++job) {
    threads.emplace_back(worker);
  }
  for (std::thread& thread : threads) thread.join();
  if (options.progress) std::fprintf(stderr, "\n");
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  result.scores.resize(programs.size());
  std::vector<double> sumSquares(programs.size());
  for (std::size_t p = 0; p < programs.size(); ++p) result.scores[p].command = programs[p].command;
  for (int game = 0; game < options.games; ++game) {
    const MatchRecord& match = result.matches[static_cast<std::size_t>(game)];
    std::vector<int> seating = Seating(count, game);
    for (int seat = 0; seat < count; ++seat) {
      ProgramScore& score =
          result.scores[static_cast<std::size_t>(seating[static_cast<std::size_t>(seat)])];
      int outcome = Outcome(match.game, seat);
      ++score.games;
      score.wins += outcome > 0;
      score.draws += outcome == 0;
      score.losses += outcome < 0;
      score.meanCells += CellsHeld(match.game, seat);
      double points = outcome > 0 ? 1 : outcome == 0 ? 0.5 : 0;
      score.scoreRate += points;
      sumSquares[static_cast<std::size_t>(seating[static_cast<std::size_t>(seat)])] +=
          points * points;
    }
  }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    ProgramScore& score = result.scores[p];
    if (score.games == 0) continue;
    double n = score.games;
    score.meanCells /= n;
    double mean = score.scoreRate / n;
    score.scoreRate = mean;
    // Normal approximation with the games' own spread of points.
    if (score.games > 1) {
      double variance = std::max(0.0, (sumSquares[p] - n * mean * mean) / (n - 1));
      double half = 1.96 * std::sqrt(variance / n);
      score.intervalLow = std::max(0.0, mean - half);
      score.intervalHigh = std::min(1.0, mean + half);
    }
  }
  return result;
}

std::string ScoresText(const TournamentResult& result) {
  std::size_t width = 7;
  for (const ProgramScore& score : result.scores) width = std::max(width, score.command.size());
  char line[1024];
  std::snprintf(line, sizeof line, "%-*s  %5s  %4s  %5s  %6s  %10s  %5s  %s\n",
                static_cast<int>(width), "program", "games", "wins", "draws", "losses",
                "mean cells", "score", "95% interval");
  std::string text = line;
  for (const ProgramScore& score : result.scores) {
    std::snprintf(line, sizeof line, "%-*s  %5d  %4d  %5d  %6d  %10.1f  %5.3f  %.3f-%.3f\n",
                  static_cast<int>(width), score.command.c_str(), score.games, score.wins,
                  score.draws, score.losses, score.meanCells, score.scoreRate, score.intervalLow,
                  score.intervalHigh);
    text += line;
  }
  return text;
}

}  // namespace morvak::host
