#include "turn/player_frame.h"

#include "turn/os_io.h"
#include "turn/turn_state.h"

namespace morvak {

void RunPlayer(const char* handshakeName, PlanTurnFunction planTurn) {
  // A host that has gone away turns the final write into an error we report,
  // not a signal that kills us silently.
  OsIgnoreBrokenPipe();
  OsExit(PlayTurn(handshakeName, planTurn));
}

int PlayTurn(const char* handshakeName, PlanTurnFunction planTurn) {
  UseTurnStateForInput();
  try {
    SkipBlanks();
    CheckInput();
    if (AtEndOfInput()) {
      WriteText(handshakeName);
      EndLine();
    } else {
      ReadTurn();
      planTurn();
    }
    FinishOutput();
    return 0;
  } catch (const Exception& error) {
    FlushOutput();
    char module[256];
    OsModuleName(module, sizeof module);
    WriteErrorText(ErrorReport(error, module));
    return 1;
  }
}

std::string ErrorReport(const Exception& error, std::string_view module) {
  char position[8];
  for (int i = 0; i < 8; ++i)
    position[i] = "0123456789ABCDEF"[(error.Position() >> (28 - 4 * i)) & 15];
  std::string report = "Exception ";
  report += error.Kind();
  report += " in module ";
  report += module;
  report += " at ";
  report.append(position, sizeof position);
  report += ".\r\n";
  report += error.Message();
  if (report.back() != '.') report += '.';
  report += "\r\n\r\n";
  return report;
}

}  // namespace morvak
