#pragma once

// Every change of a data file goes through ChangeDataFile: writers in different processes take
// turns under one lock per file, and the file is replaced atomically.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_error.h"
#include "core/records.h"

namespace nemiro {

// What a data file's name leads to once every symbolic link is followed. `path` is the final
// target (the name itself when it is no link); `exists` is false when nothing is there.
struct LinkTarget {
    std::filesystem::path path;
    bool exists = false;
    bool throughLink = false;
    int error = 0;  // errno of a link that could not be followed (ELOOP, EACCES)
};
LinkTarget FollowLinks(const std::filesystem::path& file);

// A failed open of `file`, telling a dangling symbolic link from a missing file.
FileError OpenError(FileOp op, const std::filesystem::path& file, int error);

// Gives the new contents for the current ones (empty for a missing file), or nothing to leave
// the file as it is.
using Change = std::function<std::optional<std::string>(std::string_view current)>;

// A locked read-modify-write of the kind's file. Takes the lock (waiting a few seconds at
// most), reads the file, and when `change` gives new contents, writes them to a temporary file
// beside the file's final target, syncs it and renames it over the target, before the lock is
// let go. A symbolic link stays as it is and its target is replaced, with its permission bits.
// On any failure the file is exactly as before. Leftover temporary files of an earlier save
// of the same file that was killed are removed while the lock is held.
//
// The lock is flock(2) on a hidden lock file beside the target (".NAME.DAT.lock"), which is
// created once and never removed. Readers never take it. A target that is not a regular file
// (a link to a device or a folder) is refused before any lock file is made.
std::optional<FileError> ChangeDataFile(const std::filesystem::path& folder, Kind kind,
                                        const Change& change);

// Replaces any file (an export, not a data file: no lock) whole or not at all, as a save does:
// a temporary file beside its final target, synced and renamed over it, with the target's
// permission bits. A target that is not a regular file (a FIFO, a device, a folder) is
// refused and left as it is.
std::optional<FileError> WriteFileAtomically(const std::filesystem::path& file,
                                             std::string_view bytes);

// An output the user named: a FIFO or a character device (a pipe, /dev/stdout on a terminal,
// /dev/null) is written to as a stream, anything else with WriteFileAtomically.
std::optional<FileError> WriteOutputFile(const std::filesystem::path& file, std::string_view bytes);

// Creates `file` with the bytes, whole or not at all: a synced temporary file beside it is
// moved onto the name only while nothing has that name. Whatever has it meanwhile is left
// untouched, and the failure is EEXIST.
std::optional<FileError> CreateNewFile(const std::filesystem::path& file, std::string_view bytes);

// Lines each followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// Writes every byte to `fd`, again after a short write or a signal; false with errno set when
// it cannot (EIO for a write that makes no progress).
bool WriteAll(int fd, std::string_view bytes);

// The names a save uses beside its target "NAME.DAT": ".NAME.DAT.lock" and temporary files
// ".NAME.DAT.tmp-" followed by six letters or digits.
std::string LockFileName(const std::string& target);
bool IsTemporaryFileName(const std::string& name, const std::string& target);

}  // namespace nemiro
