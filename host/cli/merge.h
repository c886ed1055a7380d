// morvak_host merge: the summary of a tournament played in shards, from the
// results streams of its shards.
#pragma once

#include <string>
#include <vector>

#include "host/text/diagnostics.h"
#include "host/verdict/sprt.h"

namespace morvak::host {

// What `morvak_host merge` reads.
struct MergeOptions {
  std::vector<std::string> paths;  // results streams
  bool partial = false;            // games may be missing
  SprtSettings sprt;               // two programs: the SPRT over the sets in set order
  std::string reportPath;          // the report page, or none when ""
  bool help = false;               // --help: the command's help, nothing merged
};

// Reads results streams of one tournament (its shards, in any order) and
// gives the summary the tournament would print. False, with an error in
// `diagnostics`, for streams of other settings, a game that is not one of theirs (see
// ReadResults), a game twice, totals that would overflow, or a game missing
// (unless `partial`).
// With `page`, the report page of the same games too.
bool MergeResults(const MergeOptions& options, std::string* text, Diagnostics& diagnostics,
                  std::string* page = nullptr);

}  // namespace morvak::host
