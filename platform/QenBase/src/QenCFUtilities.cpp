// CF helpers.
#include <QenBase/QenCFUtilities.h>

#include <cstdio>

// Prints the value in decimal; 24 bytes hold even "-9223372036854775808", 20 characters and the
// NUL.
CFStringRef QenCFStringCreateWithInt(CFAllocatorRef allocator, SInt64 value) {
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return CFStringCreateWithCString(allocator, text, kCFStringEncodingASCII);
}
