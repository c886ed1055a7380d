// What ladder add records of a bot's files, to tell its versions apart.
#pragma once

#include <string>
#include <vector>

namespace morvak::host {

// SHA-256 of `bytes`, as 64 lowercase hex digits.
std::string Sha256Hex(const std::string& bytes);

// The digest of the files a program's words name: for each word that is a
// regular file (the program itself first), the SHA-256 of its contents,
// blank-separated in the words' order; false, with `error` set, when one
// cannot be read.
bool ProgramDigest(const std::vector<std::string>& argv, std::string* digest, std::string* error);

}  // namespace morvak::host
