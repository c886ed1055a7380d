// A PROGRAM argument: a path and its arguments in one string, split into words
// the way a shell splits them, but never given to a shell.
#pragma once

#include <string>
#include <vector>

namespace morvak::host {

// Splits `command` into words: blanks separate them; '...' keeps everything
// literally; "..." keeps everything but \" \\ \$ \` and \newline, which lose
// their backslash; a backslash elsewhere keeps the next character. Nothing is
// expanded. Returns false, with `words` empty and `error` set, for an unfinished
// quote or escape or a command of no words.
bool SplitWords(const std::string& command, std::vector<std::string>* words, std::string* error);

// Finds the program a command's first word names: a path when it holds a
// '/', else the first match on PATH. Returns false, with `error` set, when
// there is none or it cannot be executed.
bool ResolveProgram(const std::string& word, std::string* path, std::string* error);

}  // namespace morvak::host
