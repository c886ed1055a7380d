// The host's own files: written under a temporary name in the target folder
// and renamed into place once complete, never through a link or into a FIFO
// a program may have planted, and never inherited by a program.
#pragma once

#include <string>
#include <string_view>

namespace morvak::host {

// A record being written: its descriptor and the temporary file behind it.
struct RecordFile {
  int fd = -1;
  std::string path;      // where it goes when committed
  std::string tempPath;  // where it is written until then
};

// Starts a record for `path`. False, with `error` set, when it cannot be created.
bool OpenRecord(const std::string& path, RecordFile* file, std::string* error);

// Appends `text` to the record. False, with `error` set, on a failed write.
bool AppendRecord(RecordFile& file, std::string_view text, std::string* error);

// Renames the record into place and closes it. False, with `error` set, when
// that fails (the temporary file is then removed).
bool CommitRecord(RecordFile& file, std::string* error);

// Closes the record and removes its temporary file.
void DropRecord(RecordFile& file);

// Writes `text` to `path` as a whole: open, append, commit.
bool WriteRecord(const std::string& path, std::string_view text, std::string* error);

// Opens `path` itself for appending, created when missing, for a stream that
// must survive the host being killed (the results): never through a link, and
// refused unless a regular file; cut to its first `keep` bytes when `keep` is
// not negative. CommitRecord closes it.
bool OpenStream(const std::string& path, long long keep, RecordFile* file, std::string* error);

// Appends `text` to the file at `path`, created when missing; the file is
// opened without following a link and without blocking on a FIFO.
bool AppendToFile(const std::string& path, std::string_view text, std::string* error);

// Whether a record can be written at `path`: its folder exists and is
// writable and `path` is not a folder. `why` says what is wrong when not.
bool RecordPathUsable(const std::string& path, std::string* why);

}  // namespace morvak::host
