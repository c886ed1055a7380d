/*
 * Keeps the ladder's bots, claims and games in SQLite tables and its replays in files. A game's
 * path is Claim, which picks a slot and reserves it, then AddGame, which stores the result and
 * drops the claim, or Unclaim when no result comes. Claim and AddGame each do their work in one
 * transaction, so claims and games change together. Methods that can report failure return false
 * with a reason in error, and what they filled in counts only after true.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "host/game/game.h"
#include "host/ladder/sqlite_store.h"
#include "host/records/record_file.h"

namespace morvak::host {

namespace {

// The zeroed buffer and the length one short of it leave a terminating zero even when the name is
// cut. Claims store the host because a pid means something only on its own machine.
std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// Wall-clock seconds, not a steady clock: lease ends are stored and compared by other processes,
// which need a common starting point.
double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An SQL expression in UTC, spliced into the statement text; bound as a parameter it would be
// stored as these very words.
constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

}  // namespace

bool SqliteStore::Bots(std::vector<LadderBot>* bots, std::string* error) {
  bots->clear();
  SqliteStatement read(
      db_, "SELECT id, name, version, program, digest, added, retired FROM bots ORDER BY id");
  int code;
  // Columns count from 0 here, while bound parameters count from 1.
  while ((code = read.Step()) == SQLITE_ROW) {
    LadderBot bot;
    bot.id = read.Integer(0);
    bot.name = read.Text(1);
    bot.program = read.Text(3);
    bot.digest = read.Text(4);
    bot.added = read.Text(5);
    bot.retired = read.Integer(6) != 0;
    // SQLite may hold any type in a column, so type and range are checked before the cast to int
    // below. One bad row refuses the whole read.
    if (!read.IsInteger(2) || read.Integer(2) < 1 || read.Integer(2) > 1000000 ||
        bot.name.empty()) {
      *error = path_ + ": bot " + std::to_string(bot.id) + " is not one ladder add makes";
      return false;
    }
    bot.version = static_cast<int>(read.Integer(2));
    bot.label = VersionLabel(bot.name, bot.version);
    bots->push_back(std::move(bot));
  }
  // The loop also ends on an error; only SQLITE_DONE means that all rows were seen.
  if (code != SQLITE_DONE) return Fail("", error);
  return true;
}

bool SqliteStore::AddBot(const std::string& name, const std::string& program,
                         const std::string& digest, LadderBot* added, std::string* error) {
  SqliteTransaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("", error);
  SqliteStatement last(db_, "SELECT coalesce(max(version), 0) FROM bots WHERE name = ?");
  if (last.Bind(1, name).Step() != SQLITE_ROW) return Fail("", error);
  // Retired versions count too, so a number is not used twice: after versions 1 and 2 comes 3, and
  // an unknown name gets 0 + 1 = 1.
  const long long version = last.Integer(0) + 1;
  // Must run before the insert, or it would retire the new version as well. The shared transaction
  // keeps a name from losing its old version without gaining the new one.
  SqliteStatement retire(db_, "UPDATE bots SET retired = 1 WHERE name = ?");
  if (retire.Bind(1, name).Step() != SQLITE_DONE) return Fail("", error);
  const std::string sql = std::string("INSERT INTO bots(name, version, program, digest, added) ") +
                          "VALUES(?, ?, ?, ?, " + kNow + ")";
  SqliteStatement insert(db_, sql.c_str());
  if (insert.Bind(1, name).Bind(2, version).Bind(3, program).Bind(4, digest).Step() !=
      SQLITE_DONE) {
    return Fail("", error);
  }
  // Belongs to this connection's own insert, so a bot added by another process cannot be mistaken
  // for it.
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
  // sqlite3_changes counts matched rows even when the value stays the same. The test for retired =
  // 0 makes a second retirement count 0 and be reported.
  SqliteStatement retire(db_, "UPDATE bots SET retired = 1 WHERE name = ? AND retired = 0");
  if (retire.Bind(1, name).Step() != SQLITE_DONE) return Fail("", error);
  if (sqlite3_changes(db_) == 0) {
    *error = path_ + ": no bot '" + name + "' that is not retired";
    return false;
  }
  return true;
}

bool SqliteStore::Games(std::vector<LadderGame>* games, std::string* error) {
  games->clear();
  SqliteStatement read(
      db_,
      "SELECT id, low, high, pairSet, rotation, seed, record, replay, played, members "
      "FROM games ORDER BY id");
  int code;
  while ((code = read.Step()) == SQLITE_ROW) {
    LadderGame game;
    game.id = read.Integer(0);
    const long long rotation = read.Integer(4);
    // A rotation out of range goes in as 0 only to keep the cast harmless; the check below looks
    // at the original value and refuses the row.
    game.slot = {read.Integer(1),
                 read.Integer(2),
                 read.Integer(3),
                 static_cast<int>(rotation >= 0 && rotation < kMaxSeats ? rotation : 0),
                 {}};
    game.record = read.Text(6);
    game.replay = read.Text(7);
    game.played = read.Text(8);
    // The order matters: ParseMiddle fills the middle that the rotation test then measures. Low
    // and high add two seats, so a middle of 3 allows rotations 0 to 4. Seeds are stored as signed
    // 64-bit numbers, and a negative one is refused.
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

// True with an empty slot means there is nothing to play; true with a slot means it is now
// reserved for this process.
bool SqliteStore::Claim(const Chooser& choose, double leaseSeconds, std::optional<LadderSlot>* slot,
                        std::string* error) {
  slot->reset();
  // Reading the claims, choosing and inserting belong to one transaction, so that two processes
  // cannot both take a slot they each saw free.
  SqliteTransaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("", error);
  // A claim whose lease ran out, or whose process on this machine is gone
  // (killed in the middle of its game), is played again.
  const std::string host = HostName();
  std::vector<LadderSlot> claims;
  {
    SqliteStatement read(
        db_, "SELECT low, high, pairSet, rotation, pid, host, expires, members FROM claims");
    // Collected first and deleted after the read ends, because deleting rows from a table still
    // being stepped through makes it unclear which rows the read returns.
    std::vector<LadderSlot> stale;
    int code;
    while ((code = read.Step()) == SQLITE_ROW) {
      LadderSlot claim{
          read.Integer(0), read.Integer(1), read.Integer(2), static_cast<int>(read.Integer(3)), {}};
      // A claim's group counts only for the sets it keeps from others.
      ParseMiddle(read.Text(7), claim.low, claim.high, &claim.middle);
      // Signal 0 sends nothing and only tests for the process. ESRCH alone means it is gone; a
      // refusal for lack of permission means it lives. Zero and negative pids would address
      // groups, and the upper bound keeps the cast exact. On another host only the lease decides:
      // a dead player's claim there stays until it expires.
      const long long pid = read.Integer(4);
      const bool gone = read.Text(5) == host && pid > 0 && pid < (1LL << 31) &&
                        kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
      (gone || read.Real(6) < Now() ? stale : claims).push_back(claim);
    }
    if (code != SQLITE_DONE) return Fail("", error);
    for (const LadderSlot& claim : stale) {
      SqliteStatement drop(db_,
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
  // Read inside the same transaction as the claims, so the chooser sees all three as of one
  // moment.
  if (!Bots(&bots, error) || !Games(&games, error)) return false;
  *slot = choose(bots, games, claims);
  if (!*slot) return true;
  SqliteStatement insert(db_,
                         "INSERT INTO claims(low, high, pairSet, rotation, pid, host, expires, "
                         "members) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  // The expiry is an absolute time: claimed at 1000 with a lease of 60 seconds, the slot is stale
  // once Now() passes 1060.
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
  // Other connections see the claim only from here on, so the game must not start earlier.
  if (transaction.Commit() != SQLITE_OK) return Fail("", error);
  return true;
}

// Reports no failure: a claim that cannot be deleted stays until its lease runs out or its process
// is found gone. The pid in the condition spares a claim that a process with another pid has since
// taken over.
void SqliteStore::Unclaim(const LadderSlot& slot) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SqliteStatement drop(db_,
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

// A slot that already has a game keeps the first one: the insert is ignored, no row changes, and
// duplicate becomes true while the call still succeeds.
bool SqliteStore::AddGame(const LadderGame& game, bool* duplicate, std::string* error) {
  SqliteTransaction transaction(db_);
  if (transaction.Begin() != SQLITE_OK) return Fail("the game is not written", error);
  const std::string sql =
      std::string(
          "INSERT OR IGNORE INTO games(low, high, pairSet, rotation, seed, record, replay, ") +
      "members, played) VALUES(?, ?, ?, ?, ?, ?, ?, ?, " + kNow + ")";
  SqliteStatement insert(db_, sql.c_str());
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
  // Unlike Unclaim this ignores the pid, since a slot with a game needs no claim, whoever holds
  // it. Within the one transaction, others never see the slot without both claim and game.
  SqliteStatement drop(
      db_, "DELETE FROM claims WHERE low = ? AND high = ? AND pairSet = ? AND rotation = ?");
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
  // The file lies outside any transaction, so a failed AddGame does not take it back.
  return WriteRecord(ReplayFolder() + "/" + name, text, error);
}

bool SqliteStore::ReadReplay(const std::string& name, std::string* text, std::string* error) {
  // The name is joined to the folder unchecked, so callers must test it first, as ReplayPage does
  // with ReplayNameUsable.
  std::ifstream file(ReplayFolder() + "/" + name, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  // Tests the file, not the string stream: copying an empty file marks only the string stream as
  // failed, so an empty replay gives empty text and true.
  if (!file) {
    *error = "the replay cannot be read";
    return false;
  }
  *text = contents.str();
  return true;
}

}  // namespace morvak::host
