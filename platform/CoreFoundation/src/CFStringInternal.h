// Private to the CFString sources: the run-time string object, read-only views of any string
// (constant or run-time) and the storage operations shared by creation, mutation and formatting.
//
// A run-time string stores either 7-bit ASCII bytes (always followed by a NUL in its own buffers) or
// UTF-16 code units. Immutable strings made from UTF-16 that turns out to be ASCII are narrowed, so
// the fast byte paths apply to them. Mutable strings stay narrow until a non-ASCII unit arrives.
// Storage operations return false when memory runs out and then leave the text unchanged.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "CFScopedRef.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace cfstring {

// A run-time string is one block: this header and a tail that holds the first characters (sized to
// the content for immutable strings). Text that outgrows the tail moves to a malloc'd block.
struct StringObject final : __CFString {
    CFIndex _length = 0; // in code units
    union {
        size_t _capacity;            // bytes available at _chars (own storage)
        CFAllocatorRef _deallocator; // frees an external buffer (kCFAllocatorNull: nothing)
    };
    void* _chars; // the tail, a malloc'd block, or a NoCopy creator's buffer
    bool _wide = false;
    bool _heap = false;      // _chars was allocated here
    bool _external = false;  // _chars is a NoCopy creator's buffer
    bool _terminated = true; // narrow text is followed by a NUL

    StringObject(uint32_t flags, size_t tailBytes)
        : __CFString(flags), _capacity(tailBytes), _chars(tail()) {}
    ~StringObject();
    StringObject(const StringObject&) = delete;
    StringObject& operator=(const StringObject&) = delete;

    // The block holds the object and its tail; made by newString() only.
    static void* operator new(size_t size, const std::nothrow_t&, size_t tailBytes) noexcept {
        return std::malloc(size + tailBytes);
    }
    static void operator delete(void* block, const std::nothrow_t&, size_t) noexcept { std::free(block); }
    static void operator delete(void* block) noexcept { std::free(block); }

    unsigned char* tail() { return reinterpret_cast<unsigned char*>(this + 1); }
    const UInt8* bytes() const { return static_cast<const UInt8*>(_chars); }
    UInt8* bytes() { return static_cast<UInt8*>(_chars); }
    const UniChar* units() const { return static_cast<const UniChar*>(_chars); }
    UniChar* units() { return static_cast<UniChar*>(_chars); }
};
static_assert(sizeof(StringObject) % alignof(UniChar) == 0, "the tail holds UTF-16 units");

// A read-only view: ascii or utf16 is set (both NULL only when length is 0).
struct View {
    const UInt8* ascii = nullptr;
    const UniChar* utf16 = nullptr;
    CFIndex length = 0;

    UniChar at(CFIndex i) const { return ascii != nullptr ? ascii[i] : utf16[i]; }
    View sub(CFIndex location, CFIndex count) const {
        View v;
        v.length = count;
        if (ascii != nullptr) v.ascii = ascii + location;
        if (utf16 != nullptr) v.utf16 = utf16 + location;
        return v;
    }
};

inline bool isString(CFTypeRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDString);
}

inline bool isMutableString(CFTypeRef cf) {
    return isString(cf) && _CFIsMutable(cf);
}

// The view of a constant string that is not pure ASCII (decoded once, kept for the process).
View literalView(CFStringRef literal);

bool allASCII(const UInt8* bytes, CFIndex count);
bool allASCII(const UniChar* units, CFIndex count);

// The view of a string; an empty view for NULL or a non-string.
inline View viewOf(CFStringRef str) {
    View v;
    if (!isString(str)) return v;
    if (str->_literal != nullptr) {
        const auto* bytes = reinterpret_cast<const UInt8*>(str->_literal);
        if (allASCII(bytes, str->_literalLength)) {
            v.ascii = bytes;
            v.length = str->_literalLength;
            return v;
        }
        return literalView(str);
    }
    const auto* obj = static_cast<const StringObject*>(str);
    v.length = obj->_length;
    if (obj->_wide) {
        v.utf16 = obj->units();
    } else {
        v.ascii = obj->bytes();
    }
    return v;
}

inline bool validRange(CFRange range, CFIndex length) {
    return range.location >= 0 && range.length >= 0 && range.location <= length &&
           range.length <= length - range.location;
}

// Tail bytes of objects whose final size is unknown, and of mutable strings.
constexpr size_t kDefaultTailBytes = 48;

// A new, empty string object with room for tailBytes bytes of text in its own block (NULL when memory
// runs out). Immutable strings pass what their text needs: length + 1 narrow, 2 * length wide.
StringObject* newString(bool isMutable, size_t tailBytes = kDefaultTailBytes);

// Tail bytes for a text of count units, narrow (with its NUL) or wide.
inline size_t tailBytesFor(CFIndex count, bool wide) {
    return wide ? static_cast<size_t>(count) * sizeof(UniChar) : static_cast<size_t>(count) + 1;
}

// Storage operations on a run-time string object.
bool reserveUnits(StringObject* obj, CFIndex units, bool wide); // room for `units` in total
bool widen(StringObject* obj);
bool appendASCII(StringObject* obj, const UInt8* bytes, CFIndex count);
bool appendUnits(StringObject* obj, const UniChar* units, CFIndex count); // stays narrow when it can
bool appendView(StringObject* obj, const View& view);
// Replaces range (valid for obj) with view, which must not point into obj.
bool replaceRange(StringObject* obj, CFRange range, const View& view);
// Narrows a wide, pure-ASCII text (used before an immutable string is handed out).
void narrowIfASCII(StringObject* obj);

// Immutable copies.
CFStringRef createFromView(const View& view);
CFStringRef createFromUnits(const UniChar* units, CFIndex count);
CFStringRef createFromASCII(const UInt8* bytes, CFIndex count); // bytes must be 7-bit
// From count UTF-16 units stored big-endian (2 * count bytes); narrow when they are all ASCII.
CFStringRef createFromBigEndianUnits(const UInt8* bytes, CFIndex count);

// Decodes bytes in encoding and appends them; false (text unchanged) on invalid input or an
// unknown encoding.
bool appendEncoded(StringObject* obj, const UInt8* bytes, CFIndex count, CFStringEncoding encoding,
                   bool isExternalRepresentation);

// Decodes UTF-8 leniently (malformed sequences become U+FFFD); used for %s arguments.
bool appendUTF8Lossy(StringObject* obj, const UInt8* bytes, CFIndex count);

// Formats into obj (appending).
bool appendFormat(StringObject* obj, CFStringRef format, va_list arguments);

// Search used by find, replace and separate. Answers the match range within view.
bool findInView(const View& haystack, const View& needle, CFRange range, CFStringCompareFlags options,
                CFRange* result);

using Holder = _CFScopedRef<CFTypeRef>;
using ObjectHolder = _CFScopedRef<StringObject*>;

// Narrows a wide ASCII text and gives back the unused part of a malloc'd block.
void compact(StringObject* obj);

// Hands out a finished object as an immutable string.
inline CFStringRef finish(ObjectHolder holder) {
    compact(holder.get());
    return holder.release();
}

} // namespace cfstring
