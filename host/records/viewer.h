// The replay viewer: one self-contained HTML page that plays a game back in
// any browser, from disk, with nothing fetched.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/records/replay_reader.h"

namespace morvak::host {

// `page` with `data` in place of its `marker`, written so that no string in
// it can end the script element it stands in: the one way the host's pages
// take their data.
std::string PageWithData(std::string page, const std::string& marker,
                         const nlohmann::ordered_json& data);

// The page for a checked replay.
std::string ViewerPage(const ReplayData& replay);

// The page for `replay` (a document as ReplayRecorder writes it) into `page`;
// false, with `error` saying what is wrong and where ("not a morvak replay:
// WHERE WHAT"), for a document that is not such a replay.
bool ViewerPage(const nlohmann::ordered_json& replay, std::string* page, std::string* error);

}  // namespace morvak::host
