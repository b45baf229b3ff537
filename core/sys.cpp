#include "core/sys.h"

#include <unistd.h>

#include <cstdio>

namespace nemiro::sys {

ssize_t (*write)(int fd, const void* buf, size_t count) = ::write;
int (*fsync)(int fd) = ::fsync;
int (*rename)(const char* from, const char* to) = ::rename;

void Reset() {
    write = ::write;
    fsync = ::fsync;
    rename = ::rename;
}

}  // namespace nemiro::sys
