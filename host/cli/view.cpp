// morvak_host view REPLAY.json FILE.html
#include "host/cli/commands.h"
#include "host/records/record_file.h"
#include "host/records/replay_reader.h"
#include "host/records/viewer.h"

namespace morvak::host {

int View(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  if (arguments.size() != 2) {
    return Refuse(diagnostics, "usage: morvak_host view REPLAY.json FILE.html");
  }
  ReplayData replay;
  std::string error;
  if (!ReadReplayFile(arguments[0], &replay, &error)) return Refuse(diagnostics, error);
  if (!WriteRecord(arguments[1], ViewerPage(replay), &error)) return Refuse(diagnostics, error);
  return kExitOk;
}

}  // namespace morvak::host
