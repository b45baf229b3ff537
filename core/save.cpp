#include "core/save.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/sys.h"

namespace nemiro {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit for one path
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr size_t kTemporarySuffixLength = 6;  // mkstemp's XXXXXX

// Closes its descriptor when it goes; closing the lock file's descriptor lets the lock go.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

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
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            return std::nullopt;
        }
        if (errno == EINTR) {
            continue;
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

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = sys::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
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

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes a temporary file beside the target, syncs it and renames it over the target.
std::optional<FileError> ReplaceFile(const std::filesystem::path& file,
                                     const std::filesystem::path& target, std::string_view bytes) {
    struct stat original {};
    const mode_t mode =
        ::stat(target.c_str(), &original) == 0 ? original.st_mode & 07777 : NewFileMode();

    std::string tempName =
        (FolderOf(target) / ("." + target.filename().string() + std::string(kTemporaryInfix) +
                             std::string(kTemporarySuffixLength, 'X')))
            .string();
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) {
        return SaveError(file, target, errno);
    }
    const bool written = WriteAll(fd, bytes) && sys::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
    int failure = written ? 0 : errno;
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(tempName.c_str());
        return FileError{FileOp::Write, file.string(), failure};
    }
    if (sys::rename(tempName.c_str(), target.c_str()) != 0) {
        failure = errno;
        ::unlink(tempName.c_str());
        return SaveError(file, target, failure);
    }
    // The rename is durable only once the folder is synced; the data is in place either way.
    const int folderFd = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        sys::fsync(folderFd);
        ::close(folderFd);
    }
    return std::nullopt;
}

}  // namespace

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
    return ReplaceFile(file, target.path, bytes);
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
