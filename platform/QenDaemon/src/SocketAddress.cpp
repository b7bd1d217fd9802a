// createString: socket-address bytes copied into the family's own structure (so unaligned bytes are
// fine), then written by inet_ntop.
#include <QenDaemon/SocketAddress.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstring>

namespace QenDaemon {

namespace {

// Turns raw socket-address bytes into a string that the caller must release. createString reads
// the family and uses it to pick the structure and its address field; createText then checks the
// length against that structure, copies it and formats the field. Input too short for either step
// gives NULL.
template <class Address, class Field>
CFStringRef createText(const sockaddr* address, socklen_t length, int family, Field Address::*field) {
    if (length < sizeof(Address)) return nullptr;
    Address copy;
    std::memcpy(&copy, address, sizeof copy);
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(family, &(copy.*field), text, sizeof text) == nullptr) return nullptr;
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingASCII);
}

} // namespace

CFStringRef createString(const sockaddr* address, socklen_t length) {
    sa_family_t family = 0;
    // Where a one-byte length precedes a one-byte family, as on Apple platforms, this is 1 + 1 = 2
    // bytes.
    constexpr size_t kFamilyEnd = offsetof(sockaddr, sa_family) + sizeof family;
    if (address == nullptr || length < kFamilyEnd) return nullptr;
    std::memcpy(&family, reinterpret_cast<const unsigned char*>(address) + offsetof(sockaddr, sa_family),
                sizeof family);
    switch (family) {
    case AF_INET:
        return createText(address, length, AF_INET, &sockaddr_in::sin_addr);
    // Only the address field is passed on, so the text carries no port or IPv6 scope.
    case AF_INET6:
        return createText(address, length, AF_INET6, &sockaddr_in6::sin6_addr);
    default:
        return nullptr;
    }
}

} // namespace QenDaemon
