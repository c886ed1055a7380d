// The ladder in a PostgreSQL database, which ladder play on several machines
// shares: a game is claimed with a lease, a claim whose lease ran out is
// taken over (SELECT ... FOR UPDATE SKIP LOCKED), and a slot's game is
// written once however many played it.
#pragma once

#include <memory>
#include <string>

#include "host/ladder/store.h"

namespace morvak::host {

// As CreateLadderStore and OpenLadderStore, for a postgresql:// URL.
std::unique_ptr<LadderStore> CreatePgStore(const std::string& url, const LadderSettings& settings,
                                           std::string* error);
std::unique_ptr<LadderStore> OpenPgStore(const std::string& url, bool readOnly, std::string* error);

}  // namespace morvak::host
