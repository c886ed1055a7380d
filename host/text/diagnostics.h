// What goes wrong while a command runs, and what it should say besides:
// gathered by whatever finds it, printed once, where the command ends.
#pragma once

#include <string>
#include <vector>

namespace morvak::host {

// Messages in the order they came, each different one once. Not for threads at once: a command's
// workers are processes, and each has its own.
class Diagnostics {
 public:
  // Something that makes the command fail.
  void Error(std::string message);
  // Something worth saying that does not.
  void Warning(std::string message);

  // Whether any error came.
  bool HasErrors() const { return errors_ > 0; }

  // Every message, a line each, "morvak_host: " before it, made safe for a
  // terminal; "" when there is none.
  std::string Text() const;

 private:
  std::vector<std::string> messages_;
  int errors_ = 0;
};

}  // namespace morvak::host
