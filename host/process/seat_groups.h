// Limits over all of a sandboxed seat's processes: a control group a seat,
// below the host's own, where the host may make one: as root, with cgroup v2's
// memory and pids controllers (where the host's group may hand them on) or
// cgroup v1's memory and pids hierarchies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvak::host {

// Makes the host's own group in each hierarchy; false, with `why` set, where
// the host may make none (and per-process limits have to do).
bool SetUpSeatGroups(std::string* why);

// The seat `index`'s group with its limits set and emptied of earlier seats'
// limits: the open cgroup.procs files a child writes "0" to, to join it.
// Empty when there are no seat groups, or on an error.
std::vector<int> OpenSeatGroup(int index, std::uint64_t memoryBytes, std::uint64_t processes);

// Removes the groups, those that are empty by now.
void TearDownSeatGroups();

}  // namespace morvak::host
