// CFData: bytes owned in a heap buffer (std::vector for copies and mutable data) or, for
// CFDataCreateWithBytesNoCopy, a caller's buffer released through its deallocator.
#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The bytes come from one of two places: _external when it is set, otherwise _storage. Mutable
// objects are made here only through makeData, so their bytes are in _storage, and the editing
// functions rely on that.
struct __CFData : __CFRuntimeBase {
    std::vector<UInt8> _storage; // owned bytes (unused for a borrowed buffer)
    const UInt8* _external;      // borrowed buffer of CFDataCreateWithBytesNoCopy, or NULL
    CFIndex _externalLength;
    CFAllocatorRef _deallocator; // retained; frees _external

    __CFData(const __CFRuntimeClass* cls, uint32_t flags)
        : __CFRuntimeBase(cls, flags), _external(nullptr), _externalLength(0), _deallocator(nullptr) {}
    ~__CFData() {
        // The borrowed buffer goes back to its deallocator when the object dies. kCFAllocatorNull
        // means the caller keeps ownership, so the buffer is then left alone.
        if (_external != nullptr && _deallocator != kCFAllocatorNull) {
            CFAllocatorDeallocate(_deallocator, const_cast<UInt8*>(_external));
        }
        CFRelease(_deallocator);
    }

    const UInt8* bytes() const { return _external != nullptr ? _external : _storage.data(); }
    CFIndex length() const {
        return _external != nullptr ? _externalLength : static_cast<CFIndex>(_storage.size());
    }
};

namespace {

Boolean equalData(CFTypeRef a, CFTypeRef b) {
    const auto* x = static_cast<const __CFData*>(a);
    const auto* y = static_cast<const __CFData*>(b);
    CFIndex length = x->length();
    // Lengths are compared first so that memcmp cannot run past the shorter buffer; empty data
    // skips it because its pointer may be null.
    return length == y->length() && (length == 0 || std::memcmp(x->bytes(), y->bytes(), length) == 0);
}

// FNV-1a over the length and at most the first 256 bytes: cheap for large blobs, and equal data
// hashes alike.
CFHashCode hashData(CFTypeRef cf) {
    const auto* data = static_cast<const __CFData*>(cf);
    UInt64 hash = 0xcbf29ce484222325ULL ^ static_cast<UInt64>(data->length());
    const UInt8* bytes = data->bytes();
    // Data of equal length that differs only after byte 256 shares a hash, and equalData has to
    // tell it apart.
    CFIndex count = std::min<CFIndex>(data->length(), 256);
    for (CFIndex i = 0; i < count; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
    }
    return static_cast<CFHashCode>(hash);
}

void appendHex(std::string& text, const UInt8* bytes, CFIndex count) {
    static const char kDigits[] = "0123456789abcdef";
    for (CFIndex i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
}

// "<CFData 0x... [0x...]>{length = 3, capacity = 3, bytes = 0x010203}"; long data shows its first and
// last eight bytes.
CFStringRef copyDataDescription(CFTypeRef cf) {
    const auto* data = static_cast<const __CFData*>(cf);
    CFIndex length = data->length();
    CFIndex capacity = data->_external != nullptr ? length : static_cast<CFIndex>(data->_storage.capacity());
    char head[160];
    std::snprintf(head, sizeof head, "<CFData %p [%p]>{length = %ld, capacity = %ld, bytes = 0x", cf,
                  static_cast<const void*>(kCFAllocatorSystemDefault), length, capacity);
    std::string text = head;
    const UInt8* bytes = data->bytes();
    // Up to 24 bytes are written in full. At 25, bytes 0 to 7 and 17 to 24 are shown, so the two
    // parts cannot overlap.
    if (length <= 24) {
        appendHex(text, bytes, length);
    } else {
        appendHex(text, bytes, 8);
        text += " ... ";
        appendHex(text, bytes + length - 8, 8);
    }
    text += "}";
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

const __CFRuntimeClass kDataClass = {_kCFRuntimeIDData, "CFData", _CFRuntimeDestroy<__CFData>,
                                     equalData,         hashData, copyDataDescription};

const __CFData* asData(CFTypeRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDData) ? static_cast<const __CFData*>(cf) : nullptr;
}

// The owned storage of a mutable data object, or NULL.
std::vector<UInt8>* mutableStorage(CFMutableDataRef theData) {
    if (!_CFIsType(theData, _kCFRuntimeIDData) || !_CFIsMutable(theData)) return nullptr;
    return &theData->_storage;
}

bool rangeInside(CFRange range, CFIndex length) {
    // Comparing with length - location avoids overflow in location + length. For 10 bytes, {8, 2}
    // and the empty {10, 0} pass, while {8, 3} fails because only 2 bytes remain. Appending
    // depends on {length, 0} being accepted.
    return range.location >= 0 && range.length >= 0 && range.location <= length &&
           range.length <= length - range.location;
}

__CFData* makeData(uint32_t flags, const UInt8* bytes, CFIndex length, CFIndex capacity) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    __CFData* data = _CFRuntimeCreate<__CFData>(&kDataClass, flags);
    if (data == nullptr) return nullptr;
    try {
        // The capacity is only a hint; a huge one must not fail the creation.
        constexpr CFIndex kLargestReservation = 1 << 20;
        // The cap applies only to the hint, so a larger length is still reserved whole. For
        // instance, length 10 with capacity 5000000 reserves room for 1048576 bytes.
        data->_storage.reserve(
            static_cast<size_t>(std::max(length, std::min(capacity, kLargestReservation))));
        if (length > 0) data->_storage.assign(bytes, bytes + length);
    } catch (...) {
        // The new object already holds one reference, so releasing it destroys it and the caller
        // sees only null.
        CFRelease(data);
        return nullptr;
    }
    return data;
}

} // namespace

CFTypeID CFDataGetTypeID(void) {
    return _kCFRuntimeIDData;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    return makeData(0u, bytes, length, 0);
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    __CFData* data = _CFRuntimeCreate<__CFData>(&kDataClass, 0u);
    if (data == nullptr) return nullptr;
    // With no buffer there is nothing to own: the object stays on its empty _storage and
    // bytesDeallocator is not used.
    if (bytes == nullptr) return data;
    data->_external = bytes;
    data->_externalLength = length;
    // Retained because the destructor needs the allocator later, possibly long after the caller
    // has released it.
    data->_deallocator = static_cast<CFAllocatorRef>(CFRetain(bytesDeallocator));
    return data;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    const __CFData* source = asData(theData);
    if (source == nullptr) return nullptr;
    // Immutable data can be shared, so the copy is the same object retained; a mutable source is
    // duplicated so that its later edits do not reach the copy.
    if (!_CFIsMutable(source)) return static_cast<CFDataRef>(CFRetain(source));
    return makeData(0u, source->bytes(), source->length(), 0);
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    if (capacity < 0) return nullptr;
    return makeData(_kCFRuntimeFlagMutable, nullptr, 0, capacity);
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData) {
    const __CFData* source = asData(theData);
    if (source == nullptr || capacity < 0) return nullptr;
    return makeData(_kCFRuntimeFlagMutable, source->bytes(), source->length(), capacity);
}

CFIndex CFDataGetLength(CFDataRef theData) {
    const __CFData* data = asData(theData);
    return data == nullptr ? 0 : data->length();
}

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    const __CFData* data = asData(theData);
    return data == nullptr ? nullptr : data->bytes();
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    std::vector<UInt8>* storage = mutableStorage(theData);
    // The pointer is good only until an edit reallocates the vector, so fetch it again after a
    // call that changes the length.
    return storage == nullptr ? nullptr : storage->data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    const __CFData* data = asData(theData);
    // A range that does not fit copies nothing at all; it is not clipped to the available bytes.
    if (data == nullptr || buffer == nullptr || !rangeInside(range, data->length()) || range.length == 0)
        return;
    std::memcpy(buffer, data->bytes() + range.location, static_cast<size_t>(range.length));
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    std::vector<UInt8>* storage = mutableStorage(theData);
    if (storage == nullptr || length < 0) return;
    try {
        // Growth fills the new bytes with zeros; shrinking drops the tail.
        storage->resize(static_cast<size_t>(length), 0);
    } catch (...) {
        // Out of memory: the data keeps its length.
    }
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength) {
    std::vector<UInt8>* storage = mutableStorage(theData);
    if (storage == nullptr || extraLength < 0) return;
    CFIndex length = static_cast<CFIndex>(storage->size());
    // Written as a subtraction so that the sum below cannot overflow CFIndex.
    if (extraLength > PTRDIFF_MAX - length) return;
    CFDataSetLength(theData, length + extraLength);
}

// Append and delete are special cases of this edit. The new bytes may be more or fewer than those
// replaced: putting 5 bytes in place of {2, 3} in 10 bytes leaves 12. Invalid arguments change
// nothing.
void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes, CFIndex newLength) {
    std::vector<UInt8>* storage = mutableStorage(theData);
    if (storage == nullptr || newLength < 0 || (newBytes == nullptr && newLength > 0)) return;
    if (!rangeInside(range, static_cast<CFIndex>(storage->size()))) return;
    CFIndex size = static_cast<CFIndex>(storage->size());
    if (newLength > PTRDIFF_MAX - (size - range.length)) return;
    std::vector<UInt8> replacement;
    try {
        // The new bytes may lie inside this very buffer, which the edit can move: copy them first.
        // Every allocation happens here, so running out of memory leaves the data untouched.
        replacement.assign(newBytes, newBytes + newLength);
        size_t needed = static_cast<size_t>(size - range.length + newLength);
        // Geometric growth keeps repeated appends linear.
        if (needed > storage->capacity()) storage->reserve(std::max(needed, storage->capacity() * 2));
    } catch (...) {
        return;
    }
    auto first = storage->begin() + range.location;
    // Erasing does not allocate and the insertion fits in the capacity reserved above, so neither
    // step can run out of memory and leave the data half edited. The insert position is computed
    // anew because erase invalidates first.
    storage->erase(first, first + range.length);
    storage->insert(storage->begin() + range.location, replacement.begin(), replacement.end());
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    std::vector<UInt8>* storage = mutableStorage(theData);
    if (storage == nullptr) return;
    // An empty range at the end inserts without removing. A negative length, or null bytes with a
    // positive one, is rejected in CFDataReplaceBytes.
    CFDataReplaceBytes(theData, CFRangeMake(static_cast<CFIndex>(storage->size()), 0), bytes, length);
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range) {
    CFDataReplaceBytes(theData, range, nullptr, 0);
}

CFRange CFDataFind(CFDataRef theData, CFDataRef dataToFind, CFRange searchRange,
                   CFDataSearchFlags compareOptions) {
    const __CFData* data = asData(theData);
    const __CFData* needle = asData(dataToFind);
    CFRange notFound = CFRangeMake(kCFNotFound, 0);
    if (data == nullptr || needle == nullptr || !rangeInside(searchRange, data->length())) return notFound;
    CFIndex size = needle->length();
    // An empty needle is reported as not found, and the size test keeps last from falling below
    // the start of the range.
    if (size == 0 || size > searchRange.length) return notFound;
    const UInt8* base = data->bytes();
    CFIndex first = searchRange.location;
    // Last offset at which the needle still fits: {0, 10} with a 3-byte needle gives 7, so the 8
    // positions 0 to 7 are tried.
    CFIndex last = searchRange.location + searchRange.length - size;
    bool backwards = (compareOptions & kCFDataSearchBackwards) != 0;
    bool anchored = (compareOptions & kCFDataSearchAnchored) != 0;
    // An anchored search tries one position: the start of the range or, backwards, the one where
    // the needle ends at the range's end.
    CFIndex count = anchored ? 1 : last - first + 1;
    for (CFIndex i = 0; i < count; ++i) {
        // The offset counts from the start of the data, not of the range, and so does the returned
        // location.
        CFIndex at = backwards ? last - i : first + i;
        if (std::memcmp(base + at, needle->bytes(), static_cast<size_t>(size)) == 0)
            return CFRangeMake(at, size);
    }
    return notFound;
}
