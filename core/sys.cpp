#include "core/sys.h"

#include <unistd.h>

#include <cstdio>

namespace nemiro::sys {

ssize_t (*write)(int fd, const void* buf, size_t count) = ::write;
int (*fsync)(int fd) = ::fsync;
int (*rename)(const char* from, const char* to) = ::rename;

constexpr std::chrono::milliseconds kLockWait{5000};
std::chrono::milliseconds lockWait = kLockWait;

void Reset() {
    write = ::write;
    fsync = ::fsync;
    rename = ::rename;
    lockWait = kLockWait;
}

}  // namespace nemiro::sys
