/*
 * Saves each turn's input in a file of its own and gathers error output in one growing file per
 * seat. A failed write leaves its message in error_.
 */
#include "host/records/turn_files.h"

namespace morvak::host {

namespace {

// `value` in at least four digits, zeros before it.
std::string FourDigits(int value) {
  std::string text = std::to_string(value);
  // 7 becomes 0007, so names sort by round up to 9999; longer numbers stay whole.
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  return text;
}

}  // namespace

void FramesWriter::OnTurn(const MatchRecord&, const TurnRecord& turn) {
  std::string path = folder_;
  path += "/r";
  path += FourDigits(turn.round);
  path += "-s";
  path += std::to_string(turn.seat);
  path += ".txt";
  WriteRecord(path, turn.input, &error_);
}

std::string ErrorsFile(const std::string& folder, const std::string& prefix, int seat) {
  return folder + "/" + prefix + "s" + std::to_string(seat) + ".txt";
}

void ErrorsWriter::OnTurn(const MatchRecord& match, const TurnRecord& turn) {
  if (turn.errors.empty()) return;
  // Sized before the seat is used as an index.
  if (files_.size() < match.commands.size()) files_.resize(match.commands.size());
  RecordFile& file = files_[static_cast<std::size_t>(turn.seat)];
  // Opened at the seat's first error output, so a silent seat gets no file.
  if (!file.fd.Valid() && !OpenAppend(ErrorsFile(folder_, prefix_, turn.seat), &file, &error_))
    return;
  std::string text = "== round ";
  text += std::to_string(turn.round);
  text += " ==\n";
  text += turn.errors;
  AppendRecord(file, text, &error_);
}

void ErrorsWriter::CommitAll() {
  std::string ignored;
  for (RecordFile& file : files_) {
    // Seats without an open file are skipped; commit errors are dropped.
    if (file.fd.Valid()) CommitRecord(file, &ignored);
  }
}

}  // namespace morvak::host
