/*
 * Keeps a ladder in a PostgreSQL database, one connection a store, so that workers on several
 * machines can share it. CreatePgStore and OpenPgStore connect, make or migrate the schema in one
 * transaction, then read the settings. Statements go through Query, whose result the caller
 * checks, or through Exec, which also rolls back on failure. A game passes from claims to games:
 * Claim reserves a slot under a lease, WriteReplay stores the replay, and AddGame adds the result
 * and drops the claim in one transaction.
 */
#include "host/ladder/pg_store.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>

#include "host/game/game.h"

namespace morvak::host {

namespace {

// Each migration brings the schema from its index to the next version.
constexpr const char* kMigrations[] = {
    // 1: the settings, the bots' versions, their games and their replays.
    "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE bots(id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, version INTEGER NOT NULL,"
    " program TEXT NOT NULL, digest TEXT NOT NULL, added TEXT NOT NULL,"
    " retired BOOLEAN NOT NULL DEFAULT false, UNIQUE(name, version));"
    "CREATE TABLE games(id BIGSERIAL PRIMARY KEY, low BIGINT NOT NULL REFERENCES bots(id),"
    " high BIGINT NOT NULL REFERENCES bots(id), pairSet BIGINT NOT NULL,"
    " rotation INTEGER NOT NULL, seed BIGINT NOT NULL, record TEXT NOT NULL,"
    " replay TEXT NOT NULL, played TEXT NOT NULL, UNIQUE(low, high, pairSet, rotation));"
    "CREATE TABLE replays(name TEXT PRIMARY KEY, body TEXT NOT NULL);",
    // 2: games being played, each by one worker until its lease runs out.
    "CREATE TABLE claims(low BIGINT NOT NULL, high BIGINT NOT NULL, pairSet BIGINT NOT NULL,"
    " rotation INTEGER NOT NULL, worker TEXT NOT NULL, expires TIMESTAMPTZ NOT NULL,"
    " PRIMARY KEY(low, high, pairSet, rotation));",
    // 3: groups of more than two seats: the versions between the lowest and the highest.
    "ALTER TABLE games ADD COLUMN members TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE claims ADD COLUMN members TEXT NOT NULL DEFAULT '';",
};
// A new migration needs kLadderSchema raised with it: the stored version is the number of
// migrations applied, and Open uses it as an index into the list.
static_assert(std::size(kMigrations) == kLadderSchema);

// How errors name the database: never by its URL, which may hold a password.
constexpr const char* kNamed = "the PostgreSQL ladder";

// An SQL expression, joined into statements as it stands. It takes the server's clock in UTC, so
// times written by workers on different machines can be compared.
constexpr const char* kNow = "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";

// A query's result, cleared when it goes out of scope.
class Result {
 public:
  // Takes ownership of the pointer, and copying is deleted because two owners would clear it
  // twice. Null, which libpq returns when it runs out of memory, is accepted: its status reads as
  // an error, so Ok is false.
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool Ok() const {
    const ExecStatusType status = PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int Rows() const { return PQntuples(result_); }
  // The row and column must exist, since PQgetvalue returns null for one out of range. An SQL NULL
  // reads as an empty string.
  std::string Text(int row, int column) const { return PQgetvalue(result_, row, column); }
  long long Integer(int row, int column) const {
    // Results arrive as text, and text without a number in it gives 0.
    return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
  }
  long long Affected() const { return std::strtoll(PQcmdTuples(result_), nullptr, 10); }

 private:
  PGresult* result_;
};

// Host name and process id, such as node1:4242, tell this process's claims from those of other
// workers. The zeroed buffer and the byte held back keep the name terminated even when gethostname
// cuts it.
std::string Worker() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return std::string(name) + ":" + std::to_string(getpid());
}

class PgStore : public LadderStore {
 public:
  // PQfinish is due after a failed connection too, and it accepts null, so a store that never
  // connected can be destroyed.
  ~PgStore() override { PQfinish(connection_); }

  bool Connect(const std::string& url, bool readOnly, std::string* error) {
    path_ = url;
    connection_ = PQconnectdb(url.c_str());
    if (PQstatus(connection_) != CONNECTION_OK) return Fail("cannot connect", error);
    // Drops the server's notices, which libpq would otherwise print on standard error.
    PQsetNoticeProcessor(
        connection_, [](void*, const char*) {}, nullptr);
    // From here on the server itself refuses writes in this connection's transactions, whichever
    // method is called.
    if (readOnly && !Exec("SET default_transaction_read_only = on", {}, error)) return false;
    return true;
  }

  // Everything up to COMMIT is one transaction, table creation included, as PostgreSQL can roll
  // that back. A failure at any step therefore leaves no half-made ladder.
  bool Create(const LadderSettings& settings, std::string* error) {
    if (!Exec("BEGIN", {}, error)) return false;
    Result tables(
        Query("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
              "current_schema() AND table_name IN ('settings', 'bots', 'games')",
              {}));
    if (!tables.Ok()) return Fail("", error);
    // Any one of the three tables in the current schema is enough to refuse, while a ladder in
    // another schema does not count.
    if (tables.Integer(0, 0) != 0) {
      *error = std::string(kNamed) + ": holds a ladder already";
      return false;
    }
    for (const char* migration : kMigrations) {
      if (!Exec(migration, {}, error)) return false;
    }
    // A new ladder runs all the migrations and so starts at the latest version. The table gets
    // exactly one row, which Open insists on.
    if (!Exec("CREATE TABLE schema(version INTEGER NOT NULL)", {}, error) ||
        !Exec("INSERT INTO schema VALUES($1)", {std::to_string(kLadderSchema)}, error)) {
      return false;
    }
    for (const auto& [key, value] : SettingsRows(settings)) {
      if (!Exec("INSERT INTO settings(key, value) VALUES($1, $2)", {key, value}, error)) {
        return false;
      }
    }
    return Exec("COMMIT", {}, error) && ReadSettings(error);
  }

  bool Open(bool readOnly, std::string* error) {
    if (!Exec("BEGIN", {}, error)) return false;
    // The lock makes two processes that open an old ladder take turns: the second waits, then
    // reads the version already raised and migrates nothing. Plain reads go on meanwhile, and a
    // read-only store needs no lock as it never migrates.
    if (!readOnly && !Exec("LOCK TABLE schema IN EXCLUSIVE MODE", {}, error)) {
      *error = std::string(kNamed) + ": not a ladder (no schema table)";
      return false;
    }
    Result version(Query("SELECT version FROM schema", {}));
    if (!version.Ok() || version.Rows() != 1) {
      *error = std::string(kNamed) + ": not a ladder (ladder init makes one)";
      return false;
    }
    const long long found = version.Integer(0, 0);
    if (found > kLadderSchema || found < 1) {
      *error = std::string(kNamed) + ": a ladder of schema " + std::to_string(found) +
               ", newer than this " + "morvak_host's " + std::to_string(kLadderSchema) +
               ": use a newer morvak_host";
      return false;
    }
    if (found < kLadderSchema && readOnly) {
      *error = std::string(kNamed) +
               ": a ladder of an older schema: run a ladder command that changes it once";
      return false;
    }
    // A ladder at version 1 runs the entries at index 1 and 2 and ends at version 3; one already
    // at 3 runs none.
    for (long long at = found; at < kLadderSchema; ++at) {
      if (!Exec(kMigrations[at], {}, error)) return false;
    }
    // The new version is committed together with the migrations, so the number and the tables
    // cannot disagree after a failure.
    if ((found < kLadderSchema &&
         !Exec("UPDATE schema SET version = $1", {std::to_string(kLadderSchema)}, error)) ||
        !Exec("COMMIT", {}, error)) {
      return false;
    }
    return ReadSettings(error);
  }

  // Replays are rows here, so PlayLadder prepares no replay folder.
  bool ReplaysInFiles() const override { return false; }

  bool Bots(std::vector<LadderBot>* bots, std::string* error) override {
    bots->clear();
    Result read(
        Query("SELECT id, name, version, program, digest, added, retired FROM bots "
              "ORDER BY id",
              {}));
    if (!read.Ok()) return Fail("", error);
    for (int row = 0; row < read.Rows(); ++row) {
      LadderBot bot;
      bot.id = read.Integer(row, 0);
      bot.name = read.Text(row, 1);
      const long long version = read.Integer(row, 2);
      bot.program = read.Text(row, 3);
      bot.digest = read.Text(row, 4);
      bot.added = read.Text(row, 5);
      // Booleans arrive in text form, as t or f.
      bot.retired = read.Text(row, 6) == "t";
      // The version is checked while still a long long, so the cast to int below cannot change it.
      // One bad row fails the whole read and is not skipped.
      if (version < 1 || version > 1000000 || bot.name.empty() || bot.id < 1) {
        *error = std::string(kNamed) + ": bot " + std::to_string(bot.id) +
                 " is not one ladder add makes";
        return false;
      }
      bot.version = static_cast<int>(version);
      bot.label = VersionLabel(bot.name, bot.version);
      bots->push_back(std::move(bot));
    }
    return true;
  }

  bool AddBot(const std::string& name, const std::string& program, const std::string& digest,
              LadderBot* added, std::string* error) override {
    // One writer of the bots at a time, so that two adds of a name take two versions.
    if (!Exec("BEGIN", {}, error) || !Exec("LOCK TABLE bots IN EXCLUSIVE MODE", {}, error)) {
      return false;
    }
    Result last(Query("SELECT coalesce(max(version), 0) FROM bots WHERE name = $1", {name}));
    if (!last.Ok()) return Fail("", error);
    // The highest version counts retired ones too, so no number is used twice: after versions 1
    // and 2, both retired, the next is 3. For a new name coalesce gives 0, and the first version
    // is 1.
    const long long version = last.Integer(0, 0) + 1;
    // This has to come before the insert: it matches by name alone and would retire the new
    // version as well. Within one transaction, other connections never see the bot with no active
    // version in between.
    if (!Exec("UPDATE bots SET retired = true WHERE name = $1", {name}, error)) return false;
    Result insert(Query(std::string("INSERT INTO bots(name, version, program, digest, added) ") +
                            "VALUES($1, $2, $3, $4, " + kNow + ") RETURNING id",
                        {name, std::to_string(version), program, digest}));
    if (!insert.Ok()) return Fail("", error);
    // Filled before the commit, so `added` describes a stored bot only when the method returns
    // true.
    added->id = insert.Integer(0, 0);
    added->name = name;
    added->version = static_cast<int>(version);
    added->program = program;
    added->digest = digest;
    added->label = VersionLabel(name, added->version);
    return Exec("COMMIT", {}, error);
  }

  bool RetireBot(const std::string& name, std::string* error) override {
    Result retire(Query("UPDATE bots SET retired = true WHERE name = $1 AND NOT retired", {name}));
    if (!retire.Ok()) return Fail("", error);
    // Versions already retired are not matched, so retiring a name twice is an error the second
    // time, the same as an unknown name.
    if (retire.Affected() == 0) {
      *error = std::string(kNamed) + ": no bot '" + name + "' that is not retired";
      return false;
    }
    return true;
  }

  bool Games(std::vector<LadderGame>* games, std::string* error) override {
    games->clear();
    Result read(
        Query("SELECT id, low, high, pairSet, rotation, seed, record, replay, played, members "
              "FROM games ORDER BY id",
              {}));
    if (!read.Ok()) return Fail("", error);
    for (int row = 0; row < read.Rows(); ++row) {
      LadderGame game;
      game.id = read.Integer(row, 0);
      const long long rotation = read.Integer(row, 4);
      // A rotation out of range goes in as 0 only to keep the cast within bounds; the value as
      // read is tested below and refuses the row.
      game.slot = {read.Integer(row, 1),
                   read.Integer(row, 2),
                   read.Integer(row, 3),
                   static_cast<int>(rotation >= 0 && rotation < kMaxSeats ? rotation : 0),
                   {}};
      game.record = read.Text(row, 6);
      game.replay = read.Text(row, 7);
      game.played = read.Text(row, 8);
      const long long seed = read.Integer(row, 5);
      // The two ids must be in order, with the other members between them. A group seats its
      // middle members plus two, and the rotation must be below that: a pair allows 0 and 1, a
      // group with one middle member 0 to 2.
      if (seed < 0 || game.slot.low >= game.slot.high || game.slot.set < 0 ||
          game.slot.set > 100000000 ||
          !ParseMiddle(read.Text(row, 9), game.slot.low, game.slot.high, &game.slot.middle) ||
          rotation < 0 || rotation >= static_cast<long long>(game.slot.middle.size()) + 2) {
        *error = std::string(kNamed) + ": game " + std::to_string(game.id) +
                 " is not one ladder play writes";
        return false;
      }
      game.seed = static_cast<std::uint64_t>(seed);
      games->push_back(std::move(game));
    }
    return true;
  }

  // True with `slot` set means a claim is held, true with it empty means that the chooser found
  // nothing to play, and false means an error.
  bool Claim(const Chooser& choose, double leaseSeconds, std::optional<LadderSlot>* slot,
             std::string* error) override {
    slot->reset();
    const std::string lease = std::to_string(leaseSeconds);
    // A game whose worker's lease ran out (it died, or its machine did) is
    // taken over first; workers that look at the same time skip each other's.
    {
      if (!Exec("BEGIN", {}, error)) return false;
      Result stale(
          Query("SELECT low, high, pairSet, rotation, members FROM claims WHERE expires < now() "
                "ORDER BY expires LIMIT 1 FOR UPDATE SKIP LOCKED",
                {}));
      if (!stale.Ok()) return Fail("", error);
      if (stale.Rows() == 1) {
        LadderSlot taken{stale.Integer(0, 0),
                         stale.Integer(0, 1),
                         stale.Integer(0, 2),
                         static_cast<int>(stale.Integer(0, 3)),
                         {}};
        // Read again at full width, so that the range check sees the stored value and not the one
        // narrowed to int.
        const long long rotation = stale.Integer(0, 3);
        if (!ParseMiddle(stale.Text(0, 4), taken.low, taken.high, &taken.middle) || rotation < 0 ||
            rotation >= static_cast<long long>(taken.middle.size()) + 2) {
          *error = std::string(kNamed) + ": a claimed game is not one ladder play claims";
          // Ends the transaction and with it the lock on the claim's row.
          Result rollback(PQexec(connection_, "ROLLBACK"));
          return false;
        }
        // The row stays locked until the commit, and by then it has a new worker and a later
        // expiry, so another worker's search no longer finds it stale.
        if (!Exec("UPDATE claims SET worker = $5, expires = now() + $6 * interval '1 second' "
                  "WHERE low = $1 AND high = $2 AND pairSet = $3 AND rotation = $4",
                  {Text(taken.low), Text(taken.high), Text(taken.set), Text(taken.rotation),
                   Worker(), lease},
                  error) ||
            !Exec("COMMIT", {}, error)) {
          return false;
        }
        *slot = taken;
        return true;
      }
      if (!Exec("COMMIT", {}, error)) return false;
    }
    // Else a new one: chosen from what is there now, and claimed unless
    // another worker claimed the same one meanwhile, then chosen again.
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::vector<LadderBot> bots;
      std::vector<LadderGame> games;
      // REPEATABLE READ gives the three queries one snapshot. Without it a game finished between
      // them could be missing from both lists, not yet in games when those were read and gone from
      // claims afterwards, and would be chosen again.
      if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ", {}, error)) return false;
      if (!Bots(&bots, error) || !Games(&games, error)) return false;
      Result live(Query("SELECT low, high, pairSet, rotation, members FROM claims", {}));
      if (!live.Ok()) return Fail("", error);
      std::vector<LadderSlot> claims;
      for (int row = 0; row < live.Rows(); ++row) {
        LadderSlot claim{live.Integer(row, 0),
                         live.Integer(row, 1),
                         live.Integer(row, 2),
                         static_cast<int>(live.Integer(row, 3)),
                         {}};
        // A claim's group counts only for the sets it keeps from others.
        ParseMiddle(live.Text(row, 4), claim.low, claim.high, &claim.middle);
        claims.push_back(std::move(claim));
      }
      if (!Exec("COMMIT", {}, error)) return false;
      // No transaction is open while the chooser works, so it holds up no other worker, but its
      // lists may be out of date by the time of the insert.
      const std::optional<LadderSlot> chosen = choose(bots, games, claims);
      if (!chosen) return true;
      // NOT EXISTS catches a slot whose game was finished since the snapshot and whose claim is
      // gone; ON CONFLICT catches one that is claimed right now. Either way no row goes in,
      // Affected is 0 and the next attempt reads everything afresh.
      Result insert(Query(
          "INSERT INTO claims(low, high, pairSet, rotation, worker, expires, members) "
          "SELECT $1, $2, $3, $4, $5, now() + $6 * interval '1 second', $7 WHERE NOT EXISTS "
          "(SELECT 1 FROM games WHERE low = $1 AND high = $2 AND pairSet = $3 AND rotation = $4) "
          "ON CONFLICT DO NOTHING",
          {Text(chosen->low), Text(chosen->high), Text(chosen->set), Text(chosen->rotation),
           Worker(), lease, MiddleText(chosen->middle)}));
      if (!insert.Ok()) return Fail("", error);
      if (insert.Affected() == 1) {
        *slot = chosen;
        return true;
      }
    }
    *error =
        std::string(kNamed) + ": no game could be claimed: the other workers took each one first";
    return false;
  }

  // The test on the worker leaves alone a claim that another process took over after the lease ran
  // out. A failure is not reported; the claim then stays until its lease ends.
  void Unclaim(const LadderSlot& slot) override {
    Result drop(
        Query("DELETE FROM claims WHERE low = $1 AND high = $2 AND pairSet = $3 AND "
              "rotation = $4 AND worker = $5",
              {Text(slot.low), Text(slot.high), Text(slot.set), Text(slot.rotation), Worker()}));
  }

  bool AddGame(const LadderGame& game, bool* duplicate, std::string* error) override {
    const LadderSlot& s = game.slot;
    if (!Exec("BEGIN", {}, error)) return false;
    // If the slot has a game already, the insert changes no row: the first result stays, and
    // `duplicate` tells the caller.
    Result insert(
        Query(std::string("INSERT INTO games(low, high, pairSet, rotation, seed, ") +
                  "record, replay, members, played) VALUES($1, $2, $3, $4, $5, $6, $7, "
                  "$8, " +
                  kNow + ") ON CONFLICT DO NOTHING",
              {Text(s.low), Text(s.high), Text(s.set), Text(s.rotation), std::to_string(game.seed),
               game.record, game.replay, MiddleText(s.middle)}));
    if (!insert.Ok()) return Fail("the game is not written", error);
    *duplicate = insert.Affected() == 0;
    // There is no test on the worker here: once the game is stored nobody has to play it, whoever
    // holds the claim. Sharing the insert's transaction means that no other worker sees the slot
    // as neither claimed nor played.
    if (!Exec("DELETE FROM claims WHERE low = $1 AND high = $2 AND pairSet = $3 AND "
              "rotation = $4",
              {Text(s.low), Text(s.high), Text(s.set), Text(s.rotation)}, error)) {
      return false;
    }
    return Exec("COMMIT", {}, error);
  }

  // Replaces a replay of the same name, and is committed by itself before AddGame begins.
  bool WriteReplay(const std::string& name, const std::string& text, std::string* error) override {
    return Exec(
        "INSERT INTO replays(name, body) VALUES($1, $2) ON CONFLICT (name) DO UPDATE SET body = "
        "excluded.body",
        {name, text}, error);
  }

  bool ReadReplay(const std::string& name, std::string* text, std::string* error) override {
    Result read(Query("SELECT body FROM replays WHERE name = $1", {name}));
    // A name without a row and a failed query give the same message.
    if (!read.Ok() || read.Rows() != 1) {
      *error = "the replay cannot be read";
      return false;
    }
    *text = read.Text(0, 0);
    return true;
  }

 private:
  static std::string Text(long long value) { return std::to_string(value); }

  // Every value goes as a bound parameter, never into the SQL's text.
  PGresult* Query(const std::string& sql, const std::vector<std::string>& values) {
    // The pointers reach into the strings of `values`, which outlive the call. Parameters are sent
    // as text with their types left to the server, and the final 0 asks for text results, which
    // Text and Integer expect.
    std::vector<const char*> pointers;
    for (const std::string& value : values) pointers.push_back(value.c_str());
    return PQexecParams(connection_, sql.c_str(), static_cast<int>(pointers.size()), nullptr,
                        pointers.data(), nullptr, nullptr, 0);
  }

  // Use it for statements whose rows are not needed. One with values must be a single statement,
  // as PQexecParams accepts no more than one.
  bool Exec(const std::string& sql, const std::vector<std::string>& values, std::string* error) {
    // Without values, as a script: a migration is several statements.
    Result result(values.empty() ? PQexec(connection_, sql.c_str()) : Query(sql, values));
    if (result.Ok()) return true;
    // The message is taken before the ROLLBACK, which would replace the connection's last error.
    // The rollback is needed because the server refuses further statements in a failed
    // transaction; outside one it does no harm.
    Fail("", error);
    Result rollback(PQexec(connection_, "ROLLBACK"));
    return false;
  }

  bool Fail(const std::string& what, std::string* error) {
    std::string why = PQerrorMessage(connection_);
    // Keeps the first line without its prefix, so "ERROR:  relation x does not exist" with details
    // below becomes "relation x does not exist". The result is always false, so that callers can
    // return the call itself.
    why = why.substr(0, why.find('\n'));
    if (why.rfind("ERROR:  ", 0) == 0) why = why.substr(8);
    *error = "the PostgreSQL ladder: " + (what.empty() ? "" : what + ": ") +
             (why.empty() ? "failed" : why);
    return false;
  }

  // Create reads its settings back through this too, so the store holds what the database does and
  // has passed the same range check as an opened one.
  bool ReadSettings(std::string* error) {
    Result read(Query("SELECT key, value FROM settings", {}));
    if (!read.Ok()) return Fail("", error);
    std::vector<std::pair<std::string, std::string>> rows;
    for (int row = 0; row < read.Rows(); ++row)
      rows.emplace_back(read.Text(row, 0), read.Text(row, 1));
    if (!SettingsOfRows(rows, &settings_)) {
      *error = "the PostgreSQL ladder: its settings are missing or out of range";
      return false;
    }
    return true;
  }

  PGconn* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<LadderStore> CreatePgStore(const std::string& url, const LadderSettings& settings,
                                           std::string* error) {
  auto store = std::make_unique<PgStore>();
  // The store is handed out only when both steps worked. Otherwise it is destroyed here, which
  // closes the connection and so drops a transaction still open.
  if (!store->Connect(url, false, error) || !store->Create(settings, error)) return nullptr;
  return store;
}

std::unique_ptr<LadderStore> OpenPgStore(const std::string& url, bool readOnly,
                                         std::string* error) {
  auto store = std::make_unique<PgStore>();
  // `readOnly` goes to both steps: Connect has the server refuse writes, and Open then turns down
  // an older schema, as it could not migrate it.
  if (!store->Connect(url, readOnly, error) || !store->Open(readOnly, error)) return nullptr;
  return store;
}

}  // namespace morvak::host
