#include "tests/test_support.h"

#include <algorithm>
#include <fstream>
#include <sstream>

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

std::string MaskCodePosition(std::string report) {
  // The first line ends in " at " and eight upper-case hex digits, then ".\r\n".
  std::size_t lineEnd = report.find(".\r\n");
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
