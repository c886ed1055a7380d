#include "host/text/diagnostics.h"

#include <algorithm>

#include "host/text/terminal_text.h"

namespace morvak::host {

void Diagnostics::Error(std::string message) {
  ++errors_;
  Warning(std::move(message));
}

void Diagnostics::Warning(std::string message) {
  // The same trouble in every game of a tournament is said once.
  if (std::find(messages_.begin(), messages_.end(), message) == messages_.end()) {
    messages_.push_back(std::move(message));
  }
}

std::string Diagnostics::Text() const {
  std::string text;
  for (const std::string& message : messages_) {
    text += "morvak_host: ";
    text += TerminalSafe(message);
    text += '\n';
  }
  return text;
}

}  // namespace morvak::host
