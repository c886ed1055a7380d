// morvak_host view REPLAY.json FILE.html
#include <iostream>

#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/records/record_file.h"
#include "host/records/replay_reader.h"
#include "host/records/viewer.h"

namespace morvak::host {

// Help is answered before the replay path is used, so asking for it touches no file.
int View(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  ViewCommandLine given;
  ReplayData replay;
  std::string error;
  if (!ParseViewCommandLine(arguments, &given, &error)) return Refuse(diagnostics, error);
  if (given.help) {
    std::cout << CommandHelp(Command::kView);
    return kExitOk;
  }
  if (!ReadReplayFile(given.replayPath, &replay, &error)) return Refuse(diagnostics, error);
  // Reached only once the replay has been read in full, so a failed read leaves whatever is at the
  // HTML path as it was.
  if (!WriteRecord(given.htmlPath, ViewerPage(replay), &error)) return Refuse(diagnostics, error);
  return kExitOk;
}

}  // namespace morvak::host
