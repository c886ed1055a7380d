// morvak_host turn REPLAY.json N [--seat S]
#include <charconv>
#include <iostream>

#include "host/cli/commands.h"
#include "host/cli/options.h"
#include "host/game/game.h"
#include "host/records/replay_reader.h"

namespace morvak::host {

namespace {

// A whole number in [low, high], or false.
bool WholeIn(const std::string& text, long low, long high, long* value) {
  const char* end = text.data() + text.size();
  // from_chars takes no leading space or plus sign and fails on a number too large for long.
  // Comparing `at` with `end` then refuses trailing text: "12x" stops at the x.
  auto [at, failure] = std::from_chars(text.data(), end, *value);
  return failure == std::errc() && at == end && !text.empty() && *value >= low && *value <= high;
}

}  // namespace

int Turn(const std::vector<std::string>& arguments, Diagnostics& diagnostics) {
  TurnCommandLine given;
  std::string error;
  if (!ParseTurnCommandLine(arguments, &given, &error)) return Refuse(diagnostics, error);
  if (given.help) {
    std::cout << CommandHelp(Command::kTurn);
    return kExitOk;
  }
  const std::vector<std::string> words = {given.replayPath, given.turn};
  long seat = given.seat;
  ReplayData replay;
  if (!ReadReplayFile(words[0], &replay, &error)) return Refuse(diagnostics, error);
  const long total = static_cast<long>(replay.turns.size());
  long number = 0;
  if (total == 0 || !WholeIn(words[1], 1, total, &number)) {
    return Refuse(diagnostics,
                  "turn: '" + words[1] + "' is not a turn of " + words[0] +
                      (total == 0 ? ", which has none" : " (1 to " + std::to_string(total) + ")"));
  }
  const ReplayTurn& turn = replay.turns[static_cast<std::size_t>(number - 1)];
  // Settled before the checks below, so a seat taken from the record is held to the same test as
  // one given with --seat.
  if (seat < 0) seat = turn.seat;
  // The size test must come first: it keeps the index in range for the name test, where an empty
  // name marks a seat nobody played.
  if (seat >= static_cast<long>(replay.seats.size()) ||
      replay.seats[static_cast<std::size_t>(seat)].name.empty()) {
    return Refuse(diagnostics,
                  "--seat " + std::to_string(seat) + ": not a seat that took part in the game");
  }
  // `rounds` is optional and dereferenced below, so a replay without it has to be turned away
  // here.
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
  // Turn N is shown before its own moves, so N - 1 turns are applied: none for N = 1, two for N =
  // 3.
  for (char code : ReplayBoardAfter(replay, static_cast<std::size_t>(number - 1))) {
    game.squares.push_back(SquareOfCode(code));
  }
  std::cout << TurnInput(game, static_cast<int>(seat), turn.round);
  std::cout.flush();
  // The flush comes first so that a failed write shows in the stream's state and becomes the exit
  // code.
  return std::cout ? kExitOk : kExitFailed;
}

}  // namespace morvak::host
