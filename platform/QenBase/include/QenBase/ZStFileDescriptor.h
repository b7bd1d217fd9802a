// Scope holder for one file descriptor.
//
// Ownership: the descriptor is closed at scope end unless Release() hands it to the caller. A negative
// descriptor (a failed open) holds nothing.
// Threads: one holder is used by one thread at a time.
#pragma once

#include <unistd.h>

class ZStFileDescriptor {
public:
    explicit ZStFileDescriptor(int fd) noexcept : _fd(fd) {}
    ~ZStFileDescriptor() {
        if (_fd >= 0) close(_fd);
    }
    ZStFileDescriptor(const ZStFileDescriptor&) = delete;
    ZStFileDescriptor& operator=(const ZStFileDescriptor&) = delete;

    int Get() const noexcept { return _fd; }
    // Returns the descriptor without closing it; the holder becomes empty.
    int Release() noexcept {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};
