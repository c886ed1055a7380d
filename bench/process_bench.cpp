// Whole-process turns, started the way a host starts them: posix_spawn, the
// turn from a file on standard input, standard output to a pipe read to the
// end, then waitpid. The programs take turns run by run, so that a change in
// machine load hits all of them alike, and each is timed as a few fresh
// copies in turn (see FreshCopy).
//
//   process_bench TURN_FILE RUNS BASELINE PROGRAM...
//
// Every program is given as a ratio to the baseline; the programs after it
// whose names also begin with "baseline" are further floors, and every
// program gets a ratio to each of them too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

double NowMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// One turn of `program` on `turnFile`: its wall time in microseconds, or a
// negative value if it failed.
double TimeOneTurn(const char* program, const char* turnFile) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, turnFile, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};

  double start = NowMicroseconds();
  pid_t pid;
  int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  close(output[1]);
  char buffer[4096];
  while (read(output[0], buffer, sizeof buffer) > 0) {
  }
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  double elapsed = NowMicroseconds() - start;

  close(output[0]);
  posix_spawn_file_actions_destroy(&actions);
  bool ok = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? elapsed : -1;
}

// Copies of each program timed, in turn. How a program's file sits in the page
// cache (how its writer wrote it, where its pages fell) changes how fast an
// exec starts it: on this machine two copies of one program differed by up to
// a tenth, a program as the linker left it was slower than a copy, and the
// more of its pages a run touches the more. Fresh copies, several of them,
// compare the programs rather than their files.
constexpr int kCopies = 4;

// `program` copied into `folder` with one write, as cp and install write it;
// empty on failure.
std::string FreshCopy(const char* program, const std::string& folder) {
  std::ifstream in(program, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
  const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (!in || bytes.empty() || fd < 0) return "";
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 && written == bytes.size() ? copy : "";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s TURN_FILE RUNS BASELINE PROGRAM...\n", argv[0]);
    return 2;
  }
  const char* turnFile = argv[1];
  int runs = std::atoi(argv[2]);
  std::string folder = (std::filesystem::temp_directory_path() / "process_bench.XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("process_bench: mkdtemp");
    return 1;
  }
  const std::vector<const char*> programs(argv + 3, argv + argc);
  std::vector<std::vector<std::string>> copies(programs.size());
  for (int c = 0; c < kCopies; ++c) {
    const std::string sub = folder + "/" + std::to_string(c);
    std::filesystem::create_directory(sub);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      copies[i].push_back(FreshCopy(programs[i], sub));
      if (copies[i].back().empty()) {
        std::fprintf(stderr, "process_bench: cannot copy %s to %s\n", programs[i], sub.c_str());
        std::filesystem::remove_all(folder);
        return 1;
      }
    }
  }
  std::vector<std::vector<double>> times(programs.size());

  // Warm the page cache and the binaries before anything is counted.
  for (int warm = 0; warm < 20; ++warm) {
    for (const auto& program : copies)
      TimeOneTurn(program[static_cast<std::size_t>(warm % kCopies)].c_str(), turnFile);
  }
  for (int run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      double elapsed =
          TimeOneTurn(copies[i][static_cast<std::size_t>(run % kCopies)].c_str(), turnFile);
      if (elapsed < 0) {
        std::fprintf(stderr, "%s failed on %s\n", programs[i], turnFile);
        std::filesystem::remove_all(folder);
        return 1;
      }
      times[i].push_back(elapsed);
    }
  }

  std::filesystem::remove_all(folder);
  std::size_t floors = 1;
  while (floors < programs.size() && std::strncmp(BaseName(programs[floors]), "baseline", 8) == 0)
    ++floors;
  std::vector<double> floorMedians;
  for (std::size_t f = 0; f < floors; ++f) floorMedians.push_back(Median(times[f]));
  std::printf("%d runs each on %s, over %d fresh copies of each program\n", runs,
              BaseName(turnFile), kCopies);
  std::printf("%-16s %12s", "program", "median (us)");
  for (std::size_t f = 0; f < floors; ++f)
    std::printf(" %16s", (std::string("to ") + BaseName(programs[f])).c_str());
  std::printf("\n");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const double median = Median(times[i]);
    std::printf("%-16s %12.1f", BaseName(programs[i]), median);
    for (std::size_t f = 0; f < floors; ++f) std::printf(" %16.3f", median / floorMedians[f]);
    std::printf("\n");
  }
  return 0;
}
