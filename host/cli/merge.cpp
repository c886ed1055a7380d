/*
 * Adds up the games of several results streams into one summary and, on request, a report page.
 * Merge handles the command line and the output; MergeResults reads the streams one after another
 * through ReadResults, whose callback adds each game to the running totals, the SPRTs and the page
 * recorder. The first stream's settings are the reference that later ones must match, and one flag
 * per game number catches games that come twice or are missing, so the order of the streams
 * doesn't matter for either test.
 */
#include "host/cli/merge.h"

#include <sys/stat.h>

#include <iostream>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/records/record_file.h"
#include "host/records/results_stream.h"
#include "host/records/tournament_page.h"
#include "host/verdict/statistics.h"

namespace morvak::host {

bool MergeResults(const MergeOptions& options, std::string* text, Diagnostics& diagnostics,
                  std::string* page) {
  std::string error;
  const auto fail = [&](std::string why) {
    diagnostics.Error(std::move(why));
    return false;
  };
  ResultsSettings first;
  std::vector<bool> seen;
  std::optional<Totals> totals;
  // Both are fed the same pairs, but only streamSprt can excuse missing games further down; the
  // one asked for with --sprt changes the verdict text alone.
  std::optional<Sprt> sprt, streamSprt;  // the one asked for, the one the run had
  if (options.sprt.on) sprt.emplace(options.sprt);
  std::optional<TournamentPageRecorder> report;
  int gamesPerSet = 1;
  for (const std::string& path : options.paths) {
    ResultsSettings settings;
    // Makes the settings test run once per stream: at its first game, or after the reading for a
    // stream that holds no game.
    bool checked = false;
    // The settings are known before the first game's line.
    auto check = [&](std::string* why) {
      if (checked) return true;
      checked = true;
      // Everything sized by the settings can only be made here, once the first stream has given
      // them.
      if (!totals) {
        first = settings;
        gamesPerSet = GamesPerSet(settings.pairing, static_cast<int>(settings.commands.size()),
                                  settings.games);
        totals = NewTotals(settings.labels, gamesPerSet, settings.pairing);
        if (page != nullptr) {
          report.emplace(static_cast<int>(settings.commands.size()),
                         options.sprt.on ? std::optional(options.sprt) : std::nullopt);
        }
        seen.assign(static_cast<std::size_t>(settings.games), false);
        if (settings.sprt.on) streamSprt.emplace(settings.sprt);
        return true;
      }
      std::string difference = SettingsDifference(settings, first);
      if (difference.empty()) return true;
      *why = "other settings than " + options.paths.front() + " (" + difference + ")";
      return false;
    };
    auto onGame = [&](const GameResult& game, std::string* why) {
      if (!check(why)) return false;
      // Games are numbered from 1 in the streams and from 0 in `seen`.
      const long index = game.game - 1;
      if (index >= first.games) {
        *why = "game " + std::to_string(game.game) + " of a tournament of " +
               std::to_string(first.games);
        return false;
      }
      if (seen[static_cast<std::size_t>(index)]) {
        *why = "game " + std::to_string(game.game) + " is there twice";
        return false;
      }
      seen[static_cast<std::size_t>(index)] = true;
      // Asked before AddGame, so that a game that doesn't fit is refused before the totals change.
      if (std::string overflow = TotalsOverflow(*totals, game); !overflow.empty()) {
        *why = "game " + std::to_string(game.game) + ": " + overflow + " would overflow";
        return false;
      }
      const std::optional<int> pair = AddGame(*totals, game);
      // AddGame gives a value for some games only, and the SPRTs advance on those alone.
      if (pair && sprt) sprt->AddPair(game.set, *pair);
      if (pair && streamSprt) streamSprt->AddPair(game.set, *pair);
      if (report) report->Add(game, pair, path);
      return true;
    };
    long long keep = 0;
    std::string why;
    if (!ReadResults(path, &settings, onGame, &keep, &error)) return fail(error);
    // For a stream without games, whose settings no callback has compared yet.
    if (!check(&why)) return fail(path + ": " + why);
    struct stat info;
    // `keep` falls short of the file's size when the end of the file wasn't used. That is a
    // warning, and the games before it count.
    if (stat(path.c_str(), &info) == 0 && keep < info.st_size) {
      diagnostics.Warning(path + ": a half-written last line is ignored");
    }
  }
  if (!totals) return fail("no results to merge");
  // The number of programs is known only from the results, so the command line's parser can't make
  // this test.
  if (options.sprt.on && first.commands.size() != 2) {
    return fail("--sprt: needs exactly two programs, " + std::to_string(first.commands.size()) +
                " in the results");
  }
  if (!options.partial) {
    // A run its SPRT stopped holds every set up to the decision, and what
    // finished beyond it.
    const long decided = streamSprt && streamSprt->Decided() ? streamSprt->Pairs() : -1;
    const int programs = static_cast<int>(first.commands.size());
    for (std::size_t game = 0; game < seen.size(); ++game) {
      // While `decided` is -1, any missing game is an error. With a decision after 40 pairs, a
      // missing game of set 40 is still an error and one of set 41 is not.
      if (!seen[game] &&
          (decided < 0 ||
           PlanOf(first.pairing, programs, first.games, static_cast<long>(game)).set <= decided)) {
        return fail("game " + std::to_string(game + 1) + " of " + std::to_string(seen.size()) +
                    " is in none of the results (--partial merges what there is)");
      }
    }
  }
  // The SPRT asked for on the command line takes precedence over the one the run had.
  const std::string verdict = sprt ? SprtText(*sprt) : streamSprt ? SprtText(*streamSprt) : "";
  *text = TournamentText(*totals, first.games, first.asked, "", verdict);
  if (report) {
    const PageRun run{TournamentTitle(first.labels), first,
                      std::string("morvak_host ") + MORVAK_VERSION, first.games, false};
    *page = report->Page(*totals, run, options.reportPath);
  }
  return true;
}

int Merge(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  MergeOptions options;
  std::string error, text, page;
  if (!ParseMergeCommandLine(arguments, &options, &error)) return Refuse(diagnostics, error);
  if (options.help) {
    std::cout << CommandHelp(Command::kMerge);
    return kExitOk;
  }
  // Tested before the streams are read, so that an unusable path is refused before the work is
  // done.
  if (!options.reportPath.empty() && !RecordPathUsable(options.reportPath, &error)) {
    return Refuse(diagnostics, "--report " + options.reportPath + ": " + error);
  }
  if (!MergeResults(options, &text, diagnostics, options.reportPath.empty() ? nullptr : &page)) {
    return kExitUsage;
  }
  // A report that can't be written doesn't hold back the summary: it is printed all the same, and
  // the error turns the status into kExitFailed.
  if (!options.reportPath.empty() && !WriteRecord(options.reportPath, page, &error)) {
    diagnostics.Error(error);
  }
  std::cout << text;
  std::cout.flush();
  if (diagnostics.HasErrors()) return kExitFailed;
  // The stream's state after the flush tells whether the summary was really written, to a full
  // disk for example.
  return std::cout ? kExitOk : kExitFailed;
}

}  // namespace morvak::host
