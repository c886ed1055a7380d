// Arbitrary bytes as a saved replay for `morvak_host view`: the only outcomes
// allowed are a page, a parse error or the viewer's one-line refusal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "host/records/viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::ordered_json replay;
  try {
    replay = nlohmann::ordered_json::parse(data, data + size);
  } catch (const nlohmann::ordered_json::exception&) {  // not JSON, or a number out of range
    return 0;
  }
  std::string page, error;
  if (morvak::host::ViewerPage(replay, &page, &error)) {
    if (page.find("</html>") == std::string::npos) std::abort();
    return 0;
  }
  // A refusal says where the replay is wrong, on one line; the bare words are
  // what is left of anything else thrown (a type error from unchecked access).
  if (error.find('\n') != std::string::npos || error == "not a morvak replay") std::abort();
  return 0;
}
