/*
 * Holds the replaceable calls, which start out as the real ones; Reset must restore every pointer
 * and the wait set here.
 */
#include "core/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace nemiro::sys {

ssize_t (*write)(int fd, const void* buf, size_t count) = ::write;
int (*fsync)(int fd) = ::fsync;
int (*rename)(const char* from, const char* to) = ::rename;

namespace {
// Fixes the folder arguments and the flag, so that renameat2 fits the two-path pointer type.
int RenameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
}  // namespace
int (*renameNoReplace)(const char* from, const char* to) = RenameNoReplace;

constexpr std::chrono::milliseconds kLockWait{5000};
std::chrono::milliseconds lockWait = kLockWait;

void Reset() {
    write = ::write;
    fsync = ::fsync;
    rename = ::rename;
    renameNoReplace = RenameNoReplace;
    lockWait = kLockWait;
}

}  // namespace nemiro::sys
