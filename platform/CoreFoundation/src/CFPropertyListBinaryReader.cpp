// Reader of binary property lists ("bplist00"): header, objects, offset table and a 32-byte trailer.
//
// Hostile input is the normal case here. Every offset, count and reference is checked against the
// bytes that are actually there before it is used or allocated for; objects lie between the header and
// the offset table; containers nest at most kCFPropertyListMaxDepth deep and a reference back to an
// ancestor is an error. Immutable results share objects the file shares (each object is built once);
// mutable containers are built afresh for every reference, so a reading with mutable containers is
// charged for every object it builds by the heap that object takes (heap:: in CFPropertyListInternal.h)
// and refused once that exceeds a budget proportional to the input: a file of shared references
// cannot expand, exponentially or otherwise, beyond a fixed multiple of its size. An immutable
// dictionary takes over the reader's own reference to each child that nothing else in the file refers
// to (counted up front), so such children are neither retained nor released on the way.
#include "CFDictionaryHashTable.h"
#include "CFPropertyListInternal.h"
#include "CFStringInternal.h"

#include <cmath>
#include <cstring>

namespace cfplist {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

[[gnu::always_inline]] inline uint64_t readBigEndian(const UInt8* p, size_t size) {
    switch (size) {
    case 1:
        return p[0];
    case 2:
        return uint64_t(p[0]) << 8 | p[1];
    case 4:
        return uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
    default:
        break;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

bool isValidUTF16BE(const UInt8* p, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned unit = (unsigned(p[2 * i]) << 8) | p[2 * i + 1];
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == count) return false;
            unsigned next = (unsigned(p[2 * i + 2]) << 8) | p[2 * i + 3];
            if (next < 0xDC00 || next > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

// The reader's bookkeeping, kept between readings (Reused).
struct ReaderTables {
    std::vector<CFTypeRef> cache;     // immutable objects already built, by index (owned)
    std::vector<CFTypeRef> owned;     // the other objects built: mutable ones (owned)
    std::vector<UInt8> state;         // by index: see BinaryReader::kInProgress and the counts
    std::vector<const void*> scratch; // children of the containers being built (borrowed)
    std::vector<size_t> scratchRefs;  // their object numbers

    void recycle() {
        recycleVector(cache);
        recycleVector(owned);
        recycleVector(state);
        recycleVector(scratch);
        recycleVector(scratchRefs);
    }
};

class BinaryReader {
public:
    BinaryReader(CFAllocatorRef allocator, const UInt8* bytes, size_t length, CFOptionFlags options)
        : _allocator(allocator), _bytes(bytes), _length(length), _options(options),
          _charged(options != kCFPropertyListImmutable), _budget(heap::readBudget(length)),
          _cache(_tables->cache), _owned(_tables->owned), _state(_tables->state), _scratch(_tables->scratch),
          _scratchRefs(_tables->scratchRefs) {}

    ~BinaryReader() {
        for (CFTypeRef cf : _cache)
            if (cf != nullptr) CFRelease(cf);
        for (CFTypeRef cf : _owned)
            CFRelease(cf);
    }

    BinaryReader(const BinaryReader&) = delete;
    BinaryReader& operator=(const BinaryReader&) = delete;

    CFPropertyListRef read(Problem* problem) {
        CFTypeRef result = nullptr;
        if (readTrailer()) result = value(_topObject, 0);
        if (result == nullptr) *problem = _problem;
        return result != nullptr ? CFRetain(result) : nullptr;
    }

private:
    bool fail(Problem problem) {
        if (_problem == nullptr) _problem = problem;
        return false;
    }
    CFTypeRef failed(Problem problem) {
        fail(problem);
        return nullptr;
    }

    bool readTrailer() {
        if (_length < kHeaderSize + 1 + 1 + kTrailerSize) return fail("binary property list: too short");
        const UInt8* t = _bytes + _length - kTrailerSize;
        _offsetSize = t[6];
        _refSize = t[7];
        uint64_t objectCount = readBigEndian(t + 8, 8);
        uint64_t topObject = readBigEndian(t + 16, 8);
        uint64_t tableOffset = readBigEndian(t + 24, 8);
        if (_offsetSize < 1 || _offsetSize > 8 || _refSize < 1 || _refSize > 8)
            return fail("binary property list: bad integer sizes in trailer");
        size_t tableLimit = _length - kTrailerSize;
        if (tableOffset <= kHeaderSize || tableOffset > tableLimit)
            return fail("binary property list: offset table out of range");
        if (objectCount == 0 || objectCount > (tableLimit - tableOffset) / _offsetSize)
            return fail("binary property list: object count larger than the offset table");
        if (topObject >= objectCount) return fail("binary property list: top object out of range");
        _tableOffset = size_t(tableOffset);
        _objectCount = size_t(objectCount);
        _topObject = size_t(topObject);
        if (_charged && !spend(heap::kPerObjectBytes * objectCount)) return false;
        _cache.assign(_objectCount, nullptr);
        _state.assign(_objectCount, 0);
        if (_options == kCFPropertyListImmutable) countReferences();
        return true;
    }

    // How often containers refer to each object (0, 1, or 2 for more), by the same checks as the
    // containers' own reading, so that a container that reads finds its children counted.
    void countReferences() {
        for (size_t index = 0; index < _objectCount; ++index) {
            uint64_t offset = readBigEndian(_bytes + _tableOffset + index * _offsetSize, _offsetSize);
            if (offset < kHeaderSize || offset >= _tableOffset) continue;
            size_t p = size_t(offset);
            UInt8 marker = _bytes[p++];
            if ((marker >> 4) != 0xA && (marker >> 4) != 0xD) continue;
            uint64_t count;
            if (!readCount(marker, &p, &count)) continue;
            uint64_t refs = (marker >> 4) == 0xD ? 2 * count : count;
            size_t available = _tableOffset - p;
            if (count > available / _refSize || refs > available / _refSize) continue;
            for (uint64_t i = 0; i < refs; ++i) {
                uint64_t ref = readBigEndian(_bytes + p + i * _refSize, _refSize);
                if (ref < _objectCount && (_state[size_t(ref)] & kReferenceMask) < kReferencedTwice)
                    _state[size_t(ref)] += kReferencedOnce;
            }
        }
        _problem = nullptr; // a bad count here is reported when the container is read, if it is
    }

    // Reads the count that follows a marker whose low nibble is 0xF; *p moves past it.
    bool readCount(UInt8 marker, size_t* p, uint64_t* count) {
        if ((marker & 0x0F) != 0x0F) {
            *count = marker & 0x0F;
            return true;
        }
        if (*p >= _tableOffset) return fail("binary property list: truncated count");
        UInt8 intMarker = _bytes[*p];
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            return fail("binary property list: bad count");
        size_t size = size_t(1) << (intMarker & 0x0F);
        if (size > _tableOffset - *p - 1) return fail("binary property list: truncated count");
        *count = readBigEndian(_bytes + *p + 1, size);
        *p += 1 + size;
        return true;
    }

    // A value to store in a container or return, borrowed: strings and data are mutable copies when
    // asked for.
    CFTypeRef value(size_t index, CFIndex depth) {
        CFTypeRef cf = object(index, depth);
        if (cf == nullptr || _options != kCFPropertyListMutableContainersAndLeaves) return cf;
        return mutableLeaf(cf);
    }

    // A mutable copy of a string or data, built for every reference; other objects themselves.
    [[gnu::noinline]] CFTypeRef mutableLeaf(CFTypeRef cf) {
        CFTypeID type = CFGetTypeID(cf);
        CFTypeRef copy = nullptr;
        if (type == CFStringGetTypeID()) {
            uint64_t units = uint64_t(CFStringGetLength(static_cast<CFStringRef>(cf)));
            if (!spendOnMutable(heap::stringBytes(units, true, true))) return nullptr;
            copy = CFStringCreateMutableCopy(_allocator, 0, static_cast<CFStringRef>(cf));
        } else if (type == CFDataGetTypeID()) {
            if (!spendOnMutable(heap::dataBytes(uint64_t(CFDataGetLength(static_cast<CFDataRef>(cf))))))
                return nullptr;
            copy = CFDataCreateMutableCopy(_allocator, 0, static_cast<CFDataRef>(cf));
        } else {
            return cf;
        }
        return own(copy);
    }

    bool spend(uint64_t bytes) {
        if (bytes > _budget) return fail("binary property list: expands beyond its size");
        _budget -= bytes;
        return true;
    }

    // A mutable object: once for itself and the reader's hold on it, once more for a deep copy.
    bool spendOnMutable(uint64_t bytes) { return spend(2 * bytes + heap::kPerHeldObjectBytes); }

    // An immutable leaf, built once whatever refers to it; free in immutable readings.
    bool spendOnLeaf(uint64_t bytes) { return !_charged || spend(bytes); }

    // Keeps a new object until the reader goes; returns it borrowed.
    CFTypeRef own(CFTypeRef cf) {
        if (cf == nullptr) return failed("binary property list: out of memory");
        _owned.push_back(cf);
        return cf;
    }

    // The object at index, borrowed (the reader owns it), or NULL with _problem set.
    CFTypeRef object(size_t index, CFIndex depth) {
        if (index >= _objectCount) return failed("binary property list: object reference out of range");
        if (_cache[index] != nullptr) return _cache[index];
        if (_state[index] & kInProgress) return failed("binary property list: object contains itself");
        uint64_t offset = readBigEndian(_bytes + _tableOffset + index * _offsetSize, _offsetSize);
        if (offset < kHeaderSize || offset >= _tableOffset)
            return failed("binary property list: object offset out of range");
        size_t p = size_t(offset);
        UInt8 marker = _bytes[p++];
        size_t available = _tableOffset - p;
        CFTypeRef result = nullptr;
        bool cacheable = true;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08)
                result = CFRetain(kCFBooleanFalse);
            else if (marker == 0x09)
                result = CFRetain(kCFBooleanTrue);
            else
                return failed("binary property list: unsupported object type");
            break;
        case 0x1:
            if (!spendOnLeaf(heap::kScalarBytes)) return nullptr;
            result = integer(marker, p, available);
            break;
        case 0x2:
            if (!spendOnLeaf(heap::kScalarBytes)) return nullptr;
            result = real(marker, p, available);
            break;
        case 0x3:
            if (!spendOnLeaf(heap::kScalarBytes)) return nullptr;
            if (marker != 0x33) return failed("binary property list: bad date");
            if (available < 8) return failed("binary property list: truncated date");
            if (std::isnan(doubleAt(p))) return failed("binary property list: date that is not a number");
            result = CFDateCreate(_allocator, doubleAt(p));
            break;
        case 0x4:
        case 0x5:
        case 0x6:
            result = leafWithBytes(marker, p);
            break;
        case 0xA:
        case 0xD:
            if (depth >= kCFPropertyListMaxDepth) return failed("binary property list: nested too deeply");
            _state[index] |= kInProgress;
            result = container(marker, p, depth + 1);
            _state[index] &= UInt8(~kInProgress);
            cacheable = _options == kCFPropertyListImmutable;
            break;
        default:
            return failed("binary property list: unsupported object type");
        }
        if (result == nullptr) return failed("binary property list: bad object");
        if (!cacheable) return own(result);
        _cache[index] = result;
        return result;
    }

    double doubleAt(size_t p) const {
        uint64_t bits = readBigEndian(_bytes + p, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    CFTypeRef integer(UInt8 marker, size_t p, size_t available) {
        unsigned log2 = marker & 0x0F;
        if (log2 > 4) return failed("binary property list: bad integer size");
        size_t size = size_t(1) << log2;
        if (size > available) return failed("binary property list: truncated integer");
        if (size == 16) {
            uint64_t high = readBigEndian(_bytes + p, 8);
            uint64_t low = readBigEndian(_bytes + p + 8, 8);
            if (high == 0) {
                if (low > uint64_t(INT64_MAX)) return _CFNumberCreateWithUInt64(_allocator, low);
            } else if (high != ~uint64_t(0) || low <= uint64_t(INT64_MAX)) {
                return failed("binary property list: integer out of range");
            }
            SInt64 value = SInt64(low);
            return CFNumberCreate(_allocator, kCFNumberSInt64Type, &value);
        }
        uint64_t bits = readBigEndian(_bytes + p, size);
        SInt64 value = SInt64(bits); // 1, 2 and 4 bytes are unsigned, 8 bytes two's complement
        return CFNumberCreate(_allocator, kCFNumberSInt64Type, &value);
    }

    CFTypeRef real(UInt8 marker, size_t p, size_t available) {
        if (marker == 0x22) {
            if (available < 4) return failed("binary property list: truncated real");
            uint32_t bits = uint32_t(readBigEndian(_bytes + p, 4));
            Float32 f;
            std::memcpy(&f, &bits, sizeof f);
            return CFNumberCreate(_allocator, kCFNumberFloat32Type, &f);
        }
        if (marker == 0x23) {
            if (available < 8) return failed("binary property list: truncated real");
            Float64 d = doubleAt(p);
            return CFNumberCreate(_allocator, kCFNumberFloat64Type, &d);
        }
        return failed("binary property list: bad real size");
    }

    // Data (0x4), ASCII strings (0x5) and UTF-16BE strings (0x6).
    CFTypeRef leafWithBytes(UInt8 marker, size_t p) {
        uint64_t count;
        if (!readCount(marker, &p, &count)) return nullptr;
        size_t available = _tableOffset - p;
        unsigned unitSize = (marker >> 4) == 0x6 ? 2 : 1;
        if (count > available / unitSize) return failed("binary property list: length beyond the data");
        if (!spendOnLeaf((marker >> 4) == 0x4 ? heap::dataBytes(count)
                                              : heap::stringBytes(count, unitSize == 2, false)))
            return nullptr;
        const UInt8* bytes = _bytes + p;
        CFIndex length = CFIndex(count * unitSize);
        switch (marker >> 4) {
        case 0x4:
            return CFDataCreate(_allocator, bytes, length);
        case 0x5:
            if (!cfstring::allASCII(bytes, length)) return nullptr;
            return cfstring::createFromASCII(bytes, length);
        default:
            if (!isValidUTF16BE(bytes, size_t(count))) return failed("binary property list: invalid UTF-16");
            return cfstring::createFromBigEndianUnits(bytes, CFIndex(count));
        }
    }

    // Arrays (0xA) and dictionaries (0xD); children are gathered on _scratch.
    CFTypeRef container(UInt8 marker, size_t p, CFIndex depth) {
        uint64_t count;
        if (!readCount(marker, &p, &count)) return nullptr;
        bool isDictionary = (marker >> 4) == 0xD;
        uint64_t refs = isDictionary ? 2 * count : count; // count < 2^63 is implied below
        size_t available = _tableOffset - p;
        if (count > available / _refSize || refs > available / _refSize)
            return failed("binary property list: count beyond the data");
        if (_charged &&
            !spendOnMutable(isDictionary ? heap::dictionaryBytes(count) : heap::arrayBytes(count)))
            return nullptr;
        size_t base = _scratch.size();
        _scratch.reserve(base + size_t(refs));
        _scratchRefs.reserve(base + size_t(refs));
        for (uint64_t i = 0; i < refs; ++i) {
            uint64_t ref = readBigEndian(_bytes + p + i * _refSize, _refSize);
            if (ref >= _objectCount)
                return dropScratch(base, "binary property list: object reference out of range");
            bool isKey = isDictionary && i < count;
            CFTypeRef child = isKey ? object(size_t(ref), depth) : value(size_t(ref), depth);
            if (child == nullptr) return dropScratch(base, nullptr);
            _scratch.push_back(child);
            _scratchRefs.push_back(size_t(ref));
            if (isKey && typeOf(child) != _kCFRuntimeIDString)
                return dropScratch(base, "binary property list: dictionary key is not a string");
        }
        CFTypeRef result =
            isDictionary ? makeDictionary(base, CFIndex(count)) : makeArray(base, CFIndex(count));
        dropScratch(base, nullptr);
        return result;
    }

    CFTypeRef makeArray(size_t base, CFIndex count) {
        const void** values = _scratch.data() + base;
        if (_options == kCFPropertyListImmutable)
            return CFArrayCreate(_allocator, values, count, &kCFTypeArrayCallBacks);
        CFMutableArrayRef result = CFArrayCreateMutable(_allocator, count, &kCFTypeArrayCallBacks);
        if (result != nullptr)
            for (CFIndex i = 0; i < count; ++i)
                CFArrayAppendValue(result, values[i]);
        return result;
    }

    CFTypeRef makeDictionary(size_t base, CFIndex count) {
        const void** keys = _scratch.data() + base;
        const void** values = keys + count;
        if (_options == kCFPropertyListImmutable) {
            // One reference per child for the dictionary: the reader's own for a child used only
            // here (forgotten by the cache), a new one otherwise.
            for (size_t i = 0; i < 2 * size_t(count); ++i) {
                size_t ref = _scratchRefs[base + i];
                if ((_state[ref] & kReferenceMask) == kReferencedOnce && _cache[ref] == _scratch[base + i]) {
                    _cache[ref] = nullptr;
                } else {
                    CFRetain(_scratch[base + i]);
                }
            }
            return CFCollections::createDictionaryAdopting(keys, values, count);
        }
        // The dictionary takes a reference of its own to each child (the reader keeps its own).
        for (size_t i = 0; i < 2 * size_t(count); ++i)
            CFRetain(_scratch[base + i]);
        return CFCollections::createDictionaryAdopting(keys, values, count, true);
    }

    CFTypeRef dropScratch(size_t base, Problem problem) {
        _scratch.resize(base);
        _scratchRefs.resize(base);
        if (problem != nullptr) fail(problem);
        return nullptr;
    }

    CFAllocatorRef _allocator;
    const UInt8* _bytes;
    size_t _length;
    CFOptionFlags _options;
    bool _charged;    // mutable containers: objects are charged against _budget
    uint64_t _budget; // bytes of heap that objects still built may take
    size_t _offsetSize = 0;
    size_t _refSize = 0;
    size_t _tableOffset = 0;
    size_t _objectCount = 0;
    size_t _topObject = 0;
    Reused<ReaderTables> _tables;
    std::vector<CFTypeRef>& _cache;
    std::vector<CFTypeRef>& _owned;
    // By index: kInProgress while a container is built; references from containers (immutable reading).
    static constexpr UInt8 kInProgress = 1;
    static constexpr UInt8 kReferencedOnce = 2;
    static constexpr UInt8 kReferencedTwice = 4; // or more
    static constexpr UInt8 kReferenceMask = 6;
    std::vector<UInt8>& _state;
    std::vector<const void*>& _scratch;
    std::vector<size_t>& _scratchRefs;
    Problem _problem = nullptr;
};

} // namespace

CFPropertyListRef readBinary(CFAllocatorRef allocator, const UInt8* bytes, size_t length,
                             CFOptionFlags options, Problem* problem) {
    if (options > kCFPropertyListMutableContainersAndLeaves)
        options = kCFPropertyListMutableContainersAndLeaves;
    BinaryReader reader(allocator, bytes, length, options);
    return reader.read(problem);
}

} // namespace cfplist
