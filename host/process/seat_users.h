// As root each seat's program runs as a user of its own, which exists nowhere
// else, so that it owns nothing and may signal nothing but its own
// processes. Each host process takes a block of such users that no other
// host, in this PID namespace or another, can be using at the same time: a
// random block of a range nothing on the machine names, held by a lock that
// hosts of one machine see, and each user checked for processes before it
// serves a seat.
#pragma once

#include <sys/types.h>

#include <string>

namespace morvak::host {

// The users a host process holds at once: a worker plays one game at a time.
inline constexpr int kSeatUsers = 64;

// Takes this process's block, once, as root; false with `error` set where
// none can be had (a user namespace that maps no free range, say).
bool ClaimSeatUserBlock(std::string* error);

// Gives the block back (its lock), once no seat's program runs.
void ReleaseSeatUserBlock();

// A user of the block that no other seat holds and no process of any PID
// namespace of this user namespace runs as; -1 when none is left.
int ClaimSeatUser();

// Gives a seat's user back.
void FreeSeatUser(int index);

// The uid (and gid) of the seat user `index`.
uid_t SeatUserId(int index);

}  // namespace morvak::host
