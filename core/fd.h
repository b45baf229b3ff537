#pragma once

// One owner for a file descriptor, shared by the reads and the saves, and one retry rule for
// calls that a signal interrupts.

#include <unistd.h>

#include <cerrno>

namespace nemiro {

// Closes its descriptor when it goes; closing a lock file's descriptor lets the lock go.
// Closed is -1.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // close(2)'s result, for a writer that must know whether its data reached the file.
    int Close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The call again while it fails with EINTR.
template <class Call>
auto RetryOnEintr(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace nemiro
