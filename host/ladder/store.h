// The ladder's state: one SQLite file (WAL) of bots, their versions and their
// games, with a schema version and the migrations that bring an older file up
// to it. Every value read back is checked: the file may come from anywhere.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvak::host {

// The schema this host writes; a file of a newer one is refused.
inline constexpr int kLadderSchema = 2;

// One version of a bot.
struct LadderBot {
  long long id = 0;
  std::string name;
  int version = 1;
  std::string program;  // as given to ladder add
  std::string digest;   // sha256 of each file its words name, in order, blank-separated
  std::string added;    // UTC, ISO 8601
  bool retired = false;
  std::string label;  // NAME for version 1, NAME#2 and so on for the later ones
};

// A game's place: the pair of versions (low id first), the pair's set (from
// 0) and which of them sits first (0: low).
struct LadderSlot {
  long long low = 0, high = 0;
  long long set = 0;
  int rotation = 0;
};

// A game as stored: its place, seed, the results line with each seat's
// program the version's id, its replay's file name in the replay folder.
struct LadderGame {
  long long id = 0;
  LadderSlot slot;
  std::uint64_t seed = 0;
  std::string record;
  std::string replay;
  std::string played;  // UTC, ISO 8601
};

// The game settings a ladder is made with.
struct LadderSettings {
  int size = 0, rounds = 0, maxFaults = 0;
  double turnSeconds = 0;
  std::uint64_t seed = 0;
};

class LadderStore {
 public:
  LadderStore() = default;
  LadderStore(const LadderStore&) = delete;
  LadderStore& operator=(const LadderStore&) = delete;
  ~LadderStore();

  // Makes a new ladder at `path`, which must not exist.
  bool Create(const std::string& path, const LadderSettings& settings, std::string* error);
  // Opens the ladder at `path`, a regular file (not a link, not a FIFO) made
  // by ladder init; brings an older schema up to date unless `readOnly`.
  bool Open(const std::string& path, bool readOnly, std::string* error);

  const LadderSettings& Settings() const { return settings_; }
  const std::string& Path() const { return path_; }
  // The folder replays are kept in: the file's path with ".replays".
  std::string ReplayFolder() const { return path_ + ".replays"; }

  // Every version, by id.
  bool Bots(std::vector<LadderBot>* bots, std::string* error);
  // Adds a version of `name` (the next one, retiring the versions before it).
  bool AddBot(const std::string& name, const std::string& program, const std::string& digest,
              LadderBot* added, std::string* error);
  // Retires every version of `name`; false when none is active.
  bool RetireBot(const std::string& name, std::string* error);
  // Every game, by id.
  bool Games(std::vector<LadderGame>* games, std::string* error);

  // Claims: a game being played, by this process, until it is written or
  // its process is gone or its lease runs out. `choose` is called inside one
  // write transaction with the games and the live claims, and returns the
  // slot to claim, or none.
  using Chooser = std::function<std::optional<LadderSlot>(const std::vector<LadderBot>& bots,
                                                          const std::vector<LadderGame>& games,
                                                          const std::vector<LadderSlot>& claims)>;
  bool Claim(const Chooser& choose, double leaseSeconds, std::optional<LadderSlot>* slot,
             std::string* error);
  // Drops this process's claim of `slot`.
  void Unclaim(const LadderSlot& slot);
  // Writes a played game and drops its claim, in one transaction.
  bool AddGame(const LadderGame& game, std::string* error);

 private:
  bool Prepare(const std::string& path, int flags, std::string* error);
  bool Migrate(std::string* error);
  bool ReadSettings(std::string* error);
  bool Fail(const std::string& what, std::string* error);
  bool Exec(const char* sql, std::string* error);
  sqlite3* db_ = nullptr;
  std::string path_;
  LadderSettings settings_;
};

}  // namespace morvak::host
