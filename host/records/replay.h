// A game's replay: the document the viewer plays back, built from the turns
// as they come.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/game/match.h"

namespace morvak::host {

// The replay format written: 2 keeps per turn only the cells it changed; 1
// (no "format") kept each turn's whole board. Readers take both.
inline constexpr int kReplayFormat = 2;

// Keeps what the replay shows of each turn: round, seat, moves, fault, the
// cells it changed as [x, y, cell], and with `keepErrors` a few KB of its
// standard error.
class ReplayRecorder : public MatchObserver {
 public:
  explicit ReplayRecorder(bool keepErrors) : keepErrors_(keepErrors) {}
  bool WantsChanges() const override { return true; }
  void OnTurn(const MatchRecord& match, const TurnRecord& turn) override;

  // The replay: format, size, seed, rounds, the seats, the start board, every
  // turn seen and the standings. The same game gives the same bytes.
  nlohmann::ordered_json Replay(const MatchRecord& match) const;

 private:
  bool keepErrors_;
  nlohmann::ordered_json turns_ = nlohmann::ordered_json::array();
};

// The replay as its file holds it: compact JSON, a turn a line, bytes that are
// not UTF-8 replaced.
std::string ReplayText(const nlohmann::ordered_json& replay);

}  // namespace morvak::host
