// createString: the address part of an IPv4 or IPv6 socket address as text (inet_ntop's form).
//
// `length` is the count of bytes at `address`, which need not be aligned. The result is NULL for
// a NULL address, a family other than AF_INET and AF_INET6, or a length shorter than that family's
// socket address (sockaddr_in, sockaddr_in6). Ownership: create rule. Threads: any.
#pragma once

#include <QenDaemon/QenDaemonExport.h>

#include <CoreFoundation/CoreFoundation.h>

#include <sys/socket.h>

namespace QenDaemon {

QENDAEMON_EXPORT CFStringRef createString(const sockaddr* address, socklen_t length);

} // namespace QenDaemon
