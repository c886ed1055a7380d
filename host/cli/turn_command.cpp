/*
 * Rebuilds from a replay file the input for one seat at the start of turn N. The arguments are
 * sorted into two words and an optional seat, which are checked against the replay once it is
 * read; a Game is then filled from its seats and its board, and TurnInput makes the text. Nothing
 * is printed here: `output` is set only when 0 is returned, and each refusal returns 2.
 */
#include "host/cli/turn_command.h"

#include <charconv>

#include "host/game/game.h"
#include "host/records/replay_reader.h"
#include "host/text/terminal_text.h"

namespace morvak::host {

namespace {

constexpr const char* kUsage = "usage: morvak_host turn REPLAY.json N [--seat S]";

// A whole number in [low, high], or false.
bool WholeIn(const std::string& text, long low, long high, long* value) {
  const char* end = text.data() + text.size();
  auto [at, failure] = std::from_chars(text.data(), end, *value);
  return failure == std::errc() && at == end && !text.empty() && *value >= low && *value <= high;
}

}  // namespace

int TurnCommand(const std::vector<std::string>& args, std::string* output, std::string* error) {
  std::vector<std::string> words;
  long seat = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--seat" && i + 1 < args.size()) {
      value = args[++i];
    } else if (args[i].rfind("--seat=", 0) == 0) {
      // Drops the seven characters of "--seat=": "--seat=2" leaves "2", and "--seat=" leaves an
      // empty value, which WholeIn refuses.
      value = args[i].substr(7);
    } else if (args[i].rfind("--", 0) == 0 && args[i] != "--") {
      *error = "turn: unknown option " + TerminalSafe(args[i]) + " (" + kUsage + ")";
      return 2;
    } else {
      // A bare "--" or a word with a single dash lands here too; `continue` skips the seat check,
      // which is for option values alone.
      words.push_back(args[i]);
      continue;
    }
    if (!WholeIn(value, 0, kMaxSeats - 1, &seat)) {
      *error = "--seat: '" + TerminalSafe(value) + "' is not a seat, 0 to " +
               std::to_string(kMaxSeats - 1);
      return 2;
    }
  }
  if (words.size() != 2) {
    *error = kUsage;
    return 2;
  }
  ReplayData replay;
  if (!ReadReplayFile(words[0], &replay, error)) return 2;
  const long total = static_cast<long>(replay.turns.size());
  long number = 0;
  // The upper bound is at least 1 so that the range is not inverted for a replay without turns;
  // there "1" passes WholeIn and `number > total` refuses it.
  if (!WholeIn(words[1], 1, std::max(1L, total), &number) || number > total) {
    *error = "turn: '" + TerminalSafe(words[1]) + "' is not a turn of " + TerminalSafe(words[0]) +
             (total == 0 ? ", which has none" : " (1 to " + std::to_string(total) + ")");
    return 2;
  }
  const ReplayTurn& turn = replay.turns[static_cast<std::size_t>(number - 1)];
  // Still -1 when no --seat was given; with several, the last one holds.
  if (seat < 0) seat = turn.seat;
  if (seat >= static_cast<long>(replay.seats.size()) ||
      replay.seats[static_cast<std::size_t>(seat)].name.empty()) {
    *error = "--seat " + std::to_string(seat) + ": not a seat that took part in the game";
    return 2;
  }
  if (!replay.rounds) {
    *error = TerminalSafe(words[0]) + ": not a morvak replay: it has no \"rounds\"";
    return 2;
  }

  // The game as it stood when turn N began, and its input as the host wrote it.
  Game game;
  game.size = replay.size;
  game.rounds = static_cast<int>(*replay.rounds);
  game.number = replay.game;
  for (const ReplaySeat& s : replay.seats) {
    Seat entry;
    entry.name = s.name;
    entry.baseX = s.baseX;
    entry.baseY = s.baseY;
    game.seats.push_back(std::move(entry));
  }
  // With N = 1 no turn is applied, which gives the board the game opened on.
  const std::string board = ReplayBoardAfter(replay, static_cast<std::size_t>(number - 1));
  for (char code : board) game.squares.push_back(SquareOfCode(code));
  *output = TurnInput(game, static_cast<int>(seat), turn.round);
  return 0;
}

}  // namespace morvak::host
