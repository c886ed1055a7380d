// Text meant for a terminal: names made harmless, and tables laid out in
// columns whatever the length of what they hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvak::host {

// `text` with printable UTF-8 kept and every C0 or C1 control, DEL,
// bidirectional control and invalid byte replaced by '?'.
std::string TerminalSafe(std::string_view text);

// `text` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string CutUtf8(std::string_view text, std::size_t bytes);

// Columns `text` takes: its code points (every code point one column).
std::size_t Columns(std::string_view text);

// `text` shortened to at most `columns` columns, ending in "…" when cut.
std::string Shorten(std::string_view text, std::size_t columns);

// A table: the first row is the header; each column as wide as its widest
// cell, left-aligned where `left[column]` says so, else right-aligned, columns
// two blanks apart, no trailing blanks.
std::string LayTable(const std::vector<std::vector<std::string>>& rows,
                     const std::vector<bool>& left);

}  // namespace morvak::host
