// The replay viewer: one self-contained HTML page that plays a game back in
// any browser, from disk, with nothing fetched.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace morvak::host {

// The page for `replay` (a document as ReplayJson writes it). Throws
// std::runtime_error for a document that is not such a replay.
std::string ViewerPage(const nlohmann::ordered_json& replay);

}  // namespace morvak::host
