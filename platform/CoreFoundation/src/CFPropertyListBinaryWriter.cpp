// Writer of binary property lists ("bplist00").
//
// The tables are sized for a detection-sized list at once and kept per thread between writings, so
// that writing such a list allocates nothing besides its output. One pass over the tree numbers
// the objects: leaves are encoded at once and uniqued by their encoded bytes under a hash taken eight
// bytes at a time (equal strings, numbers, dates and data are stored once; 1 and 1.0 stay distinct),
// and a container met again through the same pointer is stored once. A second pass encodes the containers,
// whose references need the final object count, then the offset table and the trailer, all with the
// smallest integer sizes that fit. Strings that are all ASCII are stored as such, others as UTF-16BE.
#include "CFPropertyListInternal.h"
#include "CFStringInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace cfplist {
namespace {

unsigned bytesFor(uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFFu) return 4;
    return 8;
}

// The bytes written so far, in the storage of the caller's vector: it grows by doubling (only then are
// new bytes zeroed), so that an append is a bounds check and a copy; the vector takes the written
// size at the end. A vector that kept its storage from an earlier writing grows within it.
class Sink {
public:
    Sink(std::vector<UInt8>& out, size_t initialSize) : _out(out) {
        _out.resize(initialSize);
        _data = _out.data();
        _capacity = _out.size();
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() { _out.resize(_size); }

    size_t size() const { return _size; }
    const UInt8* data() const { return _data; }
    // n bytes at the end, to be written by the caller.
    UInt8* room(size_t n) {
        if (_capacity - _size < n) grow(n);
        UInt8* at = _data + _size;
        _size += n;
        return at;
    }
    void push(UInt8 byte) { *room(1) = byte; }
    void append(const UInt8* bytes, size_t n) {
        if (n > 0) std::memcpy(room(n), bytes, n);
    }
    void truncate(size_t size) { _size = size; }

private:
    [[gnu::noinline]] void grow(size_t n) {
        _out.resize(std::max(2 * _capacity, _size + n));
        _data = _out.data();
        _capacity = _out.size();
    }

    std::vector<UInt8>& _out;
    UInt8* _data;
    size_t _capacity;
    size_t _size = 0;
};

// size is 1, 2, 4 or 8.
void storeBigEndian(UInt8* at, uint64_t value, unsigned size) {
    switch (size) {
    case 1:
        at[0] = UInt8(value);
        return;
    case 2: {
        uint16_t word = __builtin_bswap16(uint16_t(value));
        std::memcpy(at, &word, 2);
        return;
    }
    case 4: {
        uint32_t word = __builtin_bswap32(uint32_t(value));
        std::memcpy(at, &word, 4);
        return;
    }
    default: {
        uint64_t word = __builtin_bswap64(value);
        std::memcpy(at, &word, 8);
        return;
    }
    }
}

// Stores n values one after the other, size bytes each (1, 2, 4 or 8), choosing the width once.
template <class T> void storeAllBigEndian(UInt8* at, const T* values, size_t n, unsigned size) {
    switch (size) {
    case 1:
        for (size_t i = 0; i < n; ++i)
            at[i] = UInt8(values[i]);
        return;
    case 2:
        for (size_t i = 0; i < n; ++i)
            storeBigEndian(at + 2 * i, values[i], 2);
        return;
    case 4:
        for (size_t i = 0; i < n; ++i)
            storeBigEndian(at + 4 * i, values[i], 4);
        return;
    default:
        for (size_t i = 0; i < n; ++i)
            storeBigEndian(at + 8 * i, values[i], 8);
        return;
    }
}

void appendBigEndian(Sink& out, uint64_t value, unsigned size) {
    storeBigEndian(out.room(size), value, size);
}

// A marker whose low nibble holds the count, or 0xF followed by an integer object, and room for
// payload bytes after it, to be written by the caller.
[[gnu::always_inline]] inline UInt8* appendMarked(Sink& out, UInt8 type, uint64_t count, size_t payload) {
    if (count < 15) {
        UInt8* at = out.room(1 + payload);
        at[0] = UInt8(type | count);
        return at + 1;
    }
    unsigned size = bytesFor(count);
    UInt8* at = out.room(2 + size + payload);
    at[0] = UInt8(type | 0x0F);
    at[1] = UInt8(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3));
    storeBigEndian(at + 2, count, size);
    return at + 2 + size;
}

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// The two halves of the 128-bit product, folded: every bit of either factor reaches every bit.
__extension__ typedef unsigned __int128 UInt128; // one multiplication instruction on 64-bit targets

uint64_t fold(uint64_t a, uint64_t b) {
    const UInt128 product = static_cast<UInt128>(a) * b;
    return uint64_t(product) ^ uint64_t(product >> 64);
}

constexpr uint64_t kSeeds[3] = {0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull, 0x8EBC6AF09C88C6E3ull};

uint64_t load64(const UInt8* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

uint64_t load32(const UInt8* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// A hash of the bytes and their length, sixteen at a time with one wide multiplication each; the last
// sixteen bytes of a longer text overlap the ones before, and shorter texts are read in two loads.
uint64_t hashBytes(const UInt8* bytes, size_t length) {
    uint64_t seed = length ^ kSeeds[0];
    const UInt8* end = bytes + length;
    uint64_t first, last;
    if (length > 16) {
        for (; end - bytes > 16; bytes += 16)
            seed = fold(load64(bytes) ^ kSeeds[1], load64(bytes + 8) ^ seed);
        first = load64(end - 16);
        last = load64(end - 8);
    } else if (length >= 8) {
        first = load64(bytes);
        last = load64(end - 8);
    } else if (length >= 4) {
        first = load32(bytes);
        last = load32(end - 4);
    } else {
        first = length == 0 ? 0 : bytes[0] | unsigned(bytes[length / 2]) << 8 | unsigned(end[-1]) << 16;
        last = 0;
    }
    return fold(kSeeds[1] ^ length, fold(first ^ kSeeds[1], last ^ seed ^ kSeeds[2]));
}

// Leaves are found again by a hash of what their encoding holds, taken from where the value comes from
// rather than from the bytes just written (reading those back would wait for the writes): the bytes
// of a string or data with the object type (its marker's high nibble), or a scalar's marker and bits.
// Equal encodings have equal hashes; the table compares the encodings themselves.
uint64_t leafHash(UInt8 type, const void* bytes, size_t length) {
    return hashBytes(static_cast<const UInt8*>(bytes), length) ^ (uint64_t(type) << 56);
}

uint64_t scalarHash(UInt8 marker, uint64_t bits) {
    return fold(bits ^ kSeeds[1], uint64_t(marker) ^ kSeeds[2]);
}

// The smallest power of two that is at least twice count, and at least 16.
size_t slotsFor(size_t count) {
    size_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    return slots;
}

// A leaf already written: its encoded bytes in the output and its object number plus one (0: an empty
// slot, so that a table is cleared by zeroing it).
struct LeafSlot {
    uint64_t hash;
    size_t offset;
    size_t length;
    uint32_t numberPlusOne;
};

struct ContainerSlot {
    CFTypeRef container; // NULL: empty
    uint32_t index;
};

struct Container {
    uint32_t index;
    bool isDictionary;
    size_t firstRef;
    size_t count;
};

// Everything a writing needs besides its output, kept between writings (Reused).
struct WriterTables {
    std::vector<uint64_t> offsets;          // by object index
    std::vector<Container> containers;      // encoded in the second pass
    std::vector<uint32_t> refs;             // children of the containers: keys first, then values
    std::vector<LeafSlot> leafSlots;        // leaves already written
    std::vector<ContainerSlot> sharedSlots; // containers already numbered
    std::vector<CFTypeRef> ancestors;       // containers being numbered
    std::vector<const void*> scratch;       // children of the containers being numbered

    void recycle() {
        recycleVector(offsets);
        recycleVector(containers);
        recycleVector(refs);
        recycleVector(leafSlots);
        recycleVector(sharedSlots);
        recycleVector(ancestors);
        recycleVector(scratch);
    }
};

// Leaves already written, found by their encoded bytes in the output buffer.
class LeafTable {
public:
    LeafTable(const Sink& out, std::vector<LeafSlot>& slots, size_t expected) : _out(out), _slots(slots) {
        _slots.assign(slotsFor(expected), LeafSlot{});
    }

    // The index of an earlier leaf with the bytes [offset, offset + length), whose hash is hash, or
    // newIndex after remembering these bytes under it.
    uint32_t findOrAdd(size_t offset, size_t length, uint64_t hash, uint32_t newIndex) {
        const size_t mask = _slots.size() - 1;
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            LeafSlot& slot = _slots[i];
            if (slot.numberPlusOne == 0) {
                slot = LeafSlot{hash, offset, length, newIndex + 1};
                if (++_used * 2 > _slots.size()) grow();
                return newIndex;
            }
            if (slot.hash == hash && slot.length == length &&
                std::memcmp(_out.data() + slot.offset, _out.data() + offset, length) == 0)
                return slot.numberPlusOne - 1;
        }
    }

private:
    void grow() {
        std::vector<LeafSlot> old(_slots.size() * 2);
        old.swap(_slots);
        const size_t mask = _slots.size() - 1;
        for (const LeafSlot& slot : old) {
            if (slot.numberPlusOne == 0) continue;
            size_t i = size_t(slot.hash) & mask;
            while (_slots[i].numberPlusOne != 0)
                i = (i + 1) & mask;
            _slots[i] = slot;
        }
    }

    const Sink& _out;
    std::vector<LeafSlot>& _slots;
    size_t _used = 0;
};

// Containers already numbered, by pointer.
class ContainerTable {
public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    ContainerTable(std::vector<ContainerSlot>& slots, size_t expected) : _slots(slots) {
        _slots.assign(slotsFor(expected), ContainerSlot{});
    }

    uint32_t find(CFTypeRef container) const {
        const size_t mask = _slots.size() - 1;
        for (size_t i = slotOf(container) & mask; _slots[i].container != nullptr; i = (i + 1) & mask)
            if (_slots[i].container == container) return _slots[i].index;
        return kAbsent;
    }

    // Remembers a container that find does not know.
    void add(CFTypeRef container, uint32_t index) {
        if (2 * (_used + 1) > _slots.size()) {
            std::vector<ContainerSlot> old(_slots.size() * 2);
            old.swap(_slots);
            for (const ContainerSlot& slot : old)
                if (slot.container != nullptr) place(slot);
        }
        place(ContainerSlot{container, index});
        ++_used;
    }

private:
    static size_t slotOf(CFTypeRef container) {
        return size_t((uint64_t(reinterpret_cast<uintptr_t>(container)) * kMultiplier) >> 20);
    }

    void place(const ContainerSlot& slot) {
        const size_t mask = _slots.size() - 1;
        size_t i = slotOf(slot.container) & mask;
        while (_slots[i].container != nullptr)
            i = (i + 1) & mask;
        _slots[i] = slot;
    }

    std::vector<ContainerSlot>& _slots;
    size_t _used = 0;
};

class BinaryWriter {
public:
    explicit BinaryWriter(std::vector<UInt8>& out)
        : _out(out, kInitialBytes), _offsets(_tables->offsets), _containers(_tables->containers),
          _refs(_tables->refs), _ancestors(_tables->ancestors), _scratch(_tables->scratch),
          _leaves(_out, _tables->leafSlots, kInitialObjects),
          _shared(_tables->sharedSlots, kInitialContainers) {
        _offsets.reserve(kInitialObjects);
        _refs.reserve(kInitialObjects);
        _scratch.reserve(kInitialObjects);
        _containers.reserve(kInitialContainers);
    }

    bool write(CFPropertyListRef plist, Problem* problem) {
        static const char kHeader[] = "bplist00";
        _out.append(reinterpret_cast<const UInt8*>(kHeader), 8);
        uint32_t top;
        if (!flatten(plist, 0, &top)) {
            *problem = _problem;
            return false;
        }
        uint64_t objectCount = _offsets.size();
        unsigned refSize = bytesFor(objectCount - 1);
        for (const Container& c : _containers) {
            _offsets[c.index] = _out.size();
            size_t refs = c.isDictionary ? 2 * c.count : c.count;
            UInt8* at = appendMarked(_out, c.isDictionary ? 0xD0 : 0xA0, c.count, refs * refSize);
            storeAllBigEndian(at, _refs.data() + c.firstRef, refs, refSize);
        }
        uint64_t tableOffset = _out.size();
        unsigned offsetSize = bytesFor(tableOffset);
        storeAllBigEndian(_out.room(_offsets.size() * offsetSize), _offsets.data(), _offsets.size(),
                          offsetSize);
        std::memset(_out.room(6), 0, 6);
        _out.push(UInt8(offsetSize));
        _out.push(UInt8(refSize));
        appendBigEndian(_out, objectCount, 8);
        appendBigEndian(_out, top, 8);
        appendBigEndian(_out, tableOffset, 8);
        return true;
    }

private:
    // Room taken at once: a detection's list (a hundred-odd objects in a few containers, a few
    // kilobytes) fits without growing.
    static constexpr size_t kInitialObjects = 128, kInitialContainers = 8, kInitialBytes = 4096;

    bool fail(Problem problem) {
        _problem = problem;
        return false;
    }

    bool flatten(CFTypeRef cf, CFIndex depth, uint32_t* index) {
        if (cf == nullptr) return fail("property list holds NULL");
        const CFTypeID type = typeOf(cf);
        if (type == _kCFRuntimeIDArray || type == _kCFRuntimeIDDictionary)
            return flattenContainer(cf, type == _kCFRuntimeIDDictionary, depth, index);
        size_t start = _out.size();
        uint64_t hash;
        // Strings first and apart: most leaves are strings, and a direct branch predicts them better
        // than the switch's jump.
        if (type == _kCFRuntimeIDString) {
            if (!encodeString(static_cast<CFStringRef>(cf), &hash)) return false;
        } else {
            switch (type) {
            case _kCFRuntimeIDNumber:
                hash = encodeNumber(static_cast<CFNumberRef>(cf));
                break;
            case _kCFRuntimeIDBoolean: {
                const UInt8 marker = CFBooleanGetValue(static_cast<CFBooleanRef>(cf)) ? 0x09 : 0x08;
                _out.push(marker);
                hash = scalarHash(marker, 0);
                break;
            }
            case _kCFRuntimeIDDate: {
                CFAbsoluteTime at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(cf));
                if (std::isnan(at)) return fail("date that is not a number");
                hash = appendScalar(0x33, doubleBits(at), 8);
                break;
            }
            case _kCFRuntimeIDData: {
                CFDataRef data = static_cast<CFDataRef>(cf);
                CFIndex length = CFDataGetLength(data);
                UInt8* at = appendMarked(_out, 0x40, uint64_t(length), size_t(length));
                if (length > 0) std::memcpy(at, CFDataGetBytePtr(data), size_t(length));
                hash = leafHash(0x4, CFDataGetBytePtr(data), size_t(length));
                break;
            }
            default:
                return fail("property list holds an object of a type that cannot be written");
            }
        }
        if (!newIndex(index)) return false;
        uint32_t found = _leaves.findOrAdd(start, _out.size() - start, hash, *index);
        if (found != *index) {
            _out.truncate(start);
            *index = found;
        } else {
            _offsets.push_back(start);
        }
        return true;
    }

    bool newIndex(uint32_t* index) {
        if (_offsets.size() >= UINT32_MAX) return fail("property list has too many objects");
        *index = uint32_t(_offsets.size());
        return true;
    }

    bool flattenContainer(CFTypeRef cf, bool isDictionary, CFIndex depth, uint32_t* index) {
        if (depth >= kCFPropertyListMaxDepth) return fail("property list nested too deeply");
        const uint32_t shared = _shared.find(cf);
        if (shared != ContainerTable::kAbsent) {
            *index = shared;
            return true;
        }
        for (CFTypeRef ancestor : _ancestors)
            if (ancestor == cf) return fail("property list contains itself");
        if (!newIndex(index)) return false;
        uint32_t self = *index;
        _offsets.push_back(0);
        size_t count = size_t(isDictionary ? CFDictionaryGetCount(static_cast<CFDictionaryRef>(cf))
                                           : CFArrayGetCount(static_cast<CFArrayRef>(cf)));
        size_t refs = isDictionary ? 2 * count : count;
        size_t firstRef = _refs.size();
        _refs.resize(firstRef + refs);
        _containers.push_back(Container{self, isDictionary, firstRef, count});
        size_t base = _scratch.size();
        _scratch.resize(base + refs);
        if (isDictionary)
            CFDictionaryGetKeysAndValues(static_cast<CFDictionaryRef>(cf), _scratch.data() + base,
                                         _scratch.data() + base + count);
        else
            CFArrayGetValues(static_cast<CFArrayRef>(cf), CFRangeMake(0, CFIndex(count)),
                             _scratch.data() + base);
        _ancestors.push_back(cf);
        for (size_t i = 0; i < refs; ++i) {
            CFTypeRef child = _scratch[base + i];
            if (isDictionary && i < count && (child == nullptr || typeOf(child) != _kCFRuntimeIDString))
                return fail("dictionary key is not a string");
            uint32_t childIndex;
            if (!flatten(child, depth + 1, &childIndex)) return false;
            _refs[firstRef + i] = childIndex;
        }
        _ancestors.pop_back();
        _scratch.resize(base);
        _shared.add(cf, self);
        return true;
    }

    bool encodeString(CFStringRef string, uint64_t* hash) {
        const cfstring::View contents = cfstring::viewOf(string);
        size_t length = size_t(contents.length);
        if (contents.utf16 == nullptr) {
            UInt8* at = appendMarked(_out, 0x50, length, length);
            if (length > 0) std::memcpy(at, contents.ascii, length);
            *hash = leafHash(0x5, contents.ascii, length);
            return true;
        }
        const UniChar* units = contents.utf16;
        if (std::all_of(units, units + length, [](UniChar unit) { return unit < 0x80; })) {
            UInt8* at = appendMarked(_out, 0x50, length, length);
            for (size_t i = 0; i < length; ++i)
                at[i] = UInt8(units[i]);
            *hash = leafHash(0x5, at, length);
            return true;
        }
        UInt8* p = appendMarked(_out, 0x60, length, 2 * length);
        for (size_t i = 0; i < length; ++i) {
            UniChar unit = units[i];
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                bool paired =
                    unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
                if (!paired) return fail("string holds an unpaired surrogate");
            }
            p[2 * i] = UInt8(unit >> 8);
            p[2 * i + 1] = UInt8(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                ++i;
                p[2 * i] = UInt8(units[i] >> 8);
                p[2 * i + 1] = UInt8(units[i]);
            }
        }
        *hash = leafHash(0x6, p, 2 * length);
        return true;
    }

    // Writes a number; answers its hash.
    uint64_t encodeNumber(CFNumberRef number) {
        if (CFNumberIsFloatType(number)) {
            if (CFNumberGetType(number) == kCFNumberFloat32Type) {
                Float32 f;
                CFNumberGetValue(number, kCFNumberFloat32Type, &f);
                uint32_t bits;
                std::memcpy(&bits, &f, sizeof bits);
                return appendScalar(0x22, bits, 4);
            }
            Float64 d;
            CFNumberGetValue(number, kCFNumberFloat64Type, &d);
            return appendScalar(0x23, doubleBits(d), 8);
        }
        if (_CFNumberIsUInt64AboveSInt64(number)) {
            UInt64 u = 0;
            _CFNumberGetUInt64(number, &u);
            _out.push(0x14);
            appendBigEndian(_out, 0, 8);
            appendBigEndian(_out, u, 8);
            return scalarHash(0x14, u);
        }
        SInt64 value = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        unsigned size = value < 0 ? 8 : bytesFor(uint64_t(value));
        return appendScalar(UInt8(0x10 | (size == 1   ? 0
                                          : size == 2 ? 1
                                          : size == 4 ? 2
                                                      : 3)),
                            uint64_t(value), size);
    }

    // A marker and size bytes of bits after it; answers their hash.
    uint64_t appendScalar(UInt8 marker, uint64_t bits, unsigned size) {
        UInt8* at = _out.room(1 + size);
        at[0] = marker;
        storeBigEndian(at + 1, bits, size);
        return scalarHash(marker, bits);
    }

    static uint64_t doubleBits(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return bits;
    }

    Sink _out;
    Reused<WriterTables> _tables;
    std::vector<uint64_t>& _offsets;
    std::vector<Container>& _containers;
    std::vector<uint32_t>& _refs;
    std::vector<CFTypeRef>& _ancestors;
    std::vector<const void*>& _scratch;
    LeafTable _leaves;
    ContainerTable _shared;
    Problem _problem = nullptr;
};

} // namespace

bool writeBinary(CFPropertyListRef plist, std::vector<UInt8>& out, Problem* problem) {
    BinaryWriter writer(out);
    return writer.write(plist, problem);
}

} // namespace cfplist
