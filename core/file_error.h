#pragma once

#include <string>

namespace nemiro {

enum class FileOp { Read, Create, Write, Lock };

// Reasons of the program's own, beside errno values (which are positive).
inline constexpr int kIsFifo = -1;          // a named pipe
inline constexpr int kIsDevice = -2;        // a character or block device
inline constexpr int kIsSocket = -3;        // a socket
inline constexpr int kNotRegularFile = -4;  // anything else that is not a regular file
inline constexpr int kDanglingLink = -5;    // a symbolic link whose final target is missing
inline constexpr int kLockBusy = -6;        // another save held the file's lock too long
inline constexpr int kSavedAsUtf8 = -7;     // a data file saved as UTF-8 (see LooksLikeUtf8)

// A failed file operation. `file` is the data file's full name as the program makes it (a
// symbolic link's own name, not its target's).
struct FileError {
    FileOp op = FileOp::Read;
    std::string file;
    int error = 0;         // an errno value or one of the reasons above
    std::string detail{};  // the folder that cannot be written, or a dangling link's target
    bool operator==(const FileError&) const = default;
};

// The reason for an errno value or one of the program's own, in Japanese whatever the locale.
std::string ReasonText(int error);

// One message (UTF-8, Japanese) naming the file, what failed and why; a save that failed in
// the folder names the folder.
std::string DescribeFileError(const FileError& error);

// The reason for a file that is not a regular one, from its st_mode; 0 for a regular file.
int NotRegularReason(unsigned mode);

}  // namespace nemiro
