// The ladder's state: bots, their versions and their games, with a schema
// version and the migrations that bring an older database up to it, in one
// SQLite file (WAL) or in PostgreSQL. Every value read back is checked: the
// database may come from anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvak::host {

// The schema this host writes; a file of a newer one is refused.
inline constexpr int kLadderSchema = 3;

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

// A game's place: the group of versions, the lowest id and the highest with
// those between them in `middle` (none for a pair), its set (from 0; a number
// no other group of the same lowest and highest has) and its rotation: seat i
// is the group's member (i + rotation) mod its size, in ascending order.
struct LadderSlot {
  long long low = 0, high = 0;
  long long set = 0;
  int rotation = 0;
  std::vector<long long> middle;
};

// The slot's versions in ascending order.
std::vector<long long> SlotMembers(const LadderSlot& slot);

// The versions between a slot's lowest and highest as the database keeps
// them: ids, comma-separated, "" for a pair.
std::string MiddleText(const std::vector<long long>& middle);

// Those versions read back: false unless they are ascending ids between
// `low` and `high`, at most kMaxSeats - 2 of them.
bool ParseMiddle(const std::string& text, long long low, long long high,
                 std::vector<long long>* middle);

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

// The game settings as the settings table keeps them, key and value.
std::vector<std::pair<std::string, std::string>> SettingsRows(const LadderSettings& settings);

// The settings from those rows, each within what the host's options allow;
// false when one is missing or out of range.
bool SettingsOfRows(const std::vector<std::pair<std::string, std::string>>& rows,
                    LadderSettings* settings);

// A version's label: NAME for version 1, NAME#2 and so on for the later ones.
std::string VersionLabel(const std::string& name, int version);

// A ladder's database: an SQLite file, or a PostgreSQL database that several
// machines share.
class LadderStore {
 public:
  virtual ~LadderStore() = default;

  const LadderSettings& Settings() const { return settings_; }
  const std::string& Path() const { return path_; }
  // Whether replays are files in ReplayFolder() (SQLite), else rows of the database.
  virtual bool ReplaysInFiles() const = 0;
  // The folder replays are kept in: the file's path with ".replays".
  std::string ReplayFolder() const { return path_ + ".replays"; }

  // Every version, by id.
  virtual bool Bots(std::vector<LadderBot>* bots, std::string* error) = 0;
  // Adds a version of `name` (the next one, retiring the versions before it).
  virtual bool AddBot(const std::string& name, const std::string& program,
                      const std::string& digest, LadderBot* added, std::string* error) = 0;
  // Retires every version of `name`; false when none is active.
  virtual bool RetireBot(const std::string& name, std::string* error) = 0;
  // Every game, by id.
  virtual bool Games(std::vector<LadderGame>* games, std::string* error) = 0;

  // Claims: a game being played, by this process, until it is written or
  // its lease runs out (or, for a process of this machine, it is gone). A
  // claim whose lease ran out is taken over first; else `choose` is called
  // with the games and the live claims, and returns the slot to claim, or
  // none. Two processes never hold a claim of the same slot.
  using Chooser = std::function<std::optional<LadderSlot>(const std::vector<LadderBot>& bots,
                                                          const std::vector<LadderGame>& games,
                                                          const std::vector<LadderSlot>& claims)>;
  virtual bool Claim(const Chooser& choose, double leaseSeconds, std::optional<LadderSlot>* slot,
                     std::string* error) = 0;
  // Drops this process's claim of `slot`.
  virtual void Unclaim(const LadderSlot& slot) = 0;
  // Writes a played game and drops its claim, in one transaction. A game of
  // a slot that is in the database already (another process took it over
  // after the lease) is not written again: `*duplicate` says so.
  virtual bool AddGame(const LadderGame& game, bool* duplicate, std::string* error) = 0;
  // Keeps a replay under `name` (before its game), or reads it back.
  virtual bool WriteReplay(const std::string& name, const std::string& text,
                           std::string* error) = 0;
  virtual bool ReadReplay(const std::string& name, std::string* text, std::string* error) = 0;

 protected:
  std::string path_;
  LadderSettings settings_;
};

// Whether `database` names a PostgreSQL database (postgresql:// or postgres://).
bool IsPostgresUrl(const std::string& database);

// Makes a new ladder: an SQLite file at `database`, which must not exist, or
// the tables in an empty PostgreSQL database.
std::unique_ptr<LadderStore> CreateLadderStore(const std::string& database,
                                               const LadderSettings& settings, std::string* error);

// Opens a ladder ladder init made: an SQLite file (a regular file, not a
// link, not a FIFO) or a PostgreSQL database; brings an older schema up to
// date unless `readOnly`. Null, with `error` one line, when it cannot.
std::unique_ptr<LadderStore> OpenLadderStore(const std::string& database, bool readOnly,
                                             std::string* error);

}  // namespace morvak::host
