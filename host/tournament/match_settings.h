// A tournament's game settings as its results stream's settings line holds
// them, and back: the one copy each way between the two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/game/match.h"
#include "host/tournament/tournament.h"
#include "host/verdict/results.h"

namespace morvak::host {

// The settings line of the tournament `options` plays between `programs`,
// labelled `labels`, with `planned` games after rounding up to whole sets.
ResultsSettings SettingsOf(const TournamentOptions& options, const std::vector<Program>& programs,
                           const std::vector<std::string>& labels, long planned);

// The options of the game numbered `gameNumber` of the tournament `settings`
// tells, whose start is `seed`: as the tournament played it.
MatchOptions MatchOf(const ResultsSettings& settings, std::uint64_t seed, long gameNumber);

}  // namespace morvak::host
