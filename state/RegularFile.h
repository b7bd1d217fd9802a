// Opening a file that lives in a folder other users may write (such as "/var/tmp"): never through a
// symbolic link, never anything but a regular file with a single link, and never blocking on a FIFO.
#pragma once

#include <sys/types.h>

namespace QenSubSDK {

// open(2) with `flags` (plus O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC) and `mode`; returns the descriptor,
// or -1 with errno set: ELOOP for a symbolic link, EINVAL for anything but a regular file or for a
// file with more than one hard link. The descriptor is blocking again when returned.
int openRegularFile(const char* path, int flags, mode_t mode);

} // namespace QenSubSDK
