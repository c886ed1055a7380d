/*
 * Runs child processes and cuts their raw output into whole lines. Start fills workers_, and
 * reading, stopping and waiting walk it in the order of starting. ReadLines can be called until it
 * returns false, with WaitAll after it to collect the exits; StopAll in between only asks the
 * workers to end.
 */
#include "host/tournament/worker_pool.h"

#include <algorithm>

namespace morvak::host {

std::string CutShortLine(long games) { return "{\"cutShort\":" + std::to_string(games) + "}\n"; }

long CutShortOfLine(const std::string& line) {
  const std::string head = "{\"cutShort\":";
  if (line.compare(0, head.size(), head) != 0 || line.back() != '}') return -1;
  const std::string digits = line.substr(head.size(), line.size() - head.size() - 1);
  // At most nine digits keep the count below 1,000,000,000, which fits even a 32-bit long, so stol
  // cannot throw. A count of 12 gives 12; an empty or signed one gives -1.
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::stol(digits);
}

WorkerPool::~WorkerPool() {
  for (Worker& worker : workers_) {
    if (worker.process.pid <= 0) continue;
    StopHelper(worker.process);
    WaitHelper(worker.process);
  }
}

bool WorkerPool::Start(const std::vector<std::string>& argv, std::string* error) {
  Worker worker;
  if (!StartHelper(argv, &worker.process, error)) return false;
  workers_.push_back(std::move(worker));
  return true;
}

bool WorkerPool::Reading() const {
  for (const Worker& worker : workers_) {
    if (worker.process.output.Valid()) return true;
  }
  return false;
}

bool WorkerPool::ReadLines(int timeoutMs,
                           const std::function<void(const std::string& line)>& line) {
  // Same order as workers_, so a helper's index here finds its worker. These pointers go into that
  // vector, so `line` must not call Start: growth could move the workers.
  std::vector<HelperProcess*> helpers;
  for (Worker& worker : workers_) helpers.push_back(&worker.process);
  return ReadHelpers(helpers, timeoutMs, [&](HelperProcess& helper, std::string_view bytes) {
    Worker& worker = workers_[static_cast<std::size_t>(
        std::find(helpers.begin(), helpers.end(), &helper) - helpers.begin())];
    worker.pending.append(bytes);
    // One read may end inside a line: "a\nb" gives "a" and keeps "b" until its newline comes.
    for (std::size_t end; (end = worker.pending.find('\n')) != std::string::npos;) {
      const std::string whole = worker.pending.substr(0, end);
      worker.pending.erase(0, end + 1);
      line(whole);
    }
  });
}

void WorkerPool::StopAll() {
  if (stopping_) return;
  stopping_ = true;
  for (const Worker& worker : workers_) StopHelper(worker.process);
}

std::vector<ExitStatus> WorkerPool::WaitAll() {
  std::vector<ExitStatus> ends;
  for (Worker& worker : workers_) {
    if (worker.process.pid > 0) ends.push_back(WaitHelper(worker.process));
  }
  return ends;
}

}  // namespace morvak::host
