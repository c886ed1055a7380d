/*
 * Turns a command string into argument words and finds the file its first word would run. The
 * splitter makes one pass over the characters, building the current word as it goes; the resolver
 * tests a path directly or tries PATH's directories in order. The two share no state and report
 * failure through their return value and `error`.
 */
#include "host/process/command_words.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace morvak::host {

bool SplitWords(const std::string& command, std::vector<std::string>* words, std::string* error) {
  words->clear();
  // Words before the fault are already in the list, so they are cleared: the caller never gets
  // part of a command.
  auto fail = [&](const char* why) {
    words->clear();
    *error = why;
    return false;
  };
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    // Set for an opening quote too, so '' or "" gives an empty word rather than none.
    inWord = true;
    if (c == '\'') {
      std::size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) return fail("unfinished ' quote");
      word.append(command, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= command.size()) return fail("unfinished \" quote");
        if (command[i] == '"') break;
        // Before any other character the backslash itself is kept: "a\b" stays a\b.
        if (command[i] == '\\' && i + 1 < command.size() &&
            std::string("\"\\$`\n").find(command[i + 1]) != std::string::npos) {
          ++i;
          if (command[i] == '\n') continue;
        }
        word += command[i];
      }
    } else if (c == '\\') {
      if (i + 1 >= command.size()) return fail("a backslash at the end");
      word += command[++i];
    } else {
      word += c;
    }
  }
  if (inWord) words->push_back(word);
  if (words->empty()) return fail("an empty command");
  return true;
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  // Directories can pass X_OK as well, hence the regular file test.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool ResolveProgram(const std::string& word, std::string* path, std::string* error) {
  if (word.find('/') != std::string::npos) {
    struct stat info;
    if (stat(word.c_str(), &info) != 0) {
      *error = "no such file";
      return false;
    }
    if (!IsExecutableFile(word)) {
      *error = "not an executable file";
      return false;
    }
    *path = word;
    return true;
  }
  const char* search = std::getenv("PATH");
  std::string directories = search ? search : "/usr/local/bin:/usr/bin:/bin";
  // `<=` lets an empty last entry count as the current folder: "/bin:" tries /bin, then ".".
  for (std::size_t start = 0; start <= directories.size();) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    std::string candidate = (directory.empty() ? "." : directory) + "/" + word;
    if (IsExecutableFile(candidate)) {
      *path = candidate;
      return true;
    }
    start = end + 1;
  }
  *error = "not found on PATH";
  return false;
}

}  // namespace morvak::host
