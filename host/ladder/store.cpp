#include "host/ladder/store.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/game/game.h"
#include "host/ladder/pg_store.h"
#include "host/records/record_file.h"

namespace morvak::host {

namespace {

// "MORL" in the file's header: a ladder, not any SQLite file.
constexpr int kApplicationId = 0x4d4f524c;
// How long a command waits for another process's write before it says the file is locked.
constexpr int kBusyMilliseconds = 3000;

// Each migration brings the schema from its index to the next version.
constexpr const char* kMigrations[] = {
    // 1: the settings, the bots' versions and their games.
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE bots(id INTEGER PRIMARY KEY, name TEXT NOT NULL, version INTEGER NOT NULL,"
    " program TEXT NOT NULL, digest TEXT NOT NULL, added TEXT NOT NULL,"
    " retired INTEGER NOT NULL DEFAULT 0, UNIQUE(name, version));"
    "CREATE TABLE games(id INTEGER PRIMARY KEY, low INTEGER NOT NULL REFERENCES bots(id),"
    " high INTEGER NOT NULL REFERENCES bots(id), pairSet INTEGER NOT NULL,"
    " rotation INTEGER NOT NULL, seed INTEGER NOT NULL, record TEXT NOT NULL,"
    " replay TEXT NOT NULL, played TEXT NOT NULL, UNIQUE(low, high, pairSet, rotation));",
    // 2: games being played, so that two processes never play the same one.
    "CREATE TABLE claims(low INTEGER NOT NULL, high INTEGER NOT NULL, pairSet INTEGER NOT NULL,"
    " rotation INTEGER NOT NULL, pid INTEGER NOT NULL, host TEXT NOT NULL, expires REAL NOT NULL,"
    " PRIMARY KEY(low, high, pairSet, rotation));"
    "CREATE INDEX games_played ON games(played);",
    // 3: groups of more than two seats: the versions between the lowest and the highest.
    "ALTER TABLE games ADD COLUMN members TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE claims ADD COLUMN members TEXT NOT NULL DEFAULT '';",
};
static_assert(std::size(kMigrations) == kLadderSchema);

// A prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return statement_ != nullptr; }
  Statement& Bind(int at, long long value) {
    sqlite3_bind_int64(statement_, at, value);
    return *this;
  }
  Statement& Bind(int at, double value) {
    sqlite3_bind_double(statement_, at, value);
    return *this;
  }
  Statement& Bind(int at, const std::string& value) {
    sqlite3_bind_text(statement_, at, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return statement_ == nullptr ? SQLITE_ERROR : sqlite3_step(statement_); }
  bool IsInteger(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
  }
  long long Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double Real(int column) const { return sqlite3_column_double(statement_, column); }
  bool IsText(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    const int bytes = sqlite3_column_bytes(statement_, column);
    return text == nullptr
               ? ""
               : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// A transaction rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  int Begin() {
    const int code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    open_ = code == SQLITE_OK;
    return code;
  }
  int Commit() {
    const int code = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) open_ = false;
    return code;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

// The ladder in one SQLite file.
class SqliteStore : public LadderStore {
 public:
  SqliteStore() = default;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;
  ~SqliteStore() override { sqlite3_close(db_); }

  bool Create(const std::string& path, const LadderSettings& settings, std::string* error);
  bool Open(const std::string& path, bool readOnly, std::string* error);
  bool ReplaysInFiles() const override { return true; }
  bool Bots(std::vector<LadderBot>* bots, std::string* error) override;
  bool AddBot(const std::string& name, const std::string& program, const std::string& digest,
              LadderBot* added, std::string* error) override;
  bool RetireBot(const std::string& name, std::string* error) override;
  bool Games(std::vector<LadderGame>* games, std::string* error) override;
  bool Claim(const Chooser& choose, double leaseSeconds, std::optional<LadderSlot>* slot,
             std::string* error) override;
  void Unclaim(const LadderSlot& slot) override;
  bool AddGame(const LadderGame& game, bool* duplicate, std::string* error) override;
  bool WriteReplay(const std::string& name, const std::string& text, std::string* error) override;
  bool ReadReplay(const std::string& name, std::string* text, std::string* error) override;

 private:
  bool Prepare(const std::string& path, int flags, std::string* error);
  bool Migrate(std::string* error);
  bool ReadSettings(std::string* error);
  bool Fail(const std::string& what, std::string* error);
  bool Exec(const char* sql, std::string* error);
  sqlite3* db_ = nullptr;
};

bool SqliteStore::Fail(const std::string& what, std::string* error) {
  int code = db_ == nullptr ? SQLITE_CANTOPEN : sqlite3_extended_errcode(db_) & 0xff;
  // A full disk shows as an I/O error where SQLite cannot make its -shm file.
  if (db_ != nullptr && sqlite3_system_errno(db_) == ENOSPC) code = SQLITE_FULL;
  std::string why;
  switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      why = "locked by another process; nothing was changed (try again once it is done)";
      break;
    case SQLITE_FULL:
      why = "the disk is full; nothing was changed";
      break;
    case SQLITE_NOTADB:
      why = "not a ladder (not an SQLite database)";
      break;
    case SQLITE_CORRUPT:
      why = "damaged (restore it from a backup)";
      break;
    case SQLITE_READONLY:
      why = "read-only here; nothing was changed";
      break;
    default:
      why = db_ == nullptr ? "cannot be opened" : sqlite3_errmsg(db_);
  }
  *error = path_ + ": " + (what.empty() ? "" : what + ": ") + why;
  return false;
}

bool SqliteStore::Exec(const char* sql, std::string* error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  return Fail("", error);
}

bool SqliteStore::Prepare(const std::string& path, int flags, std::string* error) {
  path_ = path;
  struct stat info;
  const bool exists = lstat(path.c_str(), &info) == 0;
  if ((flags & SQLITE_OPEN_CREATE) != 0 && (exists || errno != ENOENT)) {
    *error = path + ": " + (exists ? "exists already" : std::strerror(errno));
    return false;
  }
  if ((flags & SQLITE_OPEN_CREATE) == 0) {
    if (!exists) {
      *error = path + ": " + std::strerror(errno) + " (ladder init makes one)";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      *error = path + ": " +
               (S_ISLNK(info.st_mode)    ? "a symbolic link, "
                : S_ISFIFO(info.st_mode) ? "a FIFO, "
                                         : "") +
               "not a ladder's file (give the file itself)";
      return false;
    }
  }
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    return Fail("", error);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  // A ladder's file runs no SQL of its own: no triggers or views of a
  // stranger's run inside these commands.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return true;
}

bool SqliteStore::Create(const std::string& path, const LadderSettings& settings,
                         std::string* error) {
  if (!Prepare(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)) return false;
  if (!Exec("PRAGMA journal_mode=WAL", error)) return false;
  if (!Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), error)) {
    return false;
  }
  if (!Migrate(error)) return false;
  Transaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("", error);
  for (const auto& [key, value] : SettingsRows(settings)) {
    Statement insert(db_, "INSERT INTO settings(key, value) VALUES(?, ?)");
    if (insert.Bind(1, key).Bind(2, value).Step() != SQLITE_DONE) {
      return Fail("", error);
    }
  }
  if (transaction.Commit() != SQLITE_OK) return Fail("", error);
  return ReadSettings(error);
}

bool SqliteStore::Open(const std::string& path, bool readOnly, std::string* error) {
  if (!Prepare(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, error)) return false;
  {
    Statement id(db_, "PRAGMA application_id");
    if (id.Step() != SQLITE_ROW) return Fail("", error);
    if (id.Integer(0) != kApplicationId) {
      *error = path + ": not a ladder (an SQLite database of something else)";
      return false;
    }
  }
  // Each only when needed: both take the file's write lock, which other
  // processes playing at the same time hold in turns.
  std::string mode;
  long long before = 0;
  {
    Statement read(db_, "PRAGMA journal_mode");
    if (read.Step() != SQLITE_ROW) return Fail("", error);
    mode = read.Text(0);
  }
  if (!readOnly && mode != "wal" && !Exec("PRAGMA journal_mode=WAL", error)) return false;
  {
    Statement read(db_, "PRAGMA user_version");
    if (read.Step() != SQLITE_ROW) return Fail("", error);
    before = read.Integer(0);
  }
  if (!readOnly && before < kLadderSchema && !Migrate(error)) return false;
  Statement version(db_, "PRAGMA user_version");
  if (version.Step() != SQLITE_ROW) return Fail("", error);
  if (version.Integer(0) != kLadderSchema) {
    *error = path + ": a ladder of schema " + std::to_string(version.Integer(0)) +
             (version.Integer(0) > kLadderSchema
                  ? ", newer than this morvak_host's " + std::to_string(kLadderSchema) +
                        ": use a newer morvak_host"
                  : ", older than this morvak_host's: run a ladder command that changes it once");
    return false;
  }
  return ReadSettings(error);
}

bool SqliteStore::Migrate(std::string* error) {
  Transaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("", error);
  Statement read(db_, "PRAGMA user_version");
  if (read.Step() != SQLITE_ROW) return Fail("", error);
  const long long version = read.Integer(0);
  if (version > kLadderSchema) {
    *error = path_ + ": a ladder of schema " + std::to_string(version) + ", newer than this " +
             "morvak_host's " + std::to_string(kLadderSchema) + ": use a newer morvak_host";
    return false;
  }
  if (version < 0) {
    *error = path_ + ": not a ladder (schema " + std::to_string(version) + ")";
    return false;
  }
  for (long long at = version; at < kLadderSchema; ++at) {
    if (!Exec(kMigrations[at], error)) return false;
    if (!Exec(("PRAGMA user_version=" + std::to_string(at + 1)).c_str(), error)) return false;
  }
  if (transaction.Commit() != SQLITE_OK) return Fail("", error);
  return true;
}

bool SqliteStore::ReadSettings(std::string* error) {
  Statement read(db_, "SELECT key, value FROM settings");
  std::vector<std::pair<std::string, std::string>> rows;
  int code;
  while ((code = read.Step()) == SQLITE_ROW) rows.emplace_back(read.Text(0), read.Text(1));
  if (code != SQLITE_DONE) return Fail("", error);
  if (!SettingsOfRows(rows, &settings_)) {
    *error = path_ + ": its settings are missing or out of range";
    return false;
  }
  return true;
}

bool SqliteStore::Bots(std::vector<LadderBot>* bots, std::string* error) {
  bots->clear();
  Statement read(db_,
                 "SELECT id, name, version, program, digest, added, retired FROM bots ORDER BY id");
  int code;
  while ((code = read.Step()) == SQLITE_ROW) {
    LadderBot bot;
    bot.id = read.Integer(0);
    bot.name = read.Text(1);
    bot.program = read.Text(3);
    bot.digest = read.Text(4);
    bot.added = read.Text(5);
    bot.retired = read.Integer(6) != 0;
    if (!read.IsInteger(2) || read.Integer(2) < 1 || read.Integer(2) > 1000000 ||
        bot.name.empty()) {
      *error = path_ + ": bot " + std::to_string(bot.id) + " is not one ladder add makes";
      return false;
    }
    bot.version = static_cast<int>(read.Integer(2));
    bot.label = VersionLabel(bot.name, bot.version);
    bots->push_back(std::move(bot));
  }
  if (code != SQLITE_DONE) return Fail("", error);
  return true;
}

bool SqliteStore::AddBot(const std::string& name, const std::string& program,
                         const std::string& digest, LadderBot* added, std::string* error) {
  Transaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("", error);
  Statement last(db_, "SELECT coalesce(max(version), 0) FROM bots WHERE name = ?");
  if (last.Bind(1, name).Step() != SQLITE_ROW) return Fail("", error);
  const long long version = last.Integer(0) + 1;
  Statement retire(db_, "UPDATE bots SET retired = 1 WHERE name = ?");
  if (retire.Bind(1, name).Step() != SQLITE_DONE) return Fail("", error);
  const std::string sql = std::string("INSERT INTO bots(name, version, program, digest, added) ") +
                          "VALUES(?, ?, ?, ?, " + kNow + ")";
  Statement insert(db_, sql.c_str());
  if (insert.Bind(1, name).Bind(2, version).Bind(3, program).Bind(4, digest).Step() !=
      SQLITE_DONE) {
    return Fail("", error);
  }
  added->id = sqlite3_last_insert_rowid(db_);
  added->name = name;
  added->version = static_cast<int>(version);
  added->program = program;
  added->digest = digest;
  added->label = VersionLabel(name, added->version);
  if (transaction.Commit() != SQLITE_OK) return Fail("", error);
  return true;
}

bool SqliteStore::RetireBot(const std::string& name, std::string* error) {
  Statement retire(db_, "UPDATE bots SET retired = 1 WHERE name = ? AND retired = 0");
  if (retire.Bind(1, name).Step() != SQLITE_DONE) return Fail("", error);
  if (sqlite3_changes(db_) == 0) {
    *error = path_ + ": no bot '" + name + "' that is not retired";
    return false;
  }
  return true;
}

bool SqliteStore::Games(std::vector<LadderGame>* games, std::string* error) {
  games->clear();
  Statement read(db_,
                 "SELECT id, low, high, pairSet, rotation, seed, record, replay, played, members "
                 "FROM games ORDER BY id");
  int code;
  while ((code = read.Step()) == SQLITE_ROW) {
    LadderGame game;
    game.id = read.Integer(0);
    const long long rotation = read.Integer(4);
    game.slot = {read.Integer(1),
                 read.Integer(2),
                 read.Integer(3),
                 static_cast<int>(rotation >= 0 && rotation < kMaxSeats ? rotation : 0),
                 {}};
    game.record = read.Text(6);
    game.replay = read.Text(7);
    game.played = read.Text(8);
    if (!read.IsInteger(5) || read.Integer(5) < 0 || game.slot.low >= game.slot.high ||
        read.Integer(3) < 0 || read.Integer(3) > 100000000 || !read.IsText(9) ||
        !ParseMiddle(read.Text(9), game.slot.low, game.slot.high, &game.slot.middle) ||
        rotation < 0 || rotation >= static_cast<long long>(game.slot.middle.size()) + 2) {
      *error = path_ + ": game " + std::to_string(game.id) + " is not one ladder play writes";
      return false;
    }
    game.seed = static_cast<std::uint64_t>(read.Integer(5));
    games->push_back(std::move(game));
  }
  if (code != SQLITE_DONE) return Fail("", error);
  return true;
}

bool SqliteStore::Claim(const Chooser& choose, double leaseSeconds, std::optional<LadderSlot>* slot,
                        std::string* error) {
  slot->reset();
  Transaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("", error);
  // A claim whose lease ran out, or whose process on this machine is gone
  // (killed in the middle of its game), is played again.
  const std::string host = HostName();
  std::vector<LadderSlot> claims;
  {
    Statement read(db_,
                   "SELECT low, high, pairSet, rotation, pid, host, expires, members FROM claims");
    std::vector<LadderSlot> stale;
    int code;
    while ((code = read.Step()) == SQLITE_ROW) {
      LadderSlot claim{
          read.Integer(0), read.Integer(1), read.Integer(2), static_cast<int>(read.Integer(3)), {}};
      // A claim's group counts only for the sets it keeps from others.
      ParseMiddle(read.Text(7), claim.low, claim.high, &claim.middle);
      const long long pid = read.Integer(4);
      const bool gone = read.Text(5) == host && pid > 0 && pid < (1LL << 31) &&
                        kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
      (gone || read.Real(6) < Now() ? stale : claims).push_back(claim);
    }
    if (code != SQLITE_DONE) return Fail("", error);
    for (const LadderSlot& claim : stale) {
      Statement drop(db_,
                     "DELETE FROM claims WHERE low = ? AND high = ? AND pairSet = ? AND "
                     "rotation = ?");
      if (drop.Bind(1, claim.low)
              .Bind(2, claim.high)
              .Bind(3, claim.set)
              .Bind(4, static_cast<long long>(claim.rotation))
              .Step() != SQLITE_DONE) {
        return Fail("", error);
      }
    }
  }
  std::vector<LadderBot> bots;
  std::vector<LadderGame> games;
  if (!Bots(&bots, error) || !Games(&games, error)) return false;
  *slot = choose(bots, games, claims);
  if (!*slot) return true;
  Statement insert(db_,
                   "INSERT INTO claims(low, high, pairSet, rotation, pid, host, expires, "
                   "members) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  if (insert.Bind(1, (*slot)->low)
          .Bind(2, (*slot)->high)
          .Bind(3, (*slot)->set)
          .Bind(4, static_cast<long long>((*slot)->rotation))
          .Bind(5, static_cast<long long>(getpid()))
          .Bind(6, host)
          .Bind(7, Now() + leaseSeconds)
          .Bind(8, MiddleText((*slot)->middle))
          .Step() != SQLITE_DONE) {
    return Fail("", error);
  }
  if (transaction.Commit() != SQLITE_OK) return Fail("", error);
  return true;
}

void SqliteStore::Unclaim(const LadderSlot& slot) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Statement drop(db_,
                   "DELETE FROM claims WHERE low = ? AND high = ? AND pairSet = ? AND "
                   "rotation = ? AND pid = ?");
    if (drop.Bind(1, slot.low)
            .Bind(2, slot.high)
            .Bind(3, slot.set)
            .Bind(4, static_cast<long long>(slot.rotation))
            .Bind(5, static_cast<long long>(getpid()))
            .Step() == SQLITE_DONE) {
      return;
    }
    // A game given up on a full disk: the log has no room for the delete. A
    // checkpoint that restarts the log lets it write over the log's own pages.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  }
}

bool SqliteStore::AddGame(const LadderGame& game, bool* duplicate, std::string* error) {
  Transaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("the game is not written", error);
  const std::string sql =
      std::string(
          "INSERT OR IGNORE INTO games(low, high, pairSet, rotation, seed, record, replay, ") +
      "members, played) VALUES(?, ?, ?, ?, ?, ?, ?, ?, " + kNow + ")";
  Statement insert(db_, sql.c_str());
  if (insert.Bind(1, game.slot.low)
          .Bind(2, game.slot.high)
          .Bind(3, game.slot.set)
          .Bind(4, static_cast<long long>(game.slot.rotation))
          .Bind(5, static_cast<long long>(game.seed))
          .Bind(6, game.record)
          .Bind(7, game.replay)
          .Bind(8, MiddleText(game.slot.middle))
          .Step() != SQLITE_DONE) {
    return Fail("the game is not written", error);
  }
  *duplicate = sqlite3_changes(db_) == 0;
  Statement drop(db_,
                 "DELETE FROM claims WHERE low = ? AND high = ? AND pairSet = ? AND rotation = ?");
  if (drop.Bind(1, game.slot.low)
          .Bind(2, game.slot.high)
          .Bind(3, game.slot.set)
          .Bind(4, static_cast<long long>(game.slot.rotation))
          .Step() != SQLITE_DONE) {
    return Fail("the game is not written", error);
  }
  if (transaction.Commit() != SQLITE_OK) return Fail("the game is not written", error);
  return true;
}

bool SqliteStore::WriteReplay(const std::string& name, const std::string& text,
                              std::string* error) {
  return WriteRecord(ReplayFolder() + "/" + name, text, error);
}

bool SqliteStore::ReadReplay(const std::string& name, std::string* text, std::string* error) {
  std::ifstream file(ReplayFolder() + "/" + name, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  if (!file) {
    *error = "the replay cannot be read";
    return false;
  }
  *text = contents.str();
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SettingsRows(const LadderSettings& settings) {
  return {{"size", std::to_string(settings.size)},
          {"rounds", std::to_string(settings.rounds)},
          {"maxFaults", std::to_string(settings.maxFaults)},
          {"turnTime", std::to_string(settings.turnSeconds)},
          {"seed", std::to_string(settings.seed)}};
}

bool SettingsOfRows(const std::vector<std::pair<std::string, std::string>>& rows,
                    LadderSettings* settings) {
  int found = 0;
  for (const auto& [key, value] : rows) {
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(number)) continue;
    const auto whole = [&](int* field, int low, int high) {
      if (number >= low && number <= high && number == std::floor(number)) {
        *field = static_cast<int>(number);
        ++found;
      }
    };
    if (key == "size") whole(&settings->size, 2, 1000);
    if (key == "rounds") whole(&settings->rounds, 1, 100000000);
    if (key == "maxFaults") whole(&settings->maxFaults, 1, 1000000);
    if (key == "turnTime" && number > 0 && number <= 3600) {
      settings->turnSeconds = number;
      ++found;
    }
    if (key == "seed" && number >= 0 && number < 9e15 &&
        value.find_first_not_of("0123456789") == std::string::npos) {
      settings->seed = std::stoull(value);
      ++found;
    }
  }
  return found == 5;
}

std::vector<long long> SlotMembers(const LadderSlot& slot) {
  std::vector<long long> members = {slot.low};
  members.insert(members.end(), slot.middle.begin(), slot.middle.end());
  members.push_back(slot.high);
  return members;
}

std::string MiddleText(const std::vector<long long>& middle) {
  std::string text;
  for (long long id : middle) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

bool ParseMiddle(const std::string& text, long long low, long long high,
                 std::vector<long long>* middle) {
  middle->clear();
  if (text.empty()) return true;
  if (text.size() > 200) return false;
  long long last = low;
  for (std::size_t at = 0;;) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string word = text.substr(at, comma - at);
    if (word.empty() || word.size() > 18 ||
        word.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const long long id = std::stoll(word);
    if (id <= last || id >= high) return false;
    middle->push_back(id);
    last = id;
    if (comma == text.size()) break;
    at = comma + 1;
  }
  return middle->size() <= static_cast<std::size_t>(kMaxSeats) - 2;
}

std::string VersionLabel(const std::string& name, int version) {
  return version == 1 ? name : name + "#" + std::to_string(version);
}

bool IsPostgresUrl(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<LadderStore> CreateLadderStore(const std::string& database,
                                               const LadderSettings& settings, std::string* error) {
  if (IsPostgresUrl(database)) return CreatePgStore(database, settings, error);
  auto store = std::make_unique<SqliteStore>();
  if (!store->Create(database, settings, error)) return nullptr;
  return store;
}

std::unique_ptr<LadderStore> OpenLadderStore(const std::string& database, bool readOnly,
                                             std::string* error) {
  if (IsPostgresUrl(database)) return OpenPgStore(database, readOnly, error);
  auto store = std::make_unique<SqliteStore>();
  if (!store->Open(database, readOnly, error)) return nullptr;
  return store;
}

}  // namespace morvak::host
