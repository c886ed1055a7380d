// morvak_host view REPLAY.json FILE.html
#include <fstream>

#include "host/cli/commands.h"
#include "host/records/record_file.h"
#include "host/records/viewer.h"

namespace morvak::host {

int View(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  if (arguments.size() != 2) {
    return Refuse(diagnostics, "usage: morvak_host view REPLAY.json FILE.html");
  }
  const std::string& replayPath = arguments[0];
  std::ifstream file(replayPath, std::ios::binary);
  if (!file) return Refuse(diagnostics, "cannot read " + replayPath);
  nlohmann::ordered_json replay = nlohmann::ordered_json::parse(file, nullptr, false);
  if (replay.is_discarded()) {
    return Refuse(diagnostics, replayPath +
                                   ": not a replay (not one JSON document; a results stream is "
                                   "read by merge)");
  }
  std::string page, error;
  if (!ViewerPage(replay, &page, &error)) return Refuse(diagnostics, replayPath + ": " + error);
  if (!WriteRecord(arguments[1], page, &error)) return Refuse(diagnostics, error);
  return kExitOk;
}

}  // namespace morvak::host
