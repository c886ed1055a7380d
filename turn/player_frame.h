// The start and end of a run, the same for every player: the handshake on
// empty input, reading and planning the turn, the exit status and the report.
#pragma once

#include <string>
#include <string_view>

#include "turn/text_io.h"

namespace morvak {

// A player's move-choosing loop over the turn that ReadTurn filled.
using PlanTurnFunction = void (*)();

// Plays one run and exits: status 0, or 1 after the error report.
[[noreturn]] void RunPlayer(const char* handshakeName, PlanTurnFunction planTurn);

// The run without the exit, for in-process use: returns the exit status.
int PlayTurn(const char* handshakeName, PlanTurnFunction planTurn);

// The report for `error` raised in the program file `module`, as standard error gets it.
std::string ErrorReport(const Exception& error, std::string_view module);

}  // namespace morvak
