#pragma once

// Shared by the core tests: a temporary data folder, and a check run as an unprivileged user.

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "core/records.h"

namespace nemiro::test {

// A fresh folder under the system's temporary folder, removed with all it holds whatever
// permissions a test left on it.
class TempDataFolder {
public:
    TempDataFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "nemiro-test-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        path_ = name;
    }
    ~TempDataFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path File(Kind kind) const { return DataFilePath(path_, kind); }
    // Raw bytes, so that a test states exactly what the file holds.
    void Write(Kind kind, std::string_view bytes) const {
        std::ofstream(File(kind), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Read(Kind kind) const {
        std::ifstream in(File(kind), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::filesystem::path path_;
};

// Runs `check` in a child process, as uid and gid 65534 when the tests run as root (root
// ignores permission bits). Gives the child's exit status, that is what `check` returned, or
// 125 when the child could not drop its privileges, or -1 when it did not exit normally.
inline int RunUnprivileged(const std::function<int()>& check) {
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(125);
        }
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace nemiro::test
