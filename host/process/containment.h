// What SetUpContainment chose, for the files that start and run turns: set
// once, before any thread starts a turn, and only read after.
#pragma once

#include <string>

#include "host/process/child_process.h"

namespace morvak::host {

struct ContainmentSetup {
  Containment containment = Containment::kSubreaper;
  std::string launcherPath;
  std::string bwrapPath;
  std::string hostFolder;  // where programs start, outside the sandbox
  SandboxOptions sandboxOptions;
  bool asRoot = false;
  bool seatGroups = false;  // the sandbox's limits hold over a seat's processes (see seat_groups.h)
  std::string seatGroupsAbsent;   // why not, where they do not
  int ownPidNamespace = -1;       // the host's, to go back to after starting a turn in another
  bool namespaceNetwork = false;  // whether the host may give a thread's namespace a network one
};

// The containment's setup as SetUpContainment left it.
const ContainmentSetup& CurrentSetup();

}  // namespace morvak::host
