/*
 * Builds one list of NAME=VALUE strings and a null-terminated array of pointers into it, both kept
 * in file-level variables. The list starts from the host's variables or a short chosen set, then
 * takes the passed words, and the pointers are rebuilt last. The accessors expose this state
 * itself, without a lock, so a rebuild must not overlap with readers and invalidates array
 * pointers handed out earlier.
 */
#include "host/process/program_environment.h"

#include <cstdlib>
#include <cstring>

#include "host/process/launcher_protocol.h"

extern char** environ;

namespace morvak::host {

namespace {

std::vector<std::string> entries;
std::vector<char*> pointers = {nullptr};

// The host's own variables: its seed, the record folders it hands its
// workers, the containment it was asked for. A program gets none of them.
bool HostsOwn(const std::string& name) {
  return name == kSeedVariable || name == "MORVAK_RECORD_FOLDERS" ||
         name == "MORVAK_HOST_CONTAINMENT";
}

// Sets `name` to `value`, in place of any entry of that name.
void Set(const std::string& name, const std::string& value) {
  // The comparison includes the equals sign, so setting LC does not overwrite LC_ALL.
  for (std::string& entry : entries) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0) {
      entry = name + "=" + value;
      return;
    }
  }
  entries.push_back(name + "=" + value);
}

// The host's value of `name`, when it has one.
const char* HostValue(const std::string& name) { return std::getenv(name.c_str()); }

}  // namespace

// MakeProgramEnvironment takes its words as they are, so the caller makes this check first.
bool PassableVariable(const std::string& name) {
  if (name.empty() || HostsOwn(name) || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

void MakeProgramEnvironment(bool chosen, bool sandbox, const std::vector<std::string>& passed) {
  entries.clear();
  if (!chosen && !sandbox) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!HostsOwn(text.substr(0, text.find('=')))) entries.push_back(text);
    }
  } else {
    const char* path = HostValue("PATH");
    Set("PATH", sandbox || path == nullptr ? "/usr/local/bin:/usr/bin:/bin" : path);
    if (sandbox) {
      Set("HOME", kSandboxHome);
      Set("TMPDIR", "/tmp");
    } else if (const char* home = HostValue("HOME")) {
      Set("HOME", home);
    }
    const char* language = HostValue("LANG");
    if (language != nullptr || sandbox) Set("LANG", language ? language : "C.UTF-8");
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      // The size test proves there is an equals sign, which keeps the substr below in range; "TZ="
      // passes with an empty value.
      if ((name.rfind("LC_", 0) == 0 || name == "TZ") && text.size() > name.size()) {
        Set(name, text.substr(name.size() + 1));
      }
    }
  }
  // Applied last, so these words override what was set above. The split is at the first equals
  // sign: A=B=C sets A to B=C.
  for (const std::string& word : passed) {
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (equals != std::string::npos) {
      Set(name, word.substr(equals + 1));
    } else if (const char* value = HostValue(name)) {
      Set(name, value);
    }
  }
  pointers.clear();
  // Pointers are taken only once the list has stopped growing, since a push_back may move the
  // strings.
  for (std::string& entry : entries) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
}

const std::vector<std::string>& ProgramEnvironment() { return entries; }

char* const* ProgramEnvironmentArray() { return pointers.data(); }

}  // namespace morvak::host
