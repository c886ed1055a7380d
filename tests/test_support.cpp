#include "tests/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "turn/text_io.h"
#include "turn/turn_state.h"

namespace morvak::testing {

std::string TurnText(int myId, const std::vector<std::string>& rows) {
  std::string text = std::to_string(myId) + "\r\n" + std::to_string(rows.size()) +
                     "\r\nround 1 of 200\r\nplayers 2\r\n";
  for (const std::string& row : rows) text += row + "\r\n";
  return text;
}

void LoadTurn(std::string_view input, std::string* output) {
  MemoryIo io;
  io.input = input;
  io.output = output;
  UseMemoryIo(io);
  SkipBlanks();
  ReadTurn();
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
      row += cell.isUpper ? letter : static_cast<char>(letter - 'A' + 'a');
      row += static_cast<char>('0' + cell.owner);
    }
    rows.push_back(row);
  }
  return rows;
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
  FinishOutput();
  return output;
}

}  // namespace morvak::testing

namespace morvak::testing {

std::vector<int> MarkedProcesses(const std::string& marker) {
  std::vector<int> found;
  for (int attempt = 0; attempt < 50; ++attempt) {
    found.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string command = ReadFile(entry.path() / "cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      if (command.find(marker) == std::string::npos) continue;
      std::string stat = ReadFile(entry.path() / "stat");
      std::size_t paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z' ||
          stat[paren + 2] == 'X') {
        continue;
      }
      found.push_back(std::stoi(name));
    }
    if (found.empty()) break;
    usleep(20000);
  }
  return found;
}

}  // namespace morvak::testing
