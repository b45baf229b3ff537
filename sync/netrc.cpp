#include "sync/netrc.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/escape.h"

namespace nemiro::sync {

namespace {

// Where libcurl looks: HOME when it is set, even empty, else the home the user database gives.
std::optional<std::string> NetrcPath() {
    if (const char* home = std::getenv("HOME")) {
        return std::string(home) + "/.netrc";
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir) + "/.netrc";
}

}  // namespace

std::optional<std::string> NetrcProblem() {
    const std::optional<std::string> path = NetrcPath();
    struct stat info {};
    // stat, not lstat: a link's own bits are always 0777 and say nothing; its target is read.
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & 077) == 0) {
        return std::nullopt;
    }
    const std::string shown = EscapeUntrusted(*path);
    return "~/.netrc（" + shown + "）はほかの人も読めるため使いません。chmod 600 " + shown +
           " を実行してください。";
}

bool NetrcExists() {
    const std::optional<std::string> path = NetrcPath();
    struct stat info {};
    return path && ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace nemiro::sync
