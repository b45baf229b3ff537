#include "core/state_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <thread>

#include "core/fd.h"
#include "core/save.h"
#include "core/sys.h"

namespace nemiro {

namespace {

// What stands at the name itself, a link not followed: 0 for a regular file, ENOENT for
// nothing, kIsSymbolicLink, a NotRegularReason, or the errno of a failed look.
int NameReason(const std::filesystem::path& file, struct stat& info) {
    if (::lstat(file.c_str(), &info) != 0) {
        return errno;
    }
    return S_ISLNK(info.st_mode) ? kIsSymbolicLink : NotRegularReason(info.st_mode);
}

// A failed open with O_NOFOLLOW: ELOOP is its word for a link at the name (one made since it
// was looked at), but also the system's for a loop in the folder's path.
int OpenReason(const std::filesystem::path& file, int error) {
    struct stat info {};
    if (error == ELOOP && NameReason(file, info) == kIsSymbolicLink) {
        return kIsSymbolicLink;
    }
    return error;
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The temporary file and the rename need the folder itself: a refusal there is the folder's,
// and DescribeFileError then names it.
FileError WriteError(const std::filesystem::path& file, int error) {
    const bool folderFault = error == EACCES || error == EPERM || error == EROFS;
    return FileError{FileOp::Write, file.string(), error,
                     folderFault ? FolderOf(file).string() : std::string()};
}

}  // namespace

std::optional<FileError> ReadStateFile(const std::filesystem::path& file, size_t maxBytes,
                                       std::string& bytes) {
    // Looked at before opening, since opening a device may do something; O_NONBLOCK keeps a
    // FIFO made meanwhile from waiting for a writer.
    struct stat info {};
    if (const int reason = NameReason(file, info)) {
        return FileError{FileOp::Read, file.string(), reason};
    }
    const Descriptor fd(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return FileError{FileOp::Read, file.string(), OpenReason(file, errno)};
    }
    if (::fstat(fd.get(), &info) != 0) {
        return FileError{FileOp::Read, file.string(), errno};
    }
    if (const int reason = NotRegularReason(info.st_mode)) {
        return FileError{FileOp::Read, file.string(), reason};
    }
    if (info.st_size < 0 || uintmax_t(info.st_size) > maxBytes) {
        return FileError{FileOp::Read, file.string(), EFBIG};
    }
    // One byte beyond the size, so that the read reaching the end sees 0 without growing; a
    // file that grows meanwhile is read to one byte beyond the limit and refused.
    try {
        bytes.resize(size_t(info.st_size) + 1);
    } catch (const std::bad_alloc&) {
        return FileError{FileOp::Read, file.string(), ENOMEM};
    }
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > maxBytes) {
                bytes.clear();
                return FileError{FileOp::Read, file.string(), EFBIG};
            }
            try {
                bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
            } catch (const std::bad_alloc&) {
                bytes.clear();
                return FileError{FileOp::Read, file.string(), ENOMEM};
            }
        }
        const ssize_t got = RetryOnEintr(
            [&] { return ::read(fd.get(), bytes.data() + used, bytes.size() - used); });
        if (got < 0) {
            const int reason = errno;
            bytes.clear();
            return FileError{FileOp::Read, file.string(), reason};
        }
        if (got == 0) {
            break;
        }
        used += size_t(got);
    }
    bytes.resize(used);
    return std::nullopt;
}

// Not WriteFileAtomically: a data file's link is followed on purpose, so that the user's file
// stays where the user put it; a state file is ours and stays in the folder.
std::optional<FileError> WriteStateFile(const std::filesystem::path& file, std::string_view bytes,
                                        mode_t newMode, size_t maxBytes) {
    if (bytes.size() > maxBytes) {
        return FileError{FileOp::Write, file.string(), EFBIG};
    }
    mode_t mode = newMode;
    struct stat info {};
    if (const int reason = NameReason(file, info); reason == 0) {
        mode = info.st_mode & 07777;
    } else if (reason != ENOENT) {
        return FileError{FileOp::Write, file.string(), reason};
    }
    // Named as a save names its temporary files (IsTemporaryFileName).
    const std::filesystem::path folder = FolderOf(file);
    std::string temporary = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        return WriteError(file, errno);
    }
    // The bits before the sync, so that they are on disk with the data.
    int reason =
        ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes) && sys::fsync(fd.get()) == 0
            ? 0
            : errno;
    if (fd.Close() != 0 && reason == 0) {
        reason = errno;
    }
    if (reason == 0 && sys::rename(temporary.c_str(), file.c_str()) != 0) {
        reason = errno;
        ::unlink(temporary.c_str());
        return WriteError(file, reason);
    }
    if (reason != 0) {
        ::unlink(temporary.c_str());
        return FileError{FileOp::Write, file.string(), reason};
    }
    // The rename is durable only once the folder is synced; the file is in place either way.
    if (const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir.valid()) {
        sys::fsync(dir.get());
    }
    return std::nullopt;
}

StateFileLock::StateFileLock(const std::filesystem::path& file, std::chrono::milliseconds wait) {
    struct stat info {};
    if (const int reason = NameReason(file, info); reason != 0 && reason != ENOENT) {
        error_ = reason;
        return;
    }
    // O_NOFOLLOW with O_CREAT: a dangling link is refused rather than given a target outside.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 0600);
    if (fd_ < 0) {
        error_ = OpenReason(file, errno);
        return;
    }
    if (::fstat(fd_, &info) != 0) {
        error_ = errno;
        return;
    }
    if (const int reason = NotRegularReason(info.st_mode)) {
        error_ = reason;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (RetryOnEintr([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            error_ = error;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

StateFileLock::~StateFileLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string StateLinkReason(std::string_view what) {
    return "シンボリックリンクです。" + std::string(what) +
           "とそのロックは、フォルダーの外のものを書き換えたり作ったりしないよう、フォルダーの中の"
           "通常のファイルだけを使います。";
}

std::string DescribeStateFileError(const FileError& error, std::string_view what, size_t maxBytes) {
    std::string reason;
    if (error.error == kIsSymbolicLink) {
        reason = StateLinkReason(what);
    } else if (error.error == EFBIG) {
        reason = "ファイルが大きすぎます（" + std::string(what) + "は " +
                 std::to_string(maxBytes >> 20) + " MiB までです）。";
    } else {
        return DescribeFileError(error);
    }
    const char* done = error.op == FileOp::Read    ? "を読み込めませんでした。"
                       : error.op == FileOp::Write ? "に書き込めませんでした。"
                                                   : "を開けません。";
    return "ファイル「" + error.file + "」" + done + "\n理由：" + reason;
}

std::string EscapeStateField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '\t':
                out += "%09";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> UnescapeStateField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        const std::string_view code = field.substr(i + 1, 2);
        if (code == "25") {
            out += '%';
        } else if (code == "09") {
            out += '\t';
        } else if (code == "0D") {
            out += '\r';
        } else if (code == "0A") {
            out += '\n';
        } else {
            return std::nullopt;
        }
        i += 2;
    }
    return out;
}

std::optional<std::vector<std::string>> StateLineFields(std::string_view line) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        std::optional<std::string> field = UnescapeStateField(line.substr(start, tab - start));
        if (!field) {
            return std::nullopt;
        }
        fields.push_back(std::move(*field));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

}  // namespace nemiro
