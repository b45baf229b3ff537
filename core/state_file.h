#pragma once

// The program's own files beside the data files (the sync's state, the notices sent, their
// locks), as opposed to the data files themselves: always the regular file at the name, never
// followed through a symbolic link, so that nothing outside the folder is replaced or created.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_error.h"

namespace nemiro {

// A reason beside core/file_error.h's: the file or its lock is a symbolic link. Far below
// those, so that a reason added there cannot take it.
inline constexpr int kIsSymbolicLink = -100;

// The file whole into `bytes`: ENOENT when nothing is there, kIsSymbolicLink for a link, a
// NotRegularReason for a FIFO or a device (never opened in a way that waits or acts), EFBIG
// beyond `maxBytes` (refused before any of it is read, also when it grows while read).
std::optional<FileError> ReadStateFile(const std::filesystem::path& file, size_t maxBytes,
                                       std::string& bytes);

// Written whole or not at all: a synced temporary file in the same folder (".NAME.tmp-XXXXXX")
// renamed onto the name, which replaces a link itself, never its target. A link found at the
// name is refused as the read refuses it. A file replaced keeps its permission bits; a new
// one gets `newMode`. More than `maxBytes`, which the read would refuse, is refused (EFBIG)
// before anything is written.
std::optional<FileError> WriteStateFile(const std::filesystem::path& file, std::string_view bytes,
                                        mode_t newMode, size_t maxBytes);

// An exclusive flock(2) on `file`, created (0600) when missing, held while this lives. Waits at
// most `wait` for another holder to let go.
class StateFileLock {
public:
    explicit StateFileLock(const std::filesystem::path& file,
                           std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    ~StateFileLock();
    StateFileLock(const StateFileLock&) = delete;
    StateFileLock& operator=(const StateFileLock&) = delete;
    // 0 when held, else the errno (EWOULDBLOCK: still held elsewhere after the wait),
    // kIsSymbolicLink or a NotRegularReason.
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Why a state file (`what`: 「同期の状態」) and its lock are never links, as a reason.
std::string StateLinkReason(std::string_view what);
// The message for a failed ReadStateFile or WriteStateFile: DescribeFileError's, with a link
// and the size limit (`maxBytes`) said plainly.
std::string DescribeStateFileError(const FileError& error, std::string_view what, size_t maxBytes);

// A field of a tab-separated state line: its percent sign, tab, CR and LF written %25, %09,
// %0D and %0A, so that any bytes fit. Unescaping gives nothing for any other %.
std::string EscapeStateField(std::string_view field);
std::optional<std::string> UnescapeStateField(std::string_view field);
// A line's fields, split at its tabs and unescaped; nothing when one is malformed.
std::optional<std::vector<std::string>> StateLineFields(std::string_view line);

}  // namespace nemiro
