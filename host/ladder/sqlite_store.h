// The ladder in one SQLite file (WAL): the file opened, checked and brought
// up to the schema (sqlite_schema.cpp), and its bots, games, claims and
// replays (sqlite_games.cpp).
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "host/ladder/store.h"

namespace morvak::host {

// A prepared statement, finalized when it goes out of scope.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql) {
    sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  ~SqliteStatement() { sqlite3_finalize(statement_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  bool Ok() const { return statement_ != nullptr; }
  SqliteStatement& Bind(int at, long long value) {
    sqlite3_bind_int64(statement_, at, value);
    return *this;
  }
  SqliteStatement& Bind(int at, double value) {
    sqlite3_bind_double(statement_, at, value);
    return *this;
  }
  SqliteStatement& Bind(int at, const std::string& value) {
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
class SqliteTransaction {
 public:
  explicit SqliteTransaction(sqlite3* db) : db_(db) {}
  ~SqliteTransaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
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

// The ladder in one SQLite file.
class SqliteStore : public LadderStore {
 public:
  SqliteStore() = default;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;
  ~SqliteStore() override { sqlite3_close(db_); }

  // Makes the file at `path`, which must not exist, with `settings`.
  bool Create(const std::string& path, const LadderSettings& settings, std::string* error);
  // Opens the file ladder init made, migrating it unless `readOnly`.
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
  // Opens the file at `path` with `flags`, refusing a link, a FIFO, or for
  // a new file one that is there already; no SQL of the file's own runs.
  bool Prepare(const std::string& path, int flags, std::string* error);
  // Brings the schema up to kLadderSchema, in one transaction.
  bool Migrate(std::string* error);
  // Reads the game settings into settings_.
  bool ReadSettings(std::string* error);
  // Sets `error` to what SQLite's last error means for the user; false.
  bool Fail(const std::string& what, std::string* error);
  // Runs `sql`, a statement without rows.
  bool Exec(const char* sql, std::string* error);
  sqlite3* db_ = nullptr;
};

}  // namespace morvak::host
