/*
 * Creates or opens the database file behind a SqliteStore and leaves it ready for use: connection
 * configured, schema current, settings loaded. Create and Open both begin with Prepare, which sets
 * path_ and db_; the journal mode and Migrate follow, and ReadSettings comes last and fills
 * settings_. A failed step returns false with a message in `error`, mostly through Fail, which
 * reads the connection's last error and so has to run before another call on db_ replaces it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/ladder/sqlite_store.h"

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
// A new entry in kMigrations needs kLadderSchema raised with it. Migrate indexes the array by
// version up to kLadderSchema, so this equality also bounds that index from above.
static_assert(std::size(kMigrations) == kLadderSchema);

}  // namespace

bool SqliteStore::Fail(const std::string& what, std::string* error) {
  // The low byte of an extended code is its primary code, which the cases below name:
  // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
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
  // lstat describes a link itself, not its target, so a dangling link counts as existing and a
  // link to a good ladder still fails the regular-file test below.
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
  // SQLite usually gives back a handle even when opening fails, so Fail can ask it for the reason
  // and the destructor closes it. NOFOLLOW repeats the link test at the open itself, in case the
  // path changed after lstat.
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    return Fail("", error);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  // A ladder's file runs no SQL of its own: no triggers or views of a
  // stranger's run inside these commands.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // These switches belong to the connection and are not kept in the file, so each opening sets
  // them before its first statement.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return true;
}

bool SqliteStore::Create(const std::string& path, const LadderSettings& settings,
                         std::string* error) {
  if (!Prepare(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)) return false;
  // SQLite cannot enter WAL mode inside a transaction, so this comes before Migrate begins one.
  if (!Exec("PRAGMA journal_mode=WAL", error)) return false;
  if (!Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), error)) {
    return false;
  }
  if (!Migrate(error)) return false;
  // Migrate has committed its own transaction by now; SQLite does not nest them, so the settings
  // get a second one.
  SqliteTransaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("", error);
  for (const auto& [key, value] : SettingsRows(settings)) {
    SqliteStatement insert(db_, "INSERT INTO settings(key, value) VALUES(?, ?)");
    // A row that cannot be inserted, such as a repeated key, undoes them all. Fail composes its
    // message before the destructor rolls back, so the rollback cannot replace the error it
    // reports.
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
    SqliteStatement id(db_, "PRAGMA application_id");
    // SQLite puts off reading the file until the first statement, so a file that is no database
    // gets past Prepare and is found out here.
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
    // The block finalizes this statement before the mode may change: SQLite does not switch to WAL
    // while another statement on the connection is active.
    SqliteStatement read(db_, "PRAGMA journal_mode");
    if (read.Step() != SQLITE_ROW) return Fail("", error);
    mode = read.Text(0);
  }
  if (!readOnly && mode != "wal" && !Exec("PRAGMA journal_mode=WAL", error)) return false;
  {
    SqliteStatement read(db_, "PRAGMA user_version");
    if (read.Step() != SQLITE_ROW) return Fail("", error);
    before = read.Integer(0);
  }
  if (!readOnly && before < kLadderSchema && !Migrate(error)) return false;
  // Asked again because Migrate, here or in another process, may have moved the number since the
  // first reading.
  SqliteStatement version(db_, "PRAGMA user_version");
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
  SqliteTransaction transaction(db_);
  // The write lock is taken before the version is read. If two processes both saw version 1 in
  // Open, the second waits here, then reads 3 and has nothing left to run.
  if (transaction.Begin() != SQLITE_OK) return Fail("", error);
  SqliteStatement read(db_, "PRAGMA user_version");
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
  // From version 1 this runs kMigrations[1] and kMigrations[2], setting user_version to 2 and then
  // 3. The number is part of the transaction, so a failure takes it back together with the tables.
  for (long long at = version; at < kLadderSchema; ++at) {
    if (!Exec(kMigrations[at], error)) return false;
    if (!Exec(("PRAGMA user_version=" + std::to_string(at + 1)).c_str(), error)) return false;
  }
  if (transaction.Commit() != SQLITE_OK) return Fail("", error);
  return true;
}

bool SqliteStore::ReadSettings(std::string* error) {
  SqliteStatement read(db_, "SELECT key, value FROM settings");
  std::vector<std::pair<std::string, std::string>> rows;
  int code;
  while ((code = read.Step()) == SQLITE_ROW) rows.emplace_back(read.Text(0), read.Text(1));
  // The loop also ends on an error, even one from preparing the statement, so only SQLITE_DONE
  // shows that the rows are complete.
  if (code != SQLITE_DONE) return Fail("", error);
  if (!SettingsOfRows(rows, &settings_)) {
    *error = path_ + ": its settings are missing or out of range";
    return false;
  }
  return true;
}

}  // namespace morvak::host
