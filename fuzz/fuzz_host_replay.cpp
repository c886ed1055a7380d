// Arbitrary bytes as a saved replay for `morvak_host view`: the only outcomes
// allowed are a page, a parse error or the viewer's one-line refusal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "host/records/viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::ordered_json replay;
  try {
    replay = nlohmann::ordered_json::parse(data, data + size);
  } catch (const nlohmann::ordered_json::exception&) {  // not JSON, or a number out of range
    return 0;
  }
  try {
    std::string page = morvak::host::ViewerPage(replay);
    if (page.find("</html>") == std::string::npos) std::abort();
  } catch (const std::runtime_error& refusal) {
    if (std::string(refusal.what()).find('\n') != std::string::npos) std::abort();
  }
  // Anything else thrown (a type error from unchecked access) ends the run as a finding.
  return 0;
}
