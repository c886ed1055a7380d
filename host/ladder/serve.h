// morvak_host ladder serve: the standings, each bot's page and the recent
// games with their viewer, over HTTP, read-only, from the database as it is
// at each request, so that a page that polls sees the games ladder play adds.
#pragma once

#include <string>

#include "host/text/diagnostics.h"

namespace morvak::host {

struct ServeOptions {
  std::string database;
  std::string address = "127.0.0.1";  // loopback unless told otherwise
  int port = 8080;                    // 0: any free port (said on standard output)
};

// Serves until a stop signal; its exit status.
int ServeLadder(const ServeOptions& options, Diagnostics& diagnostics);

}  // namespace morvak::host
