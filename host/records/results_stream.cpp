/*
 * Writes and reads a results stream, which is one JSON document a line: the settings first, then a
 * game on each line. ResultOf condenses a match into a GameResult, and SettingsLine and ResultLine
 * write the lines. ReadResults goes the other way, taking the settings first because they bound
 * the values of the games after them, and passes each accepted game to a callback. The keys
 * written must stay the ones that ParseSettings and ParseGame look up. GroupSets carries what has
 * been seen of each set from game to game, for streams of groups.
 */
#include "host/records/results_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <type_traits>

namespace morvak::host {

// Three numberings meet here: ranks, stats and commands go by seat, `seating` maps a seat to its
// program, and `labels` goes by program. With seating 2, 0 the entry of seat 0 gets program 2 and
// labels[2]. Every list needs an entry for each index used.
GameResult ResultOf(const MatchRecord& match, int game, int set, const std::vector<int>& seating,
                    const std::vector<std::string>& labels) {
  GameResult result;
  result.game = game;
  result.set = set;
  result.seed = match.options.seed;
  result.turns = static_cast<int>(match.turnCount);
  std::vector<int> ranks = Ranks(match.game);
  for (std::size_t seat = 0; seat < match.game.seats.size(); ++seat) {
    const Seat& s = match.game.seats[seat];
    const SeatStats& stats = match.stats[seat];
    SeatResult entry;
    entry.seat = static_cast<int>(seat);
    entry.program = seating[seat];
    entry.label = labels[static_cast<std::size_t>(entry.program)];
    entry.command = match.commands[seat];
    entry.name = s.name;
    entry.cells = CellsHeld(match.game, static_cast<int>(seat));
    entry.rank = ranks[seat];
    // The test for being in the game comes first, so a nameless seat that still plays is "in". Of
    // those no longer playing, one without a name is "absent" and the rest are "out".
    entry.end = s.inGame ? "in" : s.name.empty() ? "absent" : "out";
    entry.outRound = s.outRound;
    entry.status = SeatStatus(s);
    // The faults by kind come from the match's statistics; the seat itself is asked for its name,
    // its end and its status.
    entry.faults = stats.faults;
    entry.turns = stats.turns;
    entry.turnSeconds = stats.seconds;
    entry.slowestTurn = stats.slowest;
    result.seats.push_back(std::move(entry));
  }
  return result;
}

std::string ResultLine(const GameResult& result) {
  nlohmann::ordered_json line;
  line["game"] = result.game;
  line["set"] = result.set;
  line["seed"] = result.seed;
  line["turns"] = result.turns;
  line["seats"] = nlohmann::ordered_json::array();
  for (const SeatResult& seat : result.seats) {
    // Lists of pairs that begin with a string become JSON objects, "faults" a nested one.
    // ParseGame requires every key given here.
    line["seats"].push_back({{"seat", seat.seat},
                             {"program", seat.program},
                             {"label", seat.label},
                             {"command", seat.command},
                             {"name", seat.name},
                             {"cells", seat.cells},
                             {"rank", seat.rank},
                             {"end", seat.end},
                             {"outRound", seat.outRound},
                             {"status", seat.status},
                             {"faults",
                              {{"crash", seat.faults.crash},
                               {"timeLimit", seat.faults.timeLimit},
                               {"outputLimit", seat.faults.outputLimit},
                               {"illegalLine", seat.faults.illegalLine}}},
                             {"turns", seat.turns},
                             {"turnSeconds", seat.turnSeconds},
                             {"slowestTurn", seat.slowestTurn}});
  }
  // Left out when there is no file; ParseGame takes a missing key as an empty name.
  if (!result.replayFile.empty()) line["replay"] = result.replayFile;
  if (!result.pageFile.empty()) line["page"] = result.pageFile;
  // The compact dump escapes newlines inside strings, so the one added here is the only one, which
  // ReadResults needs to split the stream. Bytes that are not UTF-8 are replaced, where the
  // default handler would throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

using Json = nlohmann::json;

// The most games a stream's settings may plan: --games at most, rounded up to
// whole sets of the most seats, or to whole rounds of the most pairs (two
// games for each of the 45 pairs of ten programs).
constexpr long kMaxStreamGames = kMaxGames + kMaxSeats * (kMaxSeats - 1);

// The longest file name a game's line may give its replay or page.
constexpr std::size_t kMaxFileName = 4096;

// Checked reads of a JSON object's members: false when missing or of another type.
bool Take(const Json& object, const char* key, std::string* out) {
  // find gives end() for a value that is not an object, so that case is false too. `out` is
  // written on success only.
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// Serves the whole-number members; for a string or a double the plain overloads are chosen over
// the template.
template <typename Integer>
bool Take(const Json& object, const char* key, Integer* out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  if constexpr (std::is_unsigned_v<Integer>) {
    // A negative number is refused here, where a conversion would wrap it to a large one.
    if (!it->is_number_unsigned()) return false;
    *out = it->get<Integer>();
  } else {
    // Read wide and then held against the limits of the target, so that 3000000000 is refused for
    // a 32-bit int and not cut to another number.
    const long long value = it->get<long long>();
    if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max())
      return false;
    *out = static_cast<Integer>(value);
  }
  return true;
}

bool Take(const Json& object, const char* key, double* out) {
  auto it = object.find(key);
  // Any number will do, so a whole 2 is read as 2.0.
  if (it == object.end() || !it->is_number()) return false;
  *out = it->get<double>();
  return true;
}

bool TakeStrings(const Json& object, const char* key, std::vector<std::string>* out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  out->clear();
  for (const Json& item : *it) {
    // A wrong item ends the reading with the items before it already in `out`, so the list counts
    // only when the result is true.
    if (!item.is_string()) return false;
    out->push_back(item.get<std::string>());
  }
  return true;
}

// Fills `settings` as it goes, so after false it may be partly written. The pairing and the test
// are set to their defaults first, which keeps nothing of an earlier use when the line does not
// name them.
bool ParseSettings(const Json& line, ResultsSettings* settings) {
  auto it = line.find("settings");
  if (it == line.end() || !it->is_object()) return false;
  const Json& s = *it;
  // A stream without its pairing was played with every program in every game.
  settings->pairing = Pairing::kAll;
  if (auto pairing = s.find("pairing"); pairing != s.end()) {
    if (!pairing->is_string()) return false;
    // Groups, which no tournament plays, only a ladder's export.
    if (pairing->get<std::string>() == PairingName(Pairing::kGroups)) {
      settings->pairing = Pairing::kGroups;
    } else if (!ParsePairing(pairing->get<std::string>(), &settings->pairing)) {
      return false;
    }
  }
  // A stream of a run without --sprt has none.
  settings->sprt = SprtSettings{};
  // Comes after the pairing, which the last check of this block needs.
  if (auto sprt = s.find("sprt"); sprt != s.end()) {
    // All four numbers must be there, and SprtSettingsProblem must find nothing against them
    // together.
    if (!sprt->is_object() || !Take(*sprt, "elo0", &settings->sprt.elo0) ||
        !Take(*sprt, "elo1", &settings->sprt.elo1) ||
        !Take(*sprt, "alpha", &settings->sprt.alpha) ||
        !Take(*sprt, "beta", &settings->sprt.beta) ||
        !SprtSettingsProblem(settings->sprt).empty()) {
      return false;
    }
    // Not read from the line: the presence of a valid "sprt" object is what turns the test on.
    settings->sprt.on = true;
    // A test of two programs' pairs: a groups stream has none.
    if (settings->pairing == Pairing::kGroups) return false;
  }
  // The order matters: values are taken before they are compared, and the size is bounded before
  // it is squared, which keeps the product small. That product limits the programs to the number
  // of cells, so a board of size 2 has room for four at most. `asked` may be below `games`, as the
  // planned games are rounded up.
  return TakeStrings(s, "programs", &settings->commands) &&
         TakeStrings(s, "labels", &settings->labels) &&
         settings->labels.size() == settings->commands.size() && Take(s, "size", &settings->size) &&
         Take(s, "rounds", &settings->rounds) && Take(s, "maxFaults", &settings->maxFaults) &&
         Take(s, "turnTime", &settings->turnSeconds) && Take(s, "seed", &settings->seed) &&
         Take(s, "games", &settings->games) && Take(s, "asked", &settings->asked) &&
         // Within what the host's options allow: a reader sizes its tables by them,
         // and bounds each game's values by them.
         settings->commands.size() >= 2 &&
         settings->commands.size() <= static_cast<std::size_t>(kMaxSeats) && settings->size >= 2 &&
         settings->size <= kMaxSize &&
         static_cast<int>(settings->commands.size()) <= settings->size * settings->size &&
         settings->rounds >= 1 && settings->rounds <= kMaxRounds && settings->maxFaults >= 1 &&
         settings->maxFaults <= kMaxFaultLimit && std::isfinite(settings->turnSeconds) &&
         settings->turnSeconds >= kMinTurnSeconds && settings->turnSeconds <= kMaxTurnSeconds &&
         settings->games >= 1 && settings->games <= kMaxStreamGames && settings->asked >= 1 &&
         settings->asked <= settings->games;
}

// Checks the shape of one record: types, the counts of seats, and numbers that start from 1.
// Whether its values agree with each other and with the settings is left to RecordProblem and
// EndProblem, which ReadResults calls afterwards.
bool ParseGame(const Json& line, int programs, GameResult* game) {
  *game = GameResult{};
  if (!Take(line, "game", &game->game) || !Take(line, "set", &game->set) ||
      !Take(line, "seed", &game->seed) || !Take(line, "turns", &game->turns) || game->game < 1 ||
      game->set < 1) {
    return false;
  }
  auto seats = line.find("seats");
  if (seats == line.end() || !seats->is_array() || seats->size() < 2 ||
      seats->size() > static_cast<std::size_t>(kMaxSeats))
    return false;
  for (const Json& s : *seats) {
    if (!s.is_object()) return false;
    SeatResult seat;
    // Looked up ahead of the long condition, which tests it against end() and for being an object
    // before it reads the four counts through it.
    auto faults = s.find("faults");
    if (!Take(s, "seat", &seat.seat) || !Take(s, "program", &seat.program) ||
        !Take(s, "label", &seat.label) || !Take(s, "command", &seat.command) ||
        !Take(s, "name", &seat.name) || !Take(s, "cells", &seat.cells) ||
        !Take(s, "rank", &seat.rank) || !Take(s, "end", &seat.end) ||
        !Take(s, "outRound", &seat.outRound) || !Take(s, "status", &seat.status) ||
        !Take(s, "turns", &seat.turns) || !Take(s, "turnSeconds", &seat.turnSeconds) ||
        !Take(s, "slowestTurn", &seat.slowestTurn) || faults == s.end() || !faults->is_object() ||
        !Take(*faults, "crash", &seat.faults.crash) ||
        !Take(*faults, "timeLimit", &seat.faults.timeLimit) ||
        !Take(*faults, "outputLimit", &seat.faults.outputLimit) ||
        !Take(*faults, "illegalLine", &seat.faults.illegalLine)) {
      return false;
    }
    // A program's number must be an index into the settings' programs, so that readers can use it
    // as one.
    if (seat.program < 0 || seat.program >= programs || seat.rank < 1) return false;
    game->seats.push_back(std::move(seat));
  }
  // The files written of it, when there are any.
  for (auto [key, file] : {std::pair{"replay", &game->replayFile}, {"page", &game->pageFile}}) {
    // A missing key leaves the name empty, but one of another type or too long a name refuses the
    // whole record.
    if (line.contains(key) && (!Take(line, key, file) || file->size() > kMaxFileName)) return false;
  }
  return true;
}

// A groups stream's sets as far as read: each one start of one group, from
// each rotation of its seats once.
class GroupSets {
 public:
  // Why `game` cannot be one of its set's games, given those before it, or "".
  std::string Add(const GameResult& game) {
    // The programs are sorted so that games of one group compare equal from any seats, and the
    // seat of the lowest number marks the rotation. Programs 4, 1, 7 give the group 1, 4, 7 and
    // seat 1; rotated to 1, 7, 4 they give the same group and seat 0.
    std::vector<int> programs;
    std::size_t lowest = 0;
    for (std::size_t i = 0; i < game.seats.size(); ++i) {
      programs.push_back(game.seats[i].program);
      if (game.seats[i].program < game.seats[lowest].program) lowest = i;
    }
    std::sort(programs.begin(), programs.end());
    // The first game of a set fixes its seed and its group. For later games try_emplace changes
    // nothing and hands back the set already there.
    auto [found, fresh] = sets_.try_emplace(game.set, Set{game.seed, programs, 0});
    Set& set = found->second;
    if (!fresh && (set.seed != game.seed || set.programs != programs)) {
      return "game " + std::to_string(game.game) + ": another group or seed than set " +
             std::to_string(game.set) + "'s games before it";
    }
    // RecordProblem has it that the seats are distinct programs: at most ten.
    const unsigned seat = 1U << lowest;
    // One bit for each seat: with the lowest program in seat 1 the bit is 2, and a second game of
    // the set with that bit is refused. A refusal leaves the set as it was.
    if ((set.rotations & seat) != 0) {
      return "game " + std::to_string(game.game) + ": set " + std::to_string(game.set) +
             " from the same seats twice";
    }
    set.rotations |= seat;
    return "";
  }

 private:
  struct Set {
    std::uint64_t seed = 0;
    std::vector<int> programs;  // ascending
    unsigned rotations = 0;     // by the seat of the lowest program
  };
  // By set number, so the games of a set may lie anywhere in the stream and need not follow one
  // another.
  std::map<int, Set> sets_;
};

}  // namespace

// One line by itself, without the settings: `programs` bounds the program numbers, and the checks
// against settings are not made. Text that does not parse gives false, not an exception.
bool ParseResultLine(const std::string& line, int programs, GameResult* game) {
  Json parsed = Json::parse(line, nullptr, false);
  return !parsed.is_discarded() && ParseGame(parsed, programs, game);
}

// Names a file relative to the stream's folder when it lies inside it, so that the two can be
// moved together, and by its absolute path otherwise. For the stream out/results, out/replays/g1
// becomes replays/g1, while other/g1 becomes absolute. The work is on the paths' text: symbolic
// links are not resolved.
std::string NameInStream(const std::string& file, const std::string& streamPath) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error).lexically_normal();
  fs::path folder = fs::path(streamPath).parent_path();
  // A stream path without a folder part means the current folder.
  folder = fs::absolute(folder.empty() ? "." : folder, error).lexically_normal();
  if (error) return file;
  const fs::path inside = absolute.lexically_relative(folder);
  // The empty case is tested first, since there is then no first part to look at. A first part of
  // ".." means that the file lies outside the folder.
  if (inside.empty() || *inside.begin() == "..") return absolute.generic_string();
  return inside.generic_string();
}

// The pairing and the test are written only when they differ from what ParseSettings assumes
// without them, so a plain run's line holds neither.
std::string SettingsLine(const ResultsSettings& settings) {
  nlohmann::ordered_json line;
  line["settings"] = {{"programs", settings.commands},   {"labels", settings.labels},
                      {"size", settings.size},           {"rounds", settings.rounds},
                      {"maxFaults", settings.maxFaults}, {"turnTime", settings.turnSeconds},
                      {"seed", settings.seed},           {"games", settings.games},
                      {"asked", settings.asked}};
  // Streams of every program in every game are as they were before pairings.
  if (settings.pairing != Pairing::kAll)
    line["settings"]["pairing"] = PairingName(settings.pairing);
  // The test that may stop the run, for a reader to tell a stopped run from one cut short.
  if (settings.sprt.on) {
    line["settings"]["sprt"] = {{"elo0", settings.sprt.elo0},
                                {"elo1", settings.sprt.elo1},
                                {"alpha", settings.sprt.alpha},
                                {"beta", settings.sprt.beta}};
  }
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool ReadResults(const std::string& path, ResultsSettings* settings,
                 const std::function<bool(const GameResult&, std::string*)>& onGame,
                 long long* goodBytes, std::string* error) {
  // Not blocking, so that a FIFO is refused rather than waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOFOLLOW makes open fail with ELOOP when the path itself is a symbolic link, hence the
  // wording of its own.
  if (fd < 0) {
    *error = path + ": " +
             (errno == ELOOP ? "a symbolic link, not a results file"
                             : std::string(std::strerror(errno)));
    return false;
  }
  // Closes the descriptor on every way out below, of which there are many.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  std::string pending;  // read and not yet taken: at most one line and a read's worth
  std::size_t taken = 0;
  long long offset = 0;
  long number = 1;
  GroupSets groups;
  // Takes one complete line without its newline. It sees `number` by reference, so the loop below
  // must raise it after each line: that decides whether the settings or a game is expected, and
  // which line a message names. An empty line does not parse and is refused like any other bad
  // one.
  auto takeLine = [&](const std::string& line) {
    Json parsed = Json::parse(line, nullptr, false);
    if (number == 1) {
      if (parsed.is_discarded() || !ParseSettings(parsed, settings)) {
        *error = path + ": line 1 is not the settings line of a results stream";
        return false;
      }
      return true;
    }
    GameResult game;
    const std::string at = path + ": line " + std::to_string(number);
    if (parsed.is_discarded() ||
        !ParseGame(parsed, static_cast<int>(settings->commands.size()), &game)) {
      *error = at + " is not a game's record";
      return false;
    }
    // RecordProblem has to come before groups.Add, which counts on distinct programs in a bounded
    // number of seats.
    std::string why = RecordProblem(game, *settings);
    if (why.empty()) why = EndProblem(game, settings->size);
    if (why.empty() && settings->pairing == Pairing::kGroups) why = groups.Add(game);
    // `onGame` is reached when no check objected, and writes its own reason into `why`.
    if (!why.empty() || !onGame(game, &why)) {
      *error = at + ": " + why;
      return false;
    }
    return true;
  };
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again, not taken for a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // Takes every complete line in hand, `taken` being where the next one starts. From "ab", "cd"
    // and an unfinished "ef" it takes two lines, raises the offset by 6 and leaves "ef" for the
    // next read.
    for (std::size_t end; (end = pending.find('\n', taken)) != std::string::npos;
         taken = end + 1, ++number) {
      // Leaves without moving `taken` or `number`, so that the length check below finds the same
      // line and names it rightly.
      if (end - taken > kMaxResultsLine) break;
      if (!takeLine(pending.substr(taken, end - taken))) return false;
      offset += static_cast<long long>(end - taken) + 1;
    }
    // Erased once for each read and not for each line, which would shift the remaining text every
    // time.
    pending.erase(0, taken);
    taken = 0;
    const std::size_t newline = pending.find('\n');
    // Without a newline the length so far counts, so a line that never ends is refused before
    // `pending` can grow without bound.
    if ((newline == std::string::npos ? pending.size() : newline) > kMaxResultsLine) {
      *error = path + ": line " + std::to_string(number) + " is longer than " +
               std::to_string(kMaxResultsLine >> 20) + " MiB";
      return false;
    }
  }
  *goodBytes = offset;
  // What is left is neither parsed nor part of `goodBytes`. It is tolerated once the settings line
  // has been read, as `number` is then above 1.
  if (!pending.empty()) {
    // A last line without its newline: cut short by a host that was killed while writing it.
    if (number == 1) *error = path + ": no settings line";
    return number > 1;
  }
  // Nothing pending and nothing taken means a file of no bytes, which has no settings to give.
  if (offset == 0) {
    *error = path + ": empty";
    return false;
  }
  return true;
}

}  // namespace morvak::host
