// String storage: object lifetime, views of constant strings and the growing, widening and
// replacing of a string's code units.
#include "CFStringInternal.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace cfstring {

namespace {

// Keeps the text of string objects in one of two forms: narrow, one byte per unit, ASCII only and
// closed by a zero, or wide, plain UTF-16. An edit works out the new length and width, then goes
// through reserveUnits and, where needed, widen before it touches the text, so a failed allocation
// leaves the content as it was. Hashing and comparison read either form through a View, so equal
// texts match whatever their storage. kMaxUnits caps a string at 2^40 units, which keeps byte
// counts at 2^41 or below.
constexpr CFIndex kMaxUnits = static_cast<CFIndex>(1) << 40;

// Decoded UTF-16 of constant strings holding non-ASCII bytes. Entries are never removed: constant
// strings live as long as the process, and so do the pointers handed out.
struct LiteralCache {
    // Guards lookup and insertion in units. The text of an entry does not change once inserted, so
    // it is read without the lock.
    std::mutex mutex;
    std::unordered_map<CFStringRef, std::vector<UniChar>> units;
};

LiteralCache& literalCache() {
    // The cache is allocated once and never destroyed, so views into it stay valid even while
    // static destructors run at exit.
    static LiteralCache& cache = *new LiteralCache;
    return cache;
}

// Lenient UTF-8 decoding (malformed bytes become U+FFFD), so that any literal has a text.
std::vector<UniChar> decodeLiteral(const UInt8* bytes, CFIndex count) {
    std::vector<UniChar> units;
    // A temporary string does the decoding and may end up narrow or wide; at() reads either form,
    // so the result is UTF-16 in both cases.
    ObjectHolder decoded(newString(true));
    if (decoded == nullptr || !appendUTF8Lossy(decoded.get(), bytes, count)) return units;
    View v = viewOf(decoded.get());
    units.resize(static_cast<size_t>(v.length));
    for (CFIndex i = 0; i < v.length; ++i)
        units[static_cast<size_t>(i)] = v.at(i);
    return units;
}

void destroyString(CFTypeRef cf) {
    _CFRuntimeDestroy<StringObject>(cf);
}

// Narrow text needs one extra byte for its closing zero, wide text has no terminator: 5 units take
// 6 bytes narrow and 10 bytes wide.
size_t bytesFor(CFIndex units, bool wide) {
    return wide ? static_cast<size_t>(units) * sizeof(UniChar) : static_cast<size_t>(units) + 1;
}

} // namespace

// Text in the inline tail goes away with the object itself. An external buffer is handed to its
// deallocator before the reference to that deallocator is dropped, since the release may destroy
// it; with kCFAllocatorNull the buffer is left alone.
StringObject::~StringObject() {
    if (_heap) {
        std::free(_chars);
    } else if (_external) {
        if (_deallocator != kCFAllocatorNull) CFAllocatorDeallocate(_deallocator, _chars);
        CFRelease(_deallocator);
    }
}

bool allASCII(const UInt8* bytes, CFIndex count) {
    CFIndex i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        // Tests eight bytes at once: a byte of 0x80 or more has its top bit set, and the mask
        // keeps just those bits.
        if ((word & 0x8080808080808080ull) != 0) return false;
    }
    for (; i < count; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

// ORs the units together, so the result reaches 0x80 as soon as one unit has a bit above the low
// seven. Empty input counts as ASCII.
bool allASCII(const UniChar* units, CFIndex count) {
    UniChar bits = 0;
    for (CFIndex i = 0; i < count; ++i)
        bits |= units[i];
    return bits < 0x80;
}

View literalView(CFStringRef literal) {
    LiteralCache& cache = literalCache();
    // The lock is held while decoding too, so two threads asking for the same literal decode it
    // once.
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.units.find(literal);
    if (found == cache.units.end()) {
        found = cache.units
                    .emplace(literal, decodeLiteral(reinterpret_cast<const UInt8*>(literal->_literal),
                                                    literal->_literalLength))
                    .first;
    }
    View v;
    // This pointer outlives the lock: an unordered_map does not move its elements when it
    // rehashes, so later insertions leave the vector in place.
    v.utf16 = found->second.data();
    v.length = static_cast<CFIndex>(found->second.size());
    if (v.length == 0) v.utf16 = nullptr;
    return v;
}

StringObject* newString(bool isMutable, size_t tailBytes) {
    // Small tails cost nothing: malloc rounds the block up to 16 bytes anyway.
    constexpr size_t kSmallestTail = 16;
    if (tailBytes < kSmallestTail) tailBytes = kSmallestTail;
    if (tailBytes > bytesFor(kMaxUnits, true)) return nullptr;
    StringObject* obj =
        new (std::nothrow, tailBytes) StringObject(isMutable ? _kCFRuntimeFlagMutable : 0u, tailBytes);
    // A zero first byte makes the new object a valid empty narrow string.
    if (obj != nullptr) obj->tail()[0] = 0;
    return obj;
}

// Makes room for the given number of units in the given width, keeping text, length and width as
// they are. The block may move, so pointers from bytes() or units() must be fetched again
// afterwards. An external buffer is refused because it did not come from malloc and cannot go to
// realloc.
bool reserveUnits(StringObject* obj, CFIndex units, bool wide) {
    if (units < 0 || units > kMaxUnits || obj->_external) return false;
    size_t needed = bytesFor(units, wide);
    if (needed <= obj->_capacity) return true;
    // Growing by at least half keeps repeated appends cheap: from 16 bytes, a request for 17 gives
    // 24, while a request for 40 gives exactly 40.
    size_t capacity = obj->_capacity + obj->_capacity / 2;
    if (capacity < needed) capacity = needed;
    void* block = obj->_heap ? std::realloc(obj->_chars, capacity) : std::malloc(capacity);
    if (block == nullptr) return false;
    // The inline tail is part of the object and cannot be reallocated, so the first move to the
    // heap copies the text, including a narrow string's closing zero.
    if (!obj->_heap) std::memcpy(block, obj->_chars, bytesFor(obj->_length, obj->_wide));
    obj->_chars = block;
    obj->_capacity = capacity;
    obj->_heap = true;
    return true;
}

bool widen(StringObject* obj) {
    if (obj->_wide) return true;
    if (!reserveUnits(obj, obj->_length, true)) return false;
    // From the end, so that each unit is read before its bytes are overwritten.
    const UInt8* from = obj->bytes();
    UniChar* to = obj->units();
    for (CFIndex i = obj->_length; i-- > 0;)
        to[i] = from[i];
    obj->_wide = true;
    return true;
}

void compact(StringObject* obj) {
    // Narrowing comes first so that the size below is worked out for the smaller form.
    narrowIfASCII(obj);
    if (!obj->_heap) return;
    // Shrinking keeps the block where it is; a failure keeps the larger block, which is harmless.
    size_t needed = bytesFor(obj->_length, obj->_wide);
    // Savings under 16 bytes are not worth a call, and the zero test keeps realloc from being
    // asked for an empty block.
    if (needed == 0 || obj->_capacity - needed < 16) return;
    void* block = std::realloc(obj->_chars, needed);
    if (block == nullptr) return;
    obj->_chars = block;
    obj->_capacity = needed;
}

void narrowIfASCII(StringObject* obj) {
    if (!obj->_wide || obj->_external || !allASCII(obj->units(), obj->_length)) return;
    const UniChar* from = obj->units();
    UInt8* to = obj->bytes();
    // Going upwards is right here: unit i is read from bytes 2i and 2i + 1 and written to byte i,
    // so no unread unit is overwritten.
    for (CFIndex i = 0; i < obj->_length; ++i)
        to[i] = static_cast<UInt8>(from[i]);
    to[obj->_length] = 0;
    obj->_wide = false;
}

// The bytes must all be below 0x80, since they are stored unchecked, and must not lie in obj's own
// storage, which reserveUnits may move.
bool appendASCII(StringObject* obj, const UInt8* bytes, CFIndex count) {
    if (count == 0) return true;
    CFIndex total = obj->_length + count;
    if (!reserveUnits(obj, total, obj->_wide)) return false;
    if (obj->_wide) {
        UniChar* to = obj->units() + obj->_length;
        for (CFIndex i = 0; i < count; ++i)
            to[i] = bytes[i];
    } else {
        std::memcpy(obj->bytes() + obj->_length, bytes, static_cast<size_t>(count));
        obj->bytes()[total] = 0;
    }
    obj->_length = total;
    return true;
}

bool appendUnits(StringObject* obj, const UniChar* units, CFIndex count) {
    if (count == 0) return true;
    CFIndex total = obj->_length + count;
    // One non-ASCII unit makes the whole string wide: adding U+20AC to the narrow "ab" needs 3
    // units, or 6 bytes, and rewrites "ab" as UTF-16.
    bool wide = obj->_wide || !allASCII(units, count);
    if (!reserveUnits(obj, total, wide) || (wide && !widen(obj))) return false;
    if (wide) {
        std::memcpy(obj->units() + obj->_length, units, static_cast<size_t>(count) * sizeof(UniChar));
    } else {
        UInt8* to = obj->bytes() + obj->_length;
        for (CFIndex i = 0; i < count; ++i)
            to[i] = static_cast<UInt8>(units[i]);
        obj->bytes()[total] = 0;
    }
    obj->_length = total;
    return true;
}

bool appendView(StringObject* obj, const View& view) {
    // Tested first because an empty view may carry no pointer at all.
    if (view.length == 0) return true;
    return view.ascii != nullptr ? appendASCII(obj, view.ascii, view.length)
                                 : appendUnits(obj, view.utf16, view.length);
}

// The range must lie inside the string, which is not checked here, and the view must not point
// into obj's storage. Replacing {1, 3} of "hello" with "u" gives total 3 and tail 1: the "o" moves
// from index 4 to 2, leaving "huo".
bool replaceRange(StringObject* obj, CFRange range, const View& view) {
    CFIndex total = obj->_length - range.length + view.length;
    bool wide = obj->_wide || (view.utf16 != nullptr && !allASCII(view.utf16, view.length));
    // When the text shrinks, widen may need more room than total: cutting 100 narrow units to 51
    // wide ones reserves 102 bytes, but widening the old text first takes 200.
    if (!reserveUnits(obj, total, wide) || (wide && !widen(obj))) return false;
    CFIndex tail = obj->_length - range.location - range.length;
    CFIndex at = range.location;
    if (wide) {
        UniChar* units = obj->units();
        // The tail moves before the new units are written, as a longer replacement would overwrite
        // it. Old and new places can overlap, hence memmove.
        std::memmove(units + at + view.length, units + at + range.length, static_cast<size_t>(tail) * 2);
        for (CFIndex i = 0; i < view.length; ++i)
            units[at + i] = view.at(i);
    } else {
        UInt8* bytes = obj->bytes();
        std::memmove(bytes + at + view.length, bytes + at + range.length, static_cast<size_t>(tail));
        for (CFIndex i = 0; i < view.length; ++i)
            bytes[at + i] = static_cast<UInt8>(view.at(i));
        bytes[total] = 0;
    }
    obj->_length = total;
    return true;
}

CFStringRef createFromView(const View& view) {
    bool wide = view.utf16 != nullptr && !allASCII(view.utf16, view.length);
    StringObject* obj = newString(false, tailBytesFor(view.length, wide));
    if (obj == nullptr) return nullptr;
    // The holder releases the new object if the append fails.
    ObjectHolder holder(obj);
    if (!appendView(obj, view)) return nullptr;
    return finish(std::move(holder));
}

CFStringRef createFromASCII(const UInt8* bytes, CFIndex count) {
    if (count > kMaxUnits) return nullptr;
    StringObject* obj = newString(false, bytesFor(count, false));
    if (obj == nullptr) return nullptr;
    // With a count of zero, bytes may be null, which memcpy must not be given.
    if (count > 0) std::memcpy(obj->bytes(), bytes, static_cast<size_t>(count));
    obj->bytes()[count] = 0;
    obj->_length = count;
    return obj;
}

CFStringRef createFromBigEndianUnits(const UInt8* bytes, CFIndex count) {
    if (count > kMaxUnits) return nullptr;
    unsigned high = 0;
    // ORs all the units to choose the width before allocating: bytes 00 41 give 0x41 and stay
    // narrow, 20 AC give 0x20AC and need wide storage.
    for (CFIndex i = 0; i < count; ++i)
        high |= unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    const bool wide = high >= 0x80;
    StringObject* obj = newString(false, tailBytesFor(count, wide));
    if (obj == nullptr) return nullptr;
    if (wide) {
        UniChar* units = obj->units();
        for (CFIndex i = 0; i < count; ++i)
            units[i] = static_cast<UniChar>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        obj->_wide = true;
    } else {
        UInt8* narrow = obj->bytes();
        for (CFIndex i = 0; i < count; ++i)
            narrow[i] = bytes[2 * i + 1];
        narrow[count] = 0;
    }
    obj->_length = count;
    return obj;
}

CFStringRef createFromUnits(const UniChar* units, CFIndex count) {
    View v;
    v.utf16 = units;
    v.length = count;
    return createFromView(v);
}

} // namespace cfstring

using namespace cfstring;

namespace {

constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t mixWord(uint64_t h, uint64_t word) {
    // Multiplication carries differences only towards the high bits; the shift that follows folds
    // them back into the low ones.
    h = (h ^ word) * kHashMultiplier;
    return h ^ (h >> 29);
}

// Narrow text, eight bytes a step.
uint64_t hashBytes(uint64_t h, const UInt8* p, CFIndex n) {
    CFIndex i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        h = mixWord(h, word);
    }
    // The last n - i bytes as a little-endian word, from at most two loads that overlap on equal bytes.
    uint64_t word = 0;
    CFIndex rest = n - i;
    // With rest 6, low holds bytes 0 to 3 and high holds bytes 2 to 5 shifted by 16 bits; bytes 2
    // and 3 land on themselves, so the OR leaves them unchanged.
    if (rest >= 4) {
        uint32_t low, high;
        std::memcpy(&low, p + i, sizeof low);
        std::memcpy(&high, p + n - 4, sizeof high);
        word = low | static_cast<uint64_t>(high) << (8 * (rest - 4));
    } else if (rest > 0) {
        // With rest 3 the three terms are bytes 0, 1 and 2; with rest 1 all of them are the same
        // byte, unshifted.
        word = p[i] | static_cast<uint64_t>(p[i + rest / 2]) << (8 * (rest / 2)) |
               static_cast<uint64_t>(p[n - 1]) << (8 * (rest - 1));
    }
    h = (h ^ word) * kHashMultiplier;
    return h ^ (h >> 32);
}

// Wide text. Pure ASCII hashes as its narrow form does, so equal strings hash alike whatever their
// storage; other text cannot equal a narrow string and hashes four units a step.
uint64_t hashUnits(uint64_t h, const UniChar* p, CFIndex n) {
    if (allASCII(p, n)) {
        UInt8 chunk[64];
        CFIndex i = 0;
        // The chunk size is a multiple of eight, so words fall on the same boundaries as in
        // hashBytes. 70 units give eight words here and a 6-byte tail there, just as 70 narrow
        // bytes do.
        for (; i + CFIndex(sizeof chunk) <= n; i += CFIndex(sizeof chunk)) {
            for (size_t k = 0; k < sizeof chunk; ++k)
                chunk[k] = static_cast<UInt8>(p[i + CFIndex(k)]);
            for (size_t k = 0; k < sizeof chunk; k += 8) {
                uint64_t word;
                std::memcpy(&word, chunk + k, sizeof word);
                h = mixWord(h, word);
            }
        }
        CFIndex rest = n - i;
        for (CFIndex k = 0; k < rest; ++k)
            chunk[k] = static_cast<UInt8>(p[i + k]);
        return hashBytes(h, chunk, rest);
    }
    CFIndex i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t word = static_cast<uint64_t>(p[i]) | static_cast<uint64_t>(p[i + 1]) << 16 |
                        static_cast<uint64_t>(p[i + 2]) << 32 | static_cast<uint64_t>(p[i + 3]) << 48;
        h = mixWord(h, word);
    }
    uint64_t word = 0;
    for (int shift = 0; i < n; ++i, shift += 16)
        word |= static_cast<uint64_t>(p[i]) << shift;
    h = (h ^ word) * kHashMultiplier;
    return h ^ (h >> 32);
}

CFHashCode hashString(CFTypeRef cf) {
    View v = viewOf(static_cast<CFStringRef>(cf));
    // The length goes into the seed because the last word is padded with zeros: "A" and "A"
    // followed by a zero unit would otherwise hash alike.
    uint64_t seed = 0xCBF29CE484222325ull ^ static_cast<uint64_t>(v.length);
    uint64_t h = v.ascii != nullptr ? hashBytes(seed, v.ascii, v.length) : hashUnits(seed, v.utf16, v.length);
    return static_cast<CFHashCode>(h);
}

Boolean equalStrings(CFTypeRef cf1, CFTypeRef cf2) {
    View a = viewOf(static_cast<CFStringRef>(cf1));
    View b = viewOf(static_cast<CFStringRef>(cf2));
    if (a.length != b.length) return false;
    // Empty views may hold null pointers, so they are settled before memcmp.
    if (a.length == 0) return true;
    if (a.ascii != nullptr && b.ascii != nullptr) return std::memcmp(a.ascii, b.ascii, size_t(a.length)) == 0;
    if (a.utf16 != nullptr && b.utf16 != nullptr) {
        return std::memcmp(a.utf16, b.utf16, size_t(a.length) * sizeof(UniChar)) == 0;
    }
    // One string is narrow and the other wide. They can still be equal, as a wide string may hold
    // pure ASCII after an edit.
    for (CFIndex i = 0; i < a.length; ++i) {
        if (a.at(i) != b.at(i)) return false;
    }
    return true;
}

CFStringRef describeString(CFTypeRef cf) {
    return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(cf));
}

} // namespace

// equalStrings and hashString must change together: strings that compare equal have to hash alike.
const __CFRuntimeClass __kCFStringClass = {_kCFRuntimeIDString, "CFString", destroyString,
                                           equalStrings,        hashString, describeString};

CFTypeID CFStringGetTypeID(void) {
    return _kCFRuntimeIDString;
}

Boolean _CFStringGetContents(CFStringRef theString, _CFStringContents* contents) {
    // The pointers handed out are borrowed from the string, and growing a mutable string can move
    // its text. On failure contents is left untouched.
    if (!isString(theString) || contents == nullptr) return false;
    View v = viewOf(theString);
    contents->ascii = v.ascii;
    contents->utf16 = v.utf16;
    contents->length = v.length;
    return true;
}
