// The start and end of a run, the same for every player: the handshake on
// empty input, reading and planning the turn, the exit status and the report.
#pragma once

#include <cstddef>
#include <string_view>

#include "turn/text_io.h"

namespace morvak {

// A player's move-choosing loop over the turn that ReadTurn filled.
using PlanTurnFunction = void (*)();

// Plays one run and exits: status 0, or 1 after the error report.
[[noreturn]] void RunPlayer(const char* handshakeName, PlanTurnFunction planTurn);

// The run without the exit, for in-process use: returns the exit status.
int PlayTurn(const char* handshakeName, PlanTurnFunction planTurn);

// The longest report ErrorReport writes: its fixed text, a module name of up
// to 255 bytes and the longest message.
inline constexpr std::size_t kReportCapacity = 512;

// The report for `error` raised in the program file `module`, as standard
// error gets it, written into `report`: its length.
std::size_t ErrorReport(const RunError& error, std::string_view module,
                        char (&report)[kReportCapacity]);

}  // namespace morvak
