// What the host adds to a turn: a tournament of PROGRAM against itself, one
// game at a time, against starting the same program on the same turn inputs
// (written by --frames) with posix_spawn and pipes, as a bare host would; the
// ratio of the two, for each way the host can hold a turn. Rounds alternate
// between the host and the bare starts, so that a change in machine load hits
// both alike, and the median of the rounds is printed.
//
// Several builds of the host, separated by commas, are measured in the same
// rounds against the same bare starts, in a rotating order: the way to
// compare a change with what it changes on a machine whose load comes and
// goes. MODE... picks some of default, user-namespace, subreaper, --sandbox.
//
// With --gate FILE first, each mode's best round's ratio (a round's host run
// against the bare starts just before it, so that a load that comes and goes
// between rounds weighs on both; a load only adds, so the best round is the
// one it touched least) is held against the most FILE gives it ("MODE RATIO"
// lines, # for a note), and the run fails naming each mode over it, or
// without a figure.
//
//   host_overhead [--gate FILE] HOST[,HOST...] PROGRAM GAMES ROUNDS [MODE...]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The processor time this process and its children so far have taken, the
// children once they are waited for.
double CpuSeconds() {
  double seconds = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage usage;
    getrusage(who, &usage);
    for (const struct timeval& time : {usage.ru_utime, usage.ru_stime}) {
      seconds += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    }
  }
  return seconds;
}

// One start of `program` with `input` on a pipe, its output read to the end;
// false if it could not start or failed.
bool StartBare(const char* program, const std::string& input) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]), close(out[1]);
  // A turn is a few kilobytes: the pipe takes it whole.
  const bool written = spawned == 0 && write(in[1], input.data(), input.size()) ==
                                           static_cast<ssize_t>(input.size());
  close(in[1]);
  char buffer[4096];
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  return written && WIFEXITED(status);
}

// Runs the host with `arguments` (and `containment` in its environment, when
// not empty); the seconds its own line "..., N turns in S s: ..." gives, or a
// negative value when it failed.
double RunHost(const std::vector<std::string>& arguments, const std::string& containment) {
  std::string line;
  for (const std::string& argument : arguments) line += "'" + argument + "' ";
  if (!containment.empty()) line = "MORVAK_HOST_CONTAINMENT=" + containment + " " + line;
  line += "2>&1 >/dev/null";
  FILE* host = popen(line.c_str(), "r");
  if (host == nullptr) return -1;
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, host)) said += buffer;
  if (pclose(host) != 0) {
    std::fprintf(stderr, "host_overhead: %s", said.c_str());
    return -1;
  }
  const std::size_t at = said.rfind(" turns in ");
  return at == std::string::npos ? -1 : std::atof(said.c_str() + at + 10);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The starts a bare host makes for the same turns: every handshake, then every turn.
double BareSeconds(const std::string& program, int handshakes,
                   const std::vector<std::string>& inputs) {
  const double start = Now();
  for (int i = 0; i < handshakes; ++i) StartBare(program.c_str(), "");
  for (const std::string& input : inputs) StartBare(program.c_str(), input);
  return Now() - start;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The gate's figures: each mode's most ratio; false, with a line on
// standard error, for a file that cannot be read or a line that is no figure.
bool ReadGate(const char* path, std::vector<std::pair<std::string, double>>* most) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "host_overhead: cannot read %s\n", path);
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string mode, rest;
    double ratio = 0;
    if (!(words >> mode >> ratio) || (words >> rest) || !(ratio >= 1)) {
      std::fprintf(stderr, "host_overhead: %s:%d: not \"MODE RATIO\", RATIO at least 1\n", path,
                   number);
      return false;
    }
    most->emplace_back(mode, ratio);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, double>> gate;
  const bool gated = argc > 2 && std::string(argv[1]) == "--gate";
  if (gated) {
    if (!ReadGate(argv[2], &gate)) return 2;
    argc -= 2;
    argv += 2;
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: host_overhead [--gate FILE] HOST[,HOST...] PROGRAM GAMES ROUNDS "
                 "[MODE...]\n");
    return 2;
  }
  const std::vector<std::string> hosts = Split(argv[1], ',');
  const std::string program = argv[2], games = argv[3];
  const int rounds = std::max(1, std::atoi(argv[4]));
  const std::vector<std::string> picked(argv + 5, argv + argc);
  if (hosts.empty()) return 2;
  const auto tournament = [&](const std::string& host) {
    return std::vector<std::string>{host,     "--games", games,     "--jobs", "1",
                                    "--seed", "7",       "--quiet", program,  program};
  };
  // The turns the host wrote, every game's, and the handshakes: what a bare
  // host starts the program on.
  const fs::path frames = fs::temp_directory_path() / ("host_overhead_" + std::to_string(getpid()));
  fs::create_directories(frames);
  std::vector<std::string> withFrames = tournament(hosts[0]);
  withFrames.insert(withFrames.begin() + 1, {"--frames", frames.string()});
  if (RunHost(withFrames, "") < 0) return 1;
  std::vector<std::string> inputs;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(frames)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    inputs.push_back(text.str());
  }
  fs::remove_all(frames);
  const int handshakes = 2 * std::atoi(games.c_str());
  double load[3] = {};
  if (getloadavg(load, 3) < 1) load[0] = -1;
  std::printf("host against bare starts: %zu turns and %d handshakes of %s, %d rounds, load %.1f\n",
              inputs.size(), handshakes, fs::path(program).filename().c_str(), rounds, load[0]);

  const char* modes[][2] = {{"default", ""},
                            {"user-namespace", "user-namespace"},
                            {"subreaper", "subreaper"},
                            {"--sandbox", ""}};
  const double turns = static_cast<double>(inputs.size() + static_cast<std::size_t>(handshakes));
  int over = 0;
  for (const auto& [name, containment] : modes) {
    if (!picked.empty() && std::find(picked.begin(), picked.end(), name) == picked.end()) continue;
    std::vector<double> bareSeconds, bareCpu;
    std::vector<std::vector<double>> hostSeconds(hosts.size()), ratios(hosts.size()),
        hostCpu(hosts.size());
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
      double cpu = CpuSeconds();
      const double bare = BareSeconds(program, handshakes, inputs);
      bareSeconds.push_back(bare);
      bareCpu.push_back(CpuSeconds() - cpu);
      for (std::size_t k = 0; k < hosts.size(); ++k) {
        const std::size_t h = (k + static_cast<std::size_t>(round)) % hosts.size();
        std::vector<std::string> arguments = tournament(hosts[h]);
        if (std::string(name) == "--sandbox") arguments.insert(arguments.begin() + 1, "--sandbox");
        cpu = CpuSeconds();
        const double seconds = RunHost(arguments, containment);
        hostCpu[h].push_back(CpuSeconds() - cpu);
        if (seconds < 0) {
          failed = true;
          break;
        }
        hostSeconds[h].push_back(seconds);
        ratios[h].push_back(seconds / bare);
      }
    }
    if (failed) {
      std::printf("  %-15s not here\n", name);
      if (gated) ++over;
      continue;
    }
    const double bareTurn = Median(bareSeconds) / turns;
    for (std::size_t h = 0; h < hosts.size(); ++h) {
      const double hostTurn = Median(hostSeconds[h]) / turns;
      std::printf("  %-15s %7.1f us a turn against %7.1f us bare: %.3f x", name, hostTurn * 1e6,
                  bareTurn * 1e6, hostTurn / bareTurn);
      if (hosts.size() > 1) std::printf(" (rounds' median %.3f x)", Median(ratios[h]));
      // Processor time, the host's setup included: what a machine full of
      // games pays.
      std::printf("; processor %.1f us against %.1f us\n", Median(hostCpu[h]) / turns * 1e6,
                  Median(bareCpu) / turns * 1e6);
      if (hosts.size() > 1) std::printf("    %s\n", hosts[h].c_str());
      if (!gated) continue;
      const auto figure = std::find_if(gate.begin(), gate.end(),
                                       [&](const auto& entry) { return entry.first == name; });
      const double ratio = *std::min_element(ratios[h].begin(), ratios[h].end());
      if (figure == gate.end()) {
        std::printf("  %s: no figure in the gate\n", name);
        ++over;
      } else if (ratio > figure->second) {
        std::printf("  %s: %.3f x a bare start in its best round, over the gate's %.2f x\n", name,
                    ratio, figure->second);
        ++over;
      } else {
        std::printf("  %s: %.3f x in its best round, within the gate's %.2f x\n", name, ratio,
                    figure->second);
      }
    }
  }
  if (gated) {
    std::printf(over == 0 ? "every mode within the gate\n" : "%d mode(s) over the gate\n", over);
  }
  return over == 0 ? 0 : 1;
}
