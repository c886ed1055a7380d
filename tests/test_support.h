// In-process helpers: turns built from rows, read through the real reader.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvak::testing {

// A turn input for player `myId` with CR LF line ends: the two header numbers,
// the two lines a host adds, and `rows`.
std::string TurnText(int myId, const std::vector<std::string>& rows);

// A board of side `size`, one string a row, its cells apart by a blank, each
// what `cell(x, y)` gives ("." or a kind letter and an owner digit), asked
// row by row and left to right.
std::vector<std::string> BoardOf(int size, const std::function<std::string(int x, int y)>& cell);

// Reads `input` into turnState exactly as a run does after the handshake test;
// standard output goes to `output`.
void LoadTurn(std::string_view input, std::string* output);

// The board of turnState, one string a row: "." empty, else the kind letter
// ('N' or 'V', lower case when not isUpper) and the owner digit.
std::vector<std::string> BoardRows();

// `folder`, where every user may pass the folders down to it, or a folder of
// this user's in /tmp that stands in for it: as root the host runs each seat
// as a user of its own, which must reach what it runs and reads, and a
// checkout may lie below a folder closed to others (/root). Made when missing.
std::filesystem::path SeatReachable(const std::filesystem::path& folder);

// Who may enter a fresh scratch folder besides its owner.
enum class ScratchAccess {
  kAsMade,      // what the umask leaves
  kSeatsRead,   // every user may read it, none write (as root the host refuses
                // record folders that others may write)
  kSeatsWrite,  // every user may write it too: a seat's user may plant there
};

// A fresh, empty folder `name` below the test binary's scratch folder
// `scratch` (its SCRATCH_DIR), where a seat's user may reach it
// (SeatReachable); whatever an earlier run left there is removed first.
std::filesystem::path FreshScratch(const std::filesystem::path& scratch, const std::string& name,
                                   ScratchAccess access = ScratchAccess::kAsMade);

// A copy of the folder `from`, times kept, at `to` (emptied first).
void CopyFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// The bytes of the file at `path`, or "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The report with its code position replaced by XXXXXXXX, for comparison.
std::string MaskCodePosition(std::string report);

// Runs `planTurn` on the turn in `input` and returns the move lines it prints.
std::string PlayMoves(const std::string& input, void (*planTurn)());

}  // namespace morvak::testing
