// morvak_host ladder: a league kept in one database file, played a game at a
// time against whoever narrows the ratings most, for as long as it runs.
#pragma once

#include <string>
#include <vector>

#include "host/text/diagnostics.h"

namespace morvak::host {

// morvak_host ladder init|add|retire|play|standings|export|serve DB ...: the
// words after "ladder".
int Ladder(const std::vector<std::string>& arguments, Diagnostics& diagnostics);

// Whether `name` may name a bot: 1 to 64 bytes, no control character, no
// '#' (which marks a later version), not starting with '-'.
bool LadderNameUsable(const std::string& name);

// Whether `name` is a replay's file name as ladder play makes it (letters,
// digits, '-', '.', no path), so that a stranger's database names no other file.
bool ReplayNameUsable(const std::string& name);

}  // namespace morvak::host
