/*
 * Small helpers the commands share: refusing a command line, finding this program and its launcher
 * on disk, and turning a PROGRAM string into an argument vector with an absolute path.
 * LauncherPath builds on SelfPath, and ResolvedProgram reports its own errors, so its callers only
 * choose a status.
 */
#include "host/cli/commands.h"

#include <unistd.h>

#include <filesystem>

#include "host/process/child_process.h"
#include "host/process/command_words.h"

namespace morvak::host {

int Refuse(Diagnostics& diagnostics, std::string message) {
  diagnostics.Error(std::move(message));
  return kExitUsage;
}

std::string SelfPath() {
  char self[4096];
  // readlink writes no terminating zero, so the string below is built from the length n.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "morvak_host";
}

std::string LauncherPath() {
  std::string path = SelfPath();
  std::size_t slash = path.find_last_of('/');
  // The fallback "morvak_host" has no slash and gives "./morvak_launcher".
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
         "/morvak_launcher";
}

bool ResolvedProgram(const std::string& command, Program* program, Diagnostics& diagnostics) {
  program->command = command;
  std::string path, error;
  if (!SplitWords(command, &program->argv, &error)) {
    diagnostics.Error("program '" + command + "': " + error);
    return false;
  }
  if (!ResolveProgram(program->argv[0], &path, &error)) {
    diagnostics.Error("cannot run '" + program->argv[0] + "': " + error);
    return false;
  }
  // Absolute, so that it names the same file from a sandbox's working folder.
  program->argv[0] = std::filesystem::absolute(path).lexically_normal().string();
  return true;
}

ContainmentScope::~ContainmentScope() { TearDownContainment(); }

}  // namespace morvak::host
