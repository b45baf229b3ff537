#include "core/save.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "core/fd.h"
#include "core/sys.h"

namespace nemiro {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for one path
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr size_t kTemporarySuffixLength = 6;  // mkstemp's XXXXXX

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// A save needs the folder itself for its lock file, its temporary file and the rename; a
// refusal there is about the folder, not about the file the user named.
FileError SaveError(const std::filesystem::path& file, const std::filesystem::path& target,
                    int error) {
    const bool folderFault = error == EACCES || error == EPERM || error == EROFS;
    return FileError{FileOp::Write, file.string(), error,
                     folderFault ? FolderOf(target).string() : std::string()};
}

std::optional<FileError> TakeLock(const std::filesystem::path& file,
                                  const std::filesystem::path& target, Descriptor& lock) {
    const std::filesystem::path lockPath =
        FolderOf(target) / LockFileName(target.filename().string());
    // Read and write: on NFS an exclusive flock is a write lock, which needs a writable file.
    lock.Reset(
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (lock.get() < 0) {
        return SaveError(file, target, errno);
    }
    const auto deadline = std::chrono::steady_clock::now() + sys::lockWait;
    for (;;) {
        if (RetryOnEintr([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) == 0) {
            return std::nullopt;
        }
        if (errno != EWOULDBLOCK) {
            return FileError{FileOp::Lock, file.string(), errno};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return FileError{FileOp::Lock, file.string(), kLockBusy};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Only under the lock can no such file belong to a save still in progress.
void RemoveLeftovers(const std::filesystem::path& target) {
    const std::filesystem::path folder = FolderOf(target);
    const std::string targetName = target.filename().string();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info {};
        const std::filesystem::path path = folder / name;
        if (IsTemporaryFileName(name, targetName) && ::lstat(path.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode)) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}

std::string TemporaryPrefix(const std::filesystem::path& target) {
    std::string prefix = FolderOf(target).string();
    // Appended piece by piece: GCC 12 gives a false -Wrestrict on `"literal" + std::string`
    // at -O2 and above.
    prefix.append("/.").append(target.filename().string()).append(kTemporaryInfix);
    return prefix;
}

// mkostemp's way of naming, with the mode given to open(2): the kernel applies the umask (and
// a folder's default ACL) to a new file's 0666, so the umask is never read, and never set
// for a moment under the other threads' feet.
int CreateTemporary(const std::filesystem::path& target, mode_t mode, std::string& name) {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t bits = 0;
        if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
            // Without the system's randomness the time and the process still tell saves apart,
            // and a name taken is tried again.
            bits = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   uint64_t(::getpid()) << 40 ^ uint64_t(attempt) * 0x9E3779B97F4A7C15u;
        }
        name = TemporaryPrefix(target);
        for (size_t i = 0; i < kTemporarySuffixLength; ++i, bits /= kLetters.size()) {
            name += kLetters[bits % kLetters.size()];
        }
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;  // errno is EEXIST
}

// Writes the bytes to a temporary file beside the target and syncs it; gives 0 or the errno
// of the failure, `inFolder` telling a failure to create the file from one to write it. The
// file takes `mode` when given (a file being replaced keeps its bits), set before the sync so
// that the bits are on disk with the data; else the mode of a new file.
int WriteTemporary(const std::filesystem::path& target, std::string_view bytes,
                   std::optional<mode_t> mode, std::string& tempName, bool& inFolder) {
    Descriptor fd(CreateTemporary(target, mode ? 0600 : 0666, tempName));
    inFolder = !fd.valid();
    if (!fd.valid()) {
        return errno;
    }
    const bool written = (!mode || ::fchmod(fd.get(), *mode) == 0) && WriteAll(fd.get(), bytes) &&
                         sys::fsync(fd.get()) == 0;
    int reason = written ? 0 : errno;
    if (fd.Close() != 0 && reason == 0) {
        reason = errno;
    }
    if (reason != 0) {
        ::unlink(tempName.c_str());
    }
    return reason;
}

void SyncFolder(const std::filesystem::path& target) {
    const Descriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        sys::fsync(folder.get());
    }
}

// Writes a temporary file beside the target, syncs it and renames it over the target.
std::optional<FileError> ReplaceFile(const std::filesystem::path& file,
                                     const std::filesystem::path& target, std::string_view bytes) {
    struct stat original {};
    std::optional<mode_t> mode;
    if (::stat(target.c_str(), &original) == 0) {
        mode = original.st_mode & 07777;
    }
    std::string tempName;
    bool inFolder = false;
    if (const int reason = WriteTemporary(target, bytes, mode, tempName, inFolder)) {
        return inFolder ? SaveError(file, target, reason)
                        : FileError{FileOp::Write, file.string(), reason};
    }
    if (sys::rename(tempName.c_str(), target.c_str()) != 0) {
        const int failure = errno;
        ::unlink(tempName.c_str());
        return SaveError(file, target, failure);
    }
    // The rename is durable only once the folder is synced; the data is in place either way.
    SyncFolder(target);
    return std::nullopt;
}

// What stands at the target, when it is something a save must not replace.
std::optional<FileError> RefuseNonRegular(FileOp op, const std::filesystem::path& file,
                                          const LinkTarget& target) {
    struct stat info {};
    if (target.exists && ::stat(target.path.c_str(), &info) == 0) {
        if (const int reason = NotRegularReason(info.st_mode)) {
            return FileError{op, file.string(), reason};
        }
    }
    return std::nullopt;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            RetryOnEintr([&] { return sys::write(fd, bytes.data(), bytes.size()); });
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;  // no progress: a loop here would never end
            }
            return false;
        }
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

LinkTarget FollowLinks(const std::filesystem::path& file) {
    LinkTarget result{file};
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(result.path.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                result.error = errno;
            }
            return result;
        }
        if (!S_ISLNK(info.st_mode)) {
            result.exists = true;
            return result;
        }
        if (hops == kMaxLinks) {
            result.error = ELOOP;
            return result;
        }
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(result.path, error);
        if (error) {
            result.error = error.value();
            return result;
        }
        // A relative link is relative to the folder that holds it; nothing is normalised, so
        // that ".." means what the system makes of it.
        result.path = next.is_absolute() ? next : FolderOf(result.path) / next;
        result.throughLink = true;
    }
}

FileError OpenError(FileOp op, const std::filesystem::path& file, int error) {
    if (error == ENOENT) {
        const LinkTarget target = FollowLinks(file);
        if (target.throughLink && !target.exists && target.error == 0) {
            return FileError{op, file.string(), kDanglingLink, target.path.string()};
        }
    }
    return FileError{op, file.string(), error};
}

std::optional<FileError> ChangeDataFile(const std::filesystem::path& folder, Kind kind,
                                        const Change& change) {
    const std::filesystem::path file = DataFilePath(folder, kind);
    const LinkTarget target = FollowLinks(file);
    if (target.error != 0) {
        return FileError{FileOp::Write, file.string(), target.error};
    }
    // The target may lie on a disk that is not mounted: a new file there would not be the
    // user's, so a dangling link is refused rather than filled.
    if (target.throughLink && !target.exists) {
        return FileError{FileOp::Write, file.string(), kDanglingLink, target.path.string()};
    }
    // Before the lock file is made: a link to a device or a folder would get one beside it.
    // The read under the lock would refuse it too, so it is reported as that read's failure.
    if (std::optional<FileError> error = RefuseNonRegular(FileOp::Read, file, target)) {
        return error;
    }
    Descriptor lock;
    if (std::optional<FileError> error = TakeLock(file, target.path, lock)) {
        return error;
    }
    RemoveLeftovers(target.path);

    // Read under the lock, so that whatever an earlier save wrote is part of this one.
    std::string current;
    if (std::optional<FileError> error = ReadFileInto(target.path, current)) {
        // A file deleted by hand while the program runs counts as empty.
        if (error->error != ENOENT) {
            error->file = file.string();
            return error;
        }
        current.clear();
    }
    const std::optional<std::string> next = change(current);
    if (!next) {
        return std::nullopt;
    }
    return ReplaceFile(file, target.path, *next);
}

std::optional<FileError> WriteFileAtomically(const std::filesystem::path& file,
                                             std::string_view bytes) {
    const LinkTarget target = FollowLinks(file);
    if (target.error != 0) {
        return FileError{FileOp::Write, file.string(), target.error};
    }
    if (std::optional<FileError> error = RefuseNonRegular(FileOp::Write, file, target)) {
        return error;
    }
    return ReplaceFile(file, target.path, bytes);
}

std::optional<FileError> WriteOutputFile(const std::filesystem::path& file,
                                         std::string_view bytes) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        return WriteFileAtomically(file, bytes);
    }
    // The system follows the name, /proc/self/fd's links included.
    Descriptor fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        return FileError{FileOp::Write, file.string(), errno};
    }
    int reason = WriteAll(fd.get(), bytes) ? 0 : errno;
    if (fd.Close() != 0 && reason == 0) {
        reason = errno;
    }
    return reason == 0 ? std::nullopt
                       : std::optional<FileError>(FileError{FileOp::Write, file.string(), reason});
}

std::optional<FileError> CreateNewFile(const std::filesystem::path& file, std::string_view bytes) {
    std::string tempName;
    bool inFolder = false;
    if (const int reason = WriteTemporary(file, bytes, std::nullopt, tempName, inFolder)) {
        return FileError{FileOp::Create, file.string(), reason};
    }
    // Never over a name that exists, even one made meanwhile (a link, another start).
    int reason = sys::renameNoReplace(tempName.c_str(), file.c_str()) == 0 ? 0 : errno;
    if (reason == EINVAL || reason == ENOSYS) {
        // A file system without the flag (NFS): a hard link does the same, and then the
        // temporary name goes.
        reason = ::link(tempName.c_str(), file.c_str()) == 0 ? 0 : errno;
    }
    ::unlink(tempName.c_str());
    if (reason != 0) {
        return FileError{FileOp::Create, file.string(), reason};
    }
    SyncFolder(file);
    return std::nullopt;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    size_t total = 0;
    for (const std::string& line : lines) {
        total += line.size() + 2;
    }
    std::string bytes;
    bytes.reserve(total);
    for (const std::string& line : lines) {
        bytes.append(line).append("\r\n");
    }
    return bytes;
}

std::string LockFileName(const std::string& target) {
    return "." + target + ".lock";
}

bool IsTemporaryFileName(const std::string& name, const std::string& target) {
    const std::string prefix = "." + target + std::string(kTemporaryInfix);
    if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix)) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

}  // namespace nemiro
