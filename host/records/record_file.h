// The host's own files: written under a temporary name in the target folder
// and renamed into place once complete, never through a link or into a FIFO
// a program may have planted, and never inherited by a program.
#pragma once

#include <string>
#include <string_view>

#include "host/process/unique_fd.h"

namespace morvak::host {

// A record being written: its descriptor and the temporary file behind it.
// One that goes uncommitted is dropped, its temporary file removed.
struct RecordFile {
  UniqueFd fd;
  std::string path;      // where it goes when committed
  std::string tempPath;  // its name in `folder` until then, or "" when written in place
  UniqueFd folder;       // the folder it is made in, held open until it is committed

  RecordFile() = default;
  RecordFile(RecordFile&& other) noexcept = default;
  RecordFile& operator=(RecordFile&& other) noexcept;
  ~RecordFile();
};

// Whether every user may make entries in `folder` (its mode lets others
// write, sticky or not, as /tmp's does).
bool OthersMayWrite(const std::string& folder);

// Holds `folder` for the records made in it or below it: the folder is opened
// now, without following a link in its place, and every later record whose
// path starts with it is made relative to it, each folder below it opened
// without following a link either. A folder a program swaps for a link to its
// own, once the games have started, is then never written into.
bool HoldRecordFolder(const std::string& folder, std::string* error);

// The held folders, by device and inode, in the order they were held: for a
// worker to see that the folders it holds are its host's.
std::string HeldRecordFolders();

// The folder `path` is in ("." when it names none).
std::string FolderOf(const std::string& path);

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

// Opens the file at `path` for appending, created when missing, as a record
// kept open for a while (a seat's standard error for a game): a link, a FIFO,
// anything but a regular file, or a file with another link (one the host
// would write into elsewhere), planted at `path`, is replaced by a new file,
// never written through; the new file is the host user's alone (0600). CommitRecord closes it.
bool OpenAppend(const std::string& path, RecordFile* file, std::string* error);

// Makes the folder `path` in a held folder (or in its own folder) when it is
// missing, replacing whatever else stands there.
bool MakeRecordFolder(const std::string& path, std::string* error);

// Whether a record can be written at `path`: its folder exists and is
// writable and `path` is not a folder. `why` says what is wrong when not.
bool RecordPathUsable(const std::string& path, std::string* why);

}  // namespace morvak::host
