/*
 * Copies game settings field by field between a tournament's options and its results stream's
 * settings line, so a resumed run can be compared with the one on file.
 */
#include "host/tournament/match_settings.h"

namespace morvak::host {

ResultsSettings SettingsOf(const TournamentOptions& options, const std::vector<Program>& programs,
                           const std::vector<std::string>& labels, long planned) {
  ResultsSettings settings;
  for (const Program& program : programs) settings.commands.push_back(program.command);
  settings.labels = labels;
  settings.size = options.match.size;
  settings.rounds = options.match.rounds;
  settings.maxFaults = options.match.maxFaults;
  settings.turnSeconds = options.match.turnSeconds;
  // The tournament's base seed; PlayGames adds each game's start offset to it.
  settings.seed = options.match.seed;
  settings.games = planned;
  settings.asked = options.games;
  settings.pairing = options.pairing;
  settings.sprt = options.sprt;
  return settings;
}

MatchOptions MatchOf(const ResultsSettings& settings, std::uint64_t seed, long gameNumber) {
  MatchOptions match;
  match.size = settings.size;
  match.rounds = settings.rounds;
  match.maxFaults = settings.maxFaults;
  match.turnSeconds = settings.turnSeconds;
  // Comes from the caller, since settings.seed is only the base: with base 10 and start offset 2,
  // pass 12.
  match.seed = seed;
  match.gameNumber = gameNumber;
  return match;
}

}  // namespace morvak::host
