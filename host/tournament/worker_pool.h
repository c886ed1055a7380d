// The worker processes of a tournament played with --jobs: each a host of
// its own playing a shard, read line by line as its games end, and stopped
// together.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/process/child_process.h"

namespace morvak::host {

// A worker's last line, when a stop cut games short: how many.
std::string CutShortLine(long games);

// The count of a worker's cut-short line (without its '\n'), or -1 for any other line.
long CutShortOfLine(const std::string& line);

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops and waits for any worker still running.
  ~WorkerPool();

  // Starts a worker running `argv` (argv[0] a path); false, with `error` set, when it cannot.
  bool Start(const std::vector<std::string>& argv, std::string* error);

  // Whether some worker's output is still open.
  bool Reading() const;

  // Waits up to `timeoutMs` for the workers' output and gives `line` each
  // whole line they wrote (without its '\n'), in the order each wrote them.
  // False once no output is open or the wait failed.
  bool ReadLines(int timeoutMs, const std::function<void(const std::string& line)>& line);

  // Tells every worker to stop, once.
  void StopAll();

  // Whether StopAll was called.
  bool Stopping() const { return stopping_; }

  // Waits for every worker to end; how each ended, in the order they started.
  std::vector<ExitStatus> WaitAll();

 private:
  struct Worker {
    HelperProcess process;
    std::string pending;  // the start of a line not complete yet
  };
  std::vector<Worker> workers_;
  bool stopping_ = false;
};

}  // namespace morvak::host
