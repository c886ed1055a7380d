/*
 * Cleans, measures, cuts and lays out UTF-8 text for a terminal. TerminalSafe decodes fully and
 * checks each sequence. The other functions only tell continuation bytes (10xxxxxx) from the rest,
 * which is enough for valid text, so text of unknown origin should pass through TerminalSafe
 * before it is measured. LayTable relies on Columns for both its widths and its padding.
 */
#include "host/text/terminal_text.h"

#include <algorithm>

namespace morvak::host {

namespace {

// Decodes the UTF-8 sequence at `text[at]`: its code point and length, or a
// length of 0 for an invalid sequence (overlong, surrogate, above U+10FFFF,
// cut short).
std::size_t Decode(std::string_view text, std::size_t at, char32_t* code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  // The lead byte gives the length; a continuation byte standing first (0x80 to 0xBF) gets 0 and
  // is refused.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
  // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // The smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
  // 0x80, and so is refused as overlong.
  static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

bool Harmful(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) ||       // C0, DEL, C1
         code == 0x061C || code == 0x200E || code == 0x200F ||  // direction marks
         (code >= 0x202A && code <= 0x202E) ||                  // embeddings, overrides
         (code >= 0x2066 && code <= 0x2069);                    // isolates
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    std::size_t length = Decode(text, at, &code);
    if (length == 0) {
      safe += '?';
      // Only one byte is skipped, so valid text right after a broken sequence survives: E2 41
      // gives "?A".
      ++at;
      continue;
    }
    if (Harmful(code)) {
      safe += '?';
    } else {
      safe.append(text.substr(at, length));
    }
    at += length;
  }
  return safe;
}

std::string CutUtf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut would split
  // a sequence, so it moves back: "aé" (61 C3 A9) cut to 2 bytes gives "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string Shorten(std::string_view text, std::size_t columns) {
  if (Columns(text) <= columns) return std::string(text);
  if (columns == 0) return "";
  std::string shortened;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    // Stops at the start of the code point numbered `columns`, which leaves one column for the
    // ellipsis: "abcdef" in 4 columns becomes "abc…". Continuation bytes don't count, so a kept
    // character is kept whole.
    if (starts && ++kept == columns) break;
    shortened += text[at];
  }
  return shortened + "…";
}

std::string LayTable(const std::vector<std::vector<std::string>>& rows,
                     const std::vector<bool>& left) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the widths grow to the longest one.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], Columns(row[column]));
    }
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      const std::string& cell = row[column];
      // The width is the maximum over these same cells, so the subtraction can't wrap. Padding by
      // size() would misalign cells with multi-byte characters.
      std::string pad(widths[column] - Columns(cell), ' ');
      if (column > 0) line += "  ";
      bool toLeft = column < left.size() && left[column];
      line += toLeft ? cell + pad : pad + cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace morvak::host
