// morvak_host turn REPLAY.json N [--seat S]
#include <charconv>
#include <iostream>

#include "host/cli/commands.h"
#include "host/game/game.h"
#include "host/records/replay_reader.h"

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

int Turn(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  std::vector<std::string> words;
  long seat = -1;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string value;
    if (arguments[i] == "--seat" && i + 1 < arguments.size()) {
      value = arguments[++i];
    } else if (arguments[i].rfind("--seat=", 0) == 0) {
      value = arguments[i].substr(7);
    } else if (arguments[i].rfind("--", 0) == 0) {
      return Refuse(diagnostics, "turn: unknown option " + arguments[i] + " (" + kUsage + ")");
    } else {
      words.push_back(arguments[i]);
      continue;
    }
    if (!WholeIn(value, 0, kMaxSeats - 1, &seat)) {
      return Refuse(diagnostics,
                    "--seat: '" + value + "' is not a seat, 0 to " + std::to_string(kMaxSeats - 1));
    }
  }
  if (words.size() != 2) return Refuse(diagnostics, kUsage);
  ReplayData replay;
  std::string error;
  if (!ReadReplayFile(words[0], &replay, &error)) return Refuse(diagnostics, error);
  const long total = static_cast<long>(replay.turns.size());
  long number = 0;
  if (total == 0 || !WholeIn(words[1], 1, total, &number)) {
    return Refuse(diagnostics,
                  "turn: '" + words[1] + "' is not a turn of " + words[0] +
                      (total == 0 ? ", which has none" : " (1 to " + std::to_string(total) + ")"));
  }
  const ReplayTurn& turn = replay.turns[static_cast<std::size_t>(number - 1)];
  if (seat < 0) seat = turn.seat;
  if (seat >= static_cast<long>(replay.seats.size()) ||
      replay.seats[static_cast<std::size_t>(seat)].name.empty()) {
    return Refuse(diagnostics,
                  "--seat " + std::to_string(seat) + ": not a seat that took part in the game");
  }
  if (!replay.rounds) {
    return Refuse(diagnostics, words[0] + ": not a morvak replay: it has no \"rounds\"");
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
  for (char code : ReplayBoardAfter(replay, static_cast<std::size_t>(number - 1))) {
    game.squares.push_back(SquareOfCode(code));
  }
  std::cout << TurnInput(game, static_cast<int>(seat), turn.round);
  std::cout.flush();
  return std::cout ? kExitOk : kExitFailed;
}

}  // namespace morvak::host
