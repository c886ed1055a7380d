// The replay viewer: one self-contained HTML page that plays a game back in
// any browser, from disk, with nothing fetched.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace morvak::host {

// The page for `replay` (a document as ReplayRecorder writes it) into `page`;
// false, with `error` saying what is wrong and where ("not a morvak replay:
// WHERE WHAT"), for a document that is not such a replay; a fault of the
// viewer's own is "not a morvak replay" alone.
bool ViewerPage(const nlohmann::ordered_json& replay, std::string* page, std::string* error);

}  // namespace morvak::host
