#include "sync/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "core/save.h"

namespace nemiro::sync {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::string_view kStampPattern = "0000-00-00_000000";
// Runs of one second beyond this many are refused rather than searched for a free name.
constexpr unsigned kMaxRunsASecond = 1000;

// A run's place among the others: its time, then its number in that second (1 for the first,
// which has none in its name). Plain name order would put "-10" before "-2".
struct RunKey {
    std::string stamp;
    unsigned number = 1;
    auto operator<=>(const RunKey&) const = default;
};

std::optional<RunKey> RunKeyOf(std::string_view name) {
    if (name.size() < kStampPattern.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < kStampPattern.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kStampPattern[i] == '0' ? !digit : name[i] != kStampPattern[i]) {
            return std::nullopt;
        }
    }
    RunKey key{std::string(name.substr(0, kStampPattern.size()))};
    const std::string_view rest = name.substr(kStampPattern.size());
    if (rest.empty()) {
        return key;
    }
    // "-2" and on, as MakeRun names them: no leading zero, no "-1", within kMaxRunsASecond.
    const std::string_view digits = rest.substr(1);
    if (rest[0] != '-' || digits.empty() || digits.size() > 4 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    key.number = unsigned(std::stoul(std::string(digits)));
    if (key.number < 2 || key.number > kMaxRunsASecond) {
        return std::nullopt;
    }
    return key;
}

std::optional<std::string> Stamp(std::time_t now) {
    std::tm local{};
    char stamp[32];
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &local) != kStampPattern.size()) {
        return std::nullopt;
    }
    return stamp;
}

// A folder of ours, opened without following a link at its name; made 0700 when `made`, as
// mkdir's mode passes through the umask.
std::optional<FileError> OpenFolder(int at, const std::filesystem::path& name,
                                    const std::filesystem::path& shown, bool made, Descriptor& fd) {
    fd.Reset(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        int reason = errno;
        // The system says ENOTDIR for a link too; ELOOP is O_NOFOLLOW's own word for one.
        struct stat info {};
        if (reason == ENOTDIR && ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            reason = ELOOP;
        }
        return FileError{FileOp::Create, shown.string(), reason};
    }
    if (made && ::fchmod(fd.get(), kFolderMode) != 0) {
        return FileError{FileOp::Create, shown.string(), errno};
    }
    return std::nullopt;
}

}  // namespace

Backup::Backup(std::filesystem::path folder, std::time_t now)
    : folder_(std::move(folder)), now_(now) {}

std::optional<FileError> Backup::MakeRun(bool& madeRoot) {
    const std::filesystem::path root = folder_ / kBackupFolderName;
    const std::optional<std::string> stamp = Stamp(now_);
    if (!stamp) {
        return FileError{FileOp::Create, root.string(), EOVERFLOW};
    }
    madeRoot = ::mkdir(root.c_str(), kFolderMode) == 0;
    if (!madeRoot && errno != EEXIST) {
        return FileError{FileOp::Create, root.string(), errno};
    }
    std::optional<FileError> error;
    Descriptor rootFd;
    error = OpenFolder(AT_FDCWD, root, root, madeRoot, rootFd);
    // mkdirat makes nothing where any name is, a dangling link included.
    for (unsigned number = 1; !error && run_.empty(); ++number) {
        const std::string name = number == 1 ? *stamp : *stamp + "-" + std::to_string(number);
        const std::filesystem::path run = root / name;
        if (number > kMaxRunsASecond) {
            error = FileError{FileOp::Create, run.string(), EEXIST};
        } else if (::mkdirat(rootFd.get(), name.c_str(), kFolderMode) == 0) {
            Descriptor runFd;
            error = OpenFolder(rootFd.get(), name, run, true, runFd);
            if (error) {
                ::unlinkat(rootFd.get(), name.c_str(), AT_REMOVEDIR);
            } else {
                run_ = run;
            }
        } else if (errno != EEXIST) {
            error = FileError{FileOp::Create, run.string(), errno};
        }
    }
    if (error && madeRoot) {
        ::rmdir(root.c_str());
    }
    return error;
}

void Backup::PruneRuns() {
    const std::filesystem::path root = folder_ / kBackupFolderName;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        pruneError_ = FileError{FileOp::Read, root.string(), errno};
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    std::vector<std::pair<RunKey, std::string>> runs;
    const std::string current = run_.filename().string();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info {};
        // This run stays even when the clock went back and its name sorts first.
        if (std::optional<RunKey> key = RunKeyOf(name);
            key && name != current &&
            ::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            runs.emplace_back(std::move(*key), name);
        }
    }
    ::closedir(dir);
    std::sort(runs.begin(), runs.end());
    for (size_t i = 0; i + kKeptRuns <= runs.size(); ++i) {
        // remove_all removes a link inside a run as a link, never what it leads to.
        const std::filesystem::path old = root / runs[i].second;
        std::error_code error;
        std::filesystem::remove_all(old, error);
        if (error && !pruneError_) {
            pruneError_ = FileError{FileOp::Write, old.string(), error.value()};
        }
    }
}

std::optional<FileError> Backup::Keep(Kind kind, std::string_view bytes) {
    const unsigned bit = 1u << unsigned(kind);
    if ((kept_ & bit) != 0) {
        return std::nullopt;
    }
    const bool newRun = run_.empty();
    bool madeRoot = false;
    if (newRun) {
        if (std::optional<FileError> error = MakeRun(madeRoot)) {
            return error;
        }
    }
    const std::filesystem::path file = run_ / FileName(kind);
    std::optional<FileError> error = CreateNewFile(file, bytes);
    if (!error) {
        // CreateNewFile's mode passes through the umask; the folder is ours alone meanwhile.
        Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() || ::fchmod(fd.get(), kFileMode) != 0) {
            error = FileError{FileOp::Create, file.string(), errno};
            ::unlink(file.c_str());
        }
    }
    if (error) {
        if (newRun) {
            ::rmdir(run_.c_str());
            if (madeRoot) {
                ::rmdir(run_.parent_path().c_str());
            }
            run_.clear();
        }
        return error;
    }
    kept_ |= bit;
    if (newRun) {
        PruneRuns();
    }
    return std::nullopt;
}

}  // namespace nemiro::sync
