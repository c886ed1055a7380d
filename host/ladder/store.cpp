/*
 * Turns ladder settings, game places and version names into the text a database keeps and back,
 * and picks the backend for a database name. Reading is stricter than writing: the two parsers
 * check form and range before a value is used, and report a bad one by returning false. Creating
 * and opening branch on the same URL test, so a ladder goes to the same backend both times.
 */
#include "host/ladder/store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/game/game.h"
#include "host/ladder/pg_store.h"
#include "host/ladder/sqlite_store.h"

namespace morvak::host {

// std::to_string writes the turn time with six decimals, so 0.5 is kept as "0.500000", which
// strtod reads back as 0.5.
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
    // A row that is no finite number is skipped, not refused at once; its key then goes uncounted.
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
    // A double holds whole numbers exactly up to 2^53, about 9.007e15, so the bound is tested on
    // the double and the value reread as an integer. Digits only rules out "1e3" and "-1", which
    // strtod would take.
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
    // Without a further comma, find gives npos and min makes it the end of the text. A trailing
    // comma leaves an empty word, which is refused.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string word = text.substr(at, comma - at);
    // Eighteen digits always fit in a long long, so stoll below cannot throw.
    if (word.empty() || word.size() > 18 ||
        word.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const long long id = std::stoll(word);
    // Since `last` starts at `low`, one comparison checks the lower bound, the order and
    // duplicates: between 3 and 9, "5,7" passes, while "5,5" and "3,5" fail.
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
