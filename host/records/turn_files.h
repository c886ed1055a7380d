// Files kept of a game's turns, written as the turns come: every turn input
// (--frames) and each seat's standard error (--stderr).
#pragma once

#include <string>
#include <vector>

#include "host/game/match.h"
#include "host/records/record_file.h"

namespace morvak::host {

// Writes each turn's input to FOLDER/rRRRR-sS.txt.
class FramesWriter : public MatchObserver {
 public:
  explicit FramesWriter(std::string folder) : folder_(std::move(folder)) {}
  void OnTurn(const MatchRecord& match, const TurnRecord& turn) override;
  // The last file that could not be written, in words, or "".
  const std::string& Error() const { return error_; }

 private:
  std::string folder_;
  std::string error_;
};

// Appends each seat's standard error, a turn at a time under its round, to
// FOLDER/PREFIXsS.txt. Each file is opened at its first lines and kept open
// for the game: a link made to it later cannot turn it into another file.
class ErrorsWriter : public MatchObserver {
 public:
  ErrorsWriter(std::string folder, std::string prefix)
      : folder_(std::move(folder)), prefix_(std::move(prefix)) {}
  ~ErrorsWriter() override { CommitAll(); }
  void OnTurn(const MatchRecord& match, const TurnRecord& turn) override;
  void OnEnd(const MatchRecord&) override { CommitAll(); }
  // The last file that could not be written, in words, or "".
  const std::string& Error() const { return error_; }

 private:
  void CommitAll();

  std::string folder_, prefix_;
  std::vector<RecordFile> files_;  // per seat, open once it has written
  std::string error_;
};

// Where seat `seat`'s standard error goes in FOLDER with PREFIX.
std::string ErrorsFile(const std::string& folder, const std::string& prefix, int seat);

}  // namespace morvak::host
