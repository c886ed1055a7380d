// The exit statuses of every morvak_host command, which a tournament also
// reads off its workers.
#pragma once

namespace morvak::host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // a record not written, a check failed
inline constexpr int kExitUsage = 2;          // options, programs or files refused
inline constexpr int kExitInterrupted = 130;  // stopped by a signal, as a shell tells SIGINT

}  // namespace morvak::host
