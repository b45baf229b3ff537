#pragma once

#include <sys/types.h>

#include <chrono>

// The system calls behind the atomic write, as replaceable function pointers so that a test
// can make one of them fail (a full disk midway, a failed rename) without a real fault.
namespace nemiro::sys {

extern ssize_t (*write)(int fd, const void* buf, size_t count);
extern int (*fsync)(int fd);
extern int (*rename)(const char* from, const char* to);
// renameat2(2) with RENAME_NOREPLACE, relative to the working folder.
extern int (*renameNoReplace)(const char* from, const char* to);

// How long a save waits for another save of the same file to end.
extern std::chrono::milliseconds lockWait;

// Puts the real calls back.
void Reset();

}  // namespace nemiro::sys
