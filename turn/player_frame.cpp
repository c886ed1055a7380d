/*
 * Runs one turn from the first input byte to the exit status. PlayTurn has RunUntilError call
 * PlayBody, which answers blank input with the handshake name and otherwise reads and plans the
 * turn. A raise on the way jumps back to PlayTurn, which writes the report and returns 1.
 */
#include "turn/player_frame.h"

#include <algorithm>
#include <cstring>

#include "turn/os_io.h"
#include "turn/protocol.h"
#include "turn/turn_state.h"

namespace morvak {

namespace {

// What the turn runs with, for the body RunUntilError calls.
struct Turn {
  const char* handshakeName;
  PlanTurnFunction planTurn;
};

// A raise leaves by longjmp, so no object with a destructor that matters may be live at that
// point.
void PlayBody(void* context) {
  const Turn& turn = *static_cast<const Turn*>(context);
  SkipBlanks();
  // A failed read also ends the input, so it must be checked before the end is taken for a
  // handshake.
  CheckInput();
  if (AtEndOfInput()) {
    WriteText(turn.handshakeName);
    EndLine();
  } else {
    ReadTurn();
    turn.planTurn();
  }
  FinishOutput();
}

}  // namespace

void RunPlayer(const char* handshakeName, PlanTurnFunction planTurn) {
  // A host that has gone away turns the final write into an error we report,
  // not a signal that kills us silently.
  OsIgnoreBrokenPipe();
  OsExit(PlayTurn(handshakeName, planTurn));
}

int PlayTurn(const char* handshakeName, PlanTurnFunction planTurn) {
  UseTurnStateForInput();
  Turn turn = {handshakeName, planTurn};
  RunError error;
  if (RunUntilError(PlayBody, &turn, &error)) return 0;
  // Sends the moves made before the error; unlike FinishOutput it cannot raise, which would abort
  // out here.
  FlushOutput();
  char module[256];
  OsModuleName(module, sizeof module);
  char report[kReportCapacity];
  WriteErrorText(std::string_view(report, ErrorReport(error, module, report)));
  return 1;
}

std::size_t ErrorReport(const RunError& error, std::string_view module,
                        char (&report)[kReportCapacity]) {
  std::size_t length = 0;
  const auto add = [&](std::string_view text) {
    // Text beyond the capacity is cut off, so the report never overruns its array.
    const std::size_t n = std::min(text.size(), sizeof report - length);
    std::memcpy(report + length, text.data(), n);
    length += n;
  };
  char position[8];
  // Highest digit first: the shift falls from 28 to 0, so 0x00401A2B gives 00401A2B.
  for (int i = 0; i < 8; ++i)
    position[i] = "0123456789ABCDEF"[(error.position >> (28 - 4 * i)) & 15];
  add("Exception ");
  add(ErrorKindName(error.kind));
  add(" in module ");
  add(module);
  add(" at ");
  add(std::string_view(position, sizeof position));
  add(".");
  add(kLineEnd);
  const std::string_view message = error.Message();
  add(message);
  if (message.empty() || message.back() != '.') add(".");
  add(kLineEnd);
  add(kLineEnd);
  return length;
}

}  // namespace morvak
