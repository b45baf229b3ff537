#pragma once

// What the runs have sent, in a hidden text file beside the data files, so that each notice
// goes out once however often the command runs.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_error.h"
#include "notify/notices.h"

namespace nemiro::notify {

inline constexpr char kNotifiedFileName[] = ".nemiro-notified";
// Held for a whole run, so that two runs (the timer's and the login's) never send twice.
inline constexpr char kNotifiedLockName[] = ".nemiro-notified.lock";
// A week of notices of five full files is some hundred thousand lines; a file beyond this is
// not ours and is not read whole.
inline constexpr size_t kMaxNotifiedBytes = size_t(64) << 20;

// The format is described in notified.cpp.
std::string FormatNotified(const Notified& notified);
// Nothing when the text is not such a file.
std::optional<Notified> ParseNotified(std::string_view text);

struct NotifiedRead {
    Notified notified;  // empty when there is no file yet
    std::optional<FileError> error;
    bool malformed = false;
};
// The file is a regular file in the folder, never a symbolic link (kIsSymbolicLink), and at
// most kMaxNotifiedBytes.
NotifiedRead ReadNotified(const std::filesystem::path& folder);
// Written whole or not at all, never through a link; a new file is the user's alone (0600), as
// it holds the records' lines.
std::optional<FileError> WriteNotified(const std::filesystem::path& folder,
                                       const Notified& notified);

// The message for a failed ReadNotified or WriteNotified: DescribeFileError's, with a link and
// the size limit said plainly.
std::string DescribeNotifiedError(const FileError& error);

}  // namespace nemiro::notify
