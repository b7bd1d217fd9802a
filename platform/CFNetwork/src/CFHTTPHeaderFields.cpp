#include "CFHTTPHeaderFields.h"

#include <algorithm>
#include <cstring>

namespace cfnetwork {

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
// Setting the 0x20 bit of every byte gives the same word for names that differ in the case of ASCII
// letters (it also merges a few other pairs, such as "[" and "{", which only costs a comparison).
constexpr std::uint64_t kCaseBits = 0x2020202020202020ull;

// A hash of ASCII bytes that ignores letter case, eight bytes at a time.
class CaseFoldingHash {
public:
    // Bytes in a count that is a multiple of eight, but for the last call.
    void add(const unsigned char* bytes, size_t count) {
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        if (i < count) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, count - i);
            mix(word);
        }
    }
    std::uint64_t value(size_t length) const {
        std::uint64_t h = (_hash ^ length) * kMultiplier;
        return h ^ (h >> 29);
    }

private:
    void mix(std::uint64_t word) {
        _hash = (_hash ^ (word | kCaseBits)) * kMultiplier;
        _hash ^= _hash >> 32;
    }
    std::uint64_t _hash = 0;
};

} // namespace

// A name as the table sees it: whether it is all ASCII, a hash of it that ignores letter case, and
// its bytes when the string stores them as such (NULL otherwise).
struct HeaderFields::Key {
    CFStringRef name;
    CFIndex length;
    const char* bytes;
    bool ascii = true;
    std::uint64_t hash = 0;

    explicit Key(CFStringRef string)
        : name(string), length(CFStringGetLength(string)),
          bytes(CFStringGetCStringPtr(string, kCFStringEncodingASCII)) {
        CaseFoldingHash folding;
        if (bytes != nullptr) {
            folding.add(reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(length));
            hash = folding.value(static_cast<size_t>(length));
            return;
        }
        UniChar block[64];
        unsigned char narrow[64];
        for (CFIndex start = 0; start < length; start += 64) {
            const CFIndex count = std::min<CFIndex>(64, length - start);
            CFStringGetCharacters(string, CFRangeMake(start, count), block);
            for (CFIndex i = 0; i < count; ++i) {
                if (block[i] >= 128) {
                    ascii = false;
                    return;
                }
                narrow[i] = static_cast<unsigned char>(block[i]);
            }
            folding.add(narrow, static_cast<size_t>(count));
        }
        hash = folding.value(static_cast<size_t>(length));
    }
    // Whether the ASCII field's name is this ASCII name, case aside.
    bool names(const Field& field) const {
        if (field.hash != hash || CFStringGetLength(field.name.get()) != length) return false;
        const char* other = CFStringGetCStringPtr(field.name.get(), kCFStringEncodingASCII);
        if (bytes != nullptr && other != nullptr)
            return equalIgnoringASCIICase(bytes, other, static_cast<size_t>(length));
        return CFStringCompare(field.name.get(), name, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
    }
};

HeaderFields::Field* HeaderFields::find(const Key& key) {
    if (key.ascii && !_slots.empty()) {
        const size_t mask = _slots.size() - 1;
        for (size_t slot = static_cast<size_t>(key.hash) & mask; _slots[slot] != 0;
             slot = (slot + 1) & mask) {
            Field& field = _fields[_slots[slot] - 1];
            if (key.names(field)) return &field;
        }
    }
    if (key.ascii && _nonASCIINames == 0) return nullptr;
    for (Field& field : _fields) {
        if (key.ascii && field.asciiName) continue; // those were looked up in the table
        if (CFStringCompare(field.name.get(), key.name, kCFCompareCaseInsensitive) == kCFCompareEqualTo)
            return &field;
    }
    return nullptr;
}

HeaderFields::Field* HeaderFields::find(CFStringRef name) {
    return find(Key(name));
}

void HeaderFields::placeSlots() noexcept {
    std::fill(_slots.begin(), _slots.end(), 0u);
    const size_t mask = _slots.size() - 1;
    for (size_t i = 0; i < _fields.size(); ++i) {
        if (!_fields[i].asciiName) continue;
        size_t slot = static_cast<size_t>(_fields[i].hash) & mask;
        while (_slots[slot] != 0)
            slot = (slot + 1) & mask;
        _slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

void HeaderFields::set(ScopedRef<CFStringRef> name, ScopedRef<CFStringRef> value) {
    const Key key(name.get());
    if (Field* field = find(key)) {
        field->value = std::move(value);
        return;
    }
    // Room first: after these steps nothing below can fail.
    if (_fields.size() == _fields.capacity()) _fields.reserve(std::max<size_t>(16, 2 * _fields.size()));
    const bool grow = 2 * (_fields.size() + 1) > _slots.size();
    if (grow) _slots.resize(std::max<size_t>(32, 2 * _slots.size()));
    _fields.push_back({std::move(name), std::move(value), key.ascii, key.hash});
    if (!key.ascii) ++_nonASCIINames;
    if (grow) {
        placeSlots();
    } else if (key.ascii) {
        const size_t mask = _slots.size() - 1;
        size_t slot = static_cast<size_t>(key.hash) & mask;
        while (_slots[slot] != 0)
            slot = (slot + 1) & mask;
        _slots[slot] = static_cast<std::uint32_t>(_fields.size());
    }
}

void HeaderFields::erase(CFStringRef name) {
    Field* field = find(Key(name));
    if (field == nullptr) return;
    if (!field->asciiName) --_nonASCIINames;
    _fields.erase(_fields.begin() + (field - _fields.data()));
    placeSlots(); // the positions after the removed field moved down
}

HeaderFields HeaderFields::copy() const {
    auto retained = [](CFStringRef string) {
        return ScopedRef<CFStringRef>(static_cast<CFStringRef>(CFRetain(string)));
    };
    HeaderFields result;
    result._fields.reserve(_fields.size());
    for (const Field& field : _fields)
        result._fields.push_back(
            {retained(field.name.get()), retained(field.value.get()), field.asciiName, field.hash});
    result._slots = _slots;
    result._nonASCIINames = _nonASCIINames;
    return result;
}

} // namespace cfnetwork
