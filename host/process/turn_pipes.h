// A turn's three pipes, and its result read from them and from its wait status.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/process/child_process.h"
#include "host/process/unique_fd.h"

namespace morvak::host {

// A turn's three pipes: the program's ends until it has them, and the
// host's, which feed it the input and keep what it writes, within the limits.
class TurnPipes {
 public:
  TurnPipes(std::string_view input, const ChildLimits& limits, ChildResult& result)
      : input_(input), limits_(limits), result_(result) {}

  // Makes the pipes, close-on-exec, and puts what of the input the pipe
  // takes in it; false with the result's startError set.
  bool Open();

  // The program's standard input, output and error.
  int Theirs(int index) const { return theirs_[index].Get(); }

  // The program has its ends, or will never: the host's copies go.
  void Handed();

  // Feeds the program and reads both of its outputs for up to
  // `milliseconds`, watching the descriptors `watch` too (-1 for none):
  // `ready[i]` says whether watch[i] became readable. Once anything came it
  // looks a little while before it sleeps at the next call, giving way to
  // anything else that waits for the processor. False when poll itself failed.
  bool Pump(const int (&watch)[2], bool (&ready)[2], int milliseconds);

  // After the turn: everything it started is gone, so the pipes end at once,
  // unless a descriptor was handed to a process outside; that gets half the
  // margin, no more. Closes them all.
  void Finish();

 private:
  bool Failed();
  void Feed();  // writes what the pipe takes of the rest of the input
  void ReadOutput();
  void ReadErrors();

  std::string_view input_;
  const ChildLimits& limits_;
  ChildResult& result_;
  std::size_t written_ = 0;
  double lookUntil_ = 0;  // after the program's last output, until when Pump looks before it sleeps
  double looked_ = 0;     // how long the turn's looks took, all of them
  UniqueFd theirs_[3];
  UniqueFd toChild_, fromChild_, errors_;
};

// A turn's wait status, as its result tells it; a turn killed at its limit
// has neither an exit status nor a signal.
void DecodeStatus(int status, ChildResult& result);

}  // namespace morvak::host
