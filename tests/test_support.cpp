/*
 * Turns rows of text into a turn, passes it through the real reader and the in-memory handles, and
 * turns the result back into text a test can compare. LoadTurn resets the shared buffers and fills
 * the global turnState, on which BoardRows and the planner given to PlayMoves then work. The
 * folder helpers prepare disk space: FreshScratch asks SeatReachable for the parent before it
 * makes its own folder anew.
 */
#include "tests/test_support.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "turn/memory_io.h"
#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak::testing {

std::string TurnText(int myId, const std::vector<std::string>& rows) {
  std::string text = std::to_string(myId) + "\r\n" + std::to_string(rows.size()) +
                     "\r\nround 1 of 200\r\nplayers 2\r\n";
  for (const std::string& row : rows) text += row + "\r\n";
  return text;
}

// `input` and `output` must outlive every later read and write, since the handles keep only a view
// and a pointer. A raise in here aborts the process unless a RunUntilError is active.
void LoadTurn(std::string_view input, std::string* output) {
  MemoryIo io;
  io.input = input;
  io.output = output;
  UseMemoryIo(io);
  SkipBlanks();
  ReadTurn();
}

std::vector<std::string> BoardOf(int size, const std::function<std::string(int x, int y)>& cell) {
  std::vector<std::string> rows;
  for (int y = 0; y < size; ++y) {
    std::string row;
    for (int x = 0; x < size; ++x) {
      if (x > 0) row += ' ';
      row += cell(x, y);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> BoardRows() {
  std::vector<std::string> rows;
  for (int y = 0; y < turnState.size; ++y) {
    std::string row;
    for (int x = 0; x < turnState.size; ++x) {
      const Cell cell = CellAt(x, y);
      if (x > 0) row += ' ';
      if (cell.owner == kEmptyOwner) {
        row += '.';
        continue;
      }
      char letter = cell.isV ? 'V' : 'N';
      // A V cell of owner 3 gives V3, or v3 when not isUpper.
      row += cell.isUpper ? letter : static_cast<char>(letter - 'A' + 'a');
      row += static_cast<char>('0' + cell.owner);
    }
    rows.push_back(row);
  }
  return rows;
}

#ifdef _WIN32
// No seat runs as a user of its own on Windows: every folder is reachable.
std::filesystem::path SeatReachable(const std::filesystem::path& folder) {
  const std::filesystem::path whole = std::filesystem::absolute(folder).lexically_normal();
  std::filesystem::create_directories(whole);
  return whole;
}
#else
namespace {

// Whether a user other than the owner may pass every folder down to `path`.
bool OthersPass(const std::filesystem::path& path) {
  // stat also fails on a folder not made yet, so such a path counts as closed.
  for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
    struct stat info;
    if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    // The root is its own parent, so the walk would not end without this.
    if (at == at.root_path()) break;
  }
  return true;
}

}  // namespace

std::filesystem::path SeatReachable(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path whole = fs::absolute(folder).lexically_normal();
  if (geteuid() != 0 || OthersPass(whole)) {
    fs::create_directories(whole);
    return whole;
  }
  // Named after the folder it stands for, so that two builds never share one.
  std::uint64_t hash = 14695981039346656037ULL;
  // FNV-1a over the path's bytes; the cast keeps bytes from 0x80 up from being sign-extended.
  for (char c : whole.string()) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/morvak-seats-%u-%016llx", geteuid(),
                static_cast<unsigned long long>(hash));
  const fs::path standIn = name;
  // May fail because an earlier run left the folder; the checks below decide.
  mkdir(name, 0755);
  // Only a folder of this user's own, never one another user planted.
  struct stat info;
  // lstat does not follow a link, so a link under this name is refused. chmod comes last and
  // restores bits the umask took from mkdir.
  if (lstat(name, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      chmod(name, 0755) != 0) {
    throw std::runtime_error(std::string(name) + " is not a folder of this user's own");
  }
  const fs::path inside = standIn / whole.filename();
  fs::create_directories(inside);
  return inside;
}

#endif

std::filesystem::path FreshScratch(const std::filesystem::path& scratch, const std::string& name,
                                   ScratchAccess access) {
  namespace fs = std::filesystem;
  // `name` must be relative: an absolute one would replace the scratch path here and be removed
  // below.
  const fs::path folder = SeatReachable(scratch) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  if (access == ScratchAccess::kSeatsRead) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  } else if (access == ScratchAccess::kSeatsWrite) {
    fs::permissions(folder, fs::perms::all);
  }
  return folder;
}

void CopyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  // Times are set only after the whole copy, since making an entry in a folder changes that
  // folder's time.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
    fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string PlayMoves(const std::string& input, void (*planTurn)()) {
  std::string output;
  LoadTurn(input, &output);
  planTurn();
  // Move lines may still sit in the output buffer, and only a flush brings them into `output`.
  FinishOutput();
  return output;
}

std::string MaskCodePosition(std::string report) {
  // The first line ends in " at " and eight upper-case hex digits, then ".\r\n".
  std::size_t lineEnd = report.find(".\r\n");
  // Needs room for " at " and eight digits: with lineEnd at 48 the digits start at 40 and " at "
  // at 36.
  if (lineEnd == std::string::npos || lineEnd < 12) return report;
  std::size_t digits = lineEnd - 8;
  if (report.compare(digits - 4, 4, " at ") != 0) return report;
  for (std::size_t i = digits; i < lineEnd; ++i) {
    char c = report[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return report;
  }
  return report.replace(digits, 8, "XXXXXXXX");
}

}  // namespace morvak::testing
