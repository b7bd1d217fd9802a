#include "CFHTTPHeaderFields.h"

#include <algorithm>
#include <array>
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

// Per byte, whether a line may not hold it in a name or, for a request, in a value (1) or may (0).
using ByteTable = std::array<unsigned char, 256>;

constexpr ByteTable forbidding(const char* bytes) {
    ByteTable table{};
    table[0] = 1;
    for (const char* b = bytes; *b != '\0'; ++b)
        table[static_cast<unsigned char>(*b)] = 1;
    return table;
}

constexpr ByteTable kNameStops = forbidding("\r\n :\t");

// Whether the bytes hold CR, LF or NUL, eight at a time: a word has a zero byte when subtracting one
// from each byte borrows into a byte whose top bit was clear.
bool holdsLineEnd(const unsigned char* bytes, size_t length) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
    constexpr std::uint64_t kCR = 0x0D0D0D0D0D0D0D0Dull, kLF = 0x0A0A0A0A0A0A0A0Aull;
    auto hasZeroByte = [](std::uint64_t word) { return (word - kOnes) & ~word & kTops; };
    std::uint64_t found = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        found |= hasZeroByte(word) | hasZeroByte(word ^ kCR) | hasZeroByte(word ^ kLF);
    }
    if (i < length) {
        std::uint64_t word = 0x2020202020202020ull; // spaces after the last bytes
        std::memcpy(&word, bytes + i, length - i);
        found |= hasZeroByte(word) | hasZeroByte(word ^ kCR) | hasZeroByte(word ^ kLF);
    }
    return found != 0;
}

// A string's text in UTF-8: straight from its storage when it is ASCII, converted otherwise.
class UTF8Text {
public:
    explicit UTF8Text(CFStringRef string) {
        if (const char* bytes = asciiBytes(string, &_length)) {
            _bytes = reinterpret_cast<const unsigned char*>(bytes);
            return;
        }
        _converted = utf8(string);
        _bytes = reinterpret_cast<const unsigned char*>(_converted.data());
        _length = _converted.size();
        _ascii = std::all_of(_bytes, _bytes + _length, [](unsigned char byte) { return byte < 0x80; });
    }
    UTF8Text(const UTF8Text&) = delete;
    UTF8Text& operator=(const UTF8Text&) = delete;

    const char* bytes() const { return reinterpret_cast<const char*>(_bytes); }
    size_t length() const { return _length; }
    bool ascii() const { return _ascii; }
    // Whether no byte is in the table (without a branch per byte).
    bool passes(const ByteTable& stops) const {
        unsigned char stopped = 0;
        for (size_t i = 0; i < _length; ++i)
            stopped |= stops[_bytes[i]];
        return stopped == 0;
    }

private:
    std::string _converted;
    const unsigned char* _bytes = nullptr;
    size_t _length = 0;
    bool _ascii = true;
};

// Puts the string back to the given size when a step between fails.
class Truncation {
public:
    Truncation(std::string& text, size_t size) : _text(text), _size(size) {}
    ~Truncation() {
        if (_armed) _text.resize(_size);
    }
    void keep() { _armed = false; }

private:
    std::string& _text;
    size_t _size;
    bool _armed = true;
};

} // namespace

// A name as the table sees it: whether it is all ASCII, a hash of it that ignores letter case, and
// its bytes when the string stores them as such (NULL otherwise).
struct HeaderFields::Key {
    CFStringRef name;
    CFIndex length = 0;
    const char* bytes = nullptr;
    bool ascii = true;
    std::uint64_t hash = 0;
    std::string narrowed; // an ASCII name's bytes when the string does not store them as such

    explicit Key(CFStringRef string) : name(string) {
        CaseFoldingHash folding;
        size_t byteCount = 0;
        bytes = asciiBytes(string, &byteCount);
        length = static_cast<CFIndex>(byteCount);
        if (bytes != nullptr) {
            folding.add(reinterpret_cast<const unsigned char*>(bytes), byteCount);
            hash = folding.value(byteCount);
            return;
        }
        // UTF-16 units: the name is ASCII only if each of them is.
        _CFStringContents contents{};
        _CFStringGetContents(string, &contents);
        length = contents.length;
        unsigned char narrow[64];
        for (CFIndex start = 0; start < length; start += 64) {
            const CFIndex count = std::min<CFIndex>(64, length - start);
            const UniChar* block = contents.utf16 + start;
            for (CFIndex i = 0; i < count; ++i) {
                if (block[i] >= 128) {
                    ascii = false;
                    return;
                }
                narrow[i] = static_cast<unsigned char>(block[i]);
            }
            folding.add(narrow, static_cast<size_t>(count));
            narrowed.append(reinterpret_cast<const char*>(narrow), static_cast<size_t>(count));
        }
        hash = folding.value(static_cast<size_t>(length));
        bytes = narrowed.data();
    }
    // A name of ASCII characters whose bytes are already at hand.
    Key(CFStringRef string, const char* asciiBytes, size_t byteCount)
        : name(string), length(static_cast<CFIndex>(byteCount)), bytes(asciiBytes) {
        CaseFoldingHash folding;
        folding.add(reinterpret_cast<const unsigned char*>(bytes), byteCount);
        hash = folding.value(byteCount);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Whether the ASCII field (whose line is in lines) is named by this ASCII name, case aside.
    bool names(const Field& field, const std::string& lines) const {
        return field.hash == hash && field.nameLength == static_cast<size_t>(length) &&
               equalIgnoringASCIICase(bytes, lines.data() + field.lineStart, field.nameLength);
    }
};

ScopedRef<CFStringRef> HeaderFields::copyName(const Field& field) const {
    if (field.otherName)
        return ScopedRef<CFStringRef>(static_cast<CFStringRef>(CFRetain(field.otherName.get())));
    return ScopedRef<CFStringRef>(createString(_lines.data() + field.lineStart, field.nameLength));
}

std::string_view HeaderFields::value(const Field& field) const {
    const char* line = _lines.data() + field.lineStart;
    if (line[field.nameLength] != ':') return std::string_view(); // "Name;": an empty value
    return std::string_view(line + field.nameLength + 2, field.lineLength - field.nameLength - 3);
}

ScopedRef<CFStringRef> HeaderFields::copyValue(const Field& field) const {
    const std::string_view text = value(field);
    return ScopedRef<CFStringRef>(createString(text.data(), text.size()));
}

HeaderFields::Field* HeaderFields::find(const Key& key) {
    if (key.ascii && !_slots.empty()) {
        const size_t mask = _slots.size() - 1;
        for (size_t slot = static_cast<size_t>(key.hash) & mask; _slots[slot] != 0;
             slot = (slot + 1) & mask) {
            Field& field = _fields[_slots[slot] - 1];
            if (key.names(field, _lines)) return &field;
        }
    }
    if (key.ascii && _nonASCIINames == 0) return nullptr;
    for (Field& field : _fields) {
        if (key.ascii && field.asciiName) continue; // those were looked up in the table
        ScopedRef<CFStringRef> fieldName = copyName(field);
        if (fieldName &&
            CFStringCompare(fieldName.get(), key.name, kCFCompareCaseInsensitive) == kCFCompareEqualTo)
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

bool HeaderFields::set(CFStringRef name, CFStringRef value, ValueCheck check) {
    // The line first, its name and value checked: its name gives the key.
    const UTF8Text nameText(name), valueText(value);
    const size_t nameLength = nameText.length(), valueLength = valueText.length();
    if (nameLength == 0 || !nameText.passes(kNameStops) ||
        (check == ValueCheck::WireSafe &&
         holdsLineEnd(reinterpret_cast<const unsigned char*>(valueText.bytes()), valueLength)))
        return false;
    // What follows the name: ";" for an empty value, else ": " and the value, then the NUL.
    const size_t tailLength = valueLength == 0 ? 2 : 3 + valueLength;
    auto writeTail = [&](char* at) {
        if (valueLength == 0) {
            at[0] = ';';
        } else {
            at[0] = ':';
            at[1] = ' ';
            std::memcpy(at + 2, valueText.bytes(), valueLength);
        }
        at[tailLength - 1] = '\0';
    };
    const size_t start = _lines.size();
    const size_t lineLength = nameLength + tailLength;
    if (_lines.capacity() - start < lineLength)
        _lines.reserve(std::max(kInitialLineBytes, 2 * _lines.capacity() + lineLength));
    _lines.resize(start + lineLength); // within the room: nothing below moves the bytes
    std::memcpy(&_lines[start], nameText.bytes(), nameLength);
    writeTail(&_lines[start + nameLength]);
    Truncation undo(_lines, start);
    const bool asciiName = nameText.ascii();
    const Key key = asciiName ? Key(name, _lines.data() + start, nameLength) : Key(name);

    if (Field* field = find(key)) {
        // The field keeps its place and first spelling: its line is its old name and the new value.
        const size_t kept = field->nameLength + tailLength;
        if (_lines.capacity() - start < kept) _lines.reserve(start + kept);
        _lines.resize(start + kept);
        std::memcpy(&_lines[start], _lines.data() + field->lineStart, field->nameLength);
        writeTail(&_lines[start + field->nameLength]);
        undo.keep();
        _staleBytes += field->lineLength;
        field->lineStart = start;
        field->lineLength = kept;
        if (_staleBytes > kCompactionThreshold && 2 * _staleBytes > _lines.size()) compactLines();
        return true;
    }
    // Room first: after these steps nothing below can fail.
    if (_fields.size() == _fields.capacity())
        _fields.reserve(std::max<size_t>(kInitialFields, 2 * _fields.size()));
    const bool grow = 2 * (_fields.size() + 1) > _slots.size();
    if (grow) _slots.resize(std::max<size_t>(4 * kInitialFields, 2 * _slots.size()));
    // Only a name of other characters than ASCII is kept as a string too: lookups compare it by
    // CFStringCompare's rule.
    ScopedRef<CFStringRef> otherName;
    if (!key.ascii) {
        otherName.reset(CFStringCreateCopy(nullptr, name));
        if (!otherName) throw std::bad_alloc();
    }
    undo.keep();
    _fields.push_back({std::move(otherName), key.ascii, key.hash, start, nameLength, lineLength});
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
    return true;
}

void HeaderFields::compactLines() {
    std::string lines;
    lines.reserve(_lines.size() - _staleBytes);
    for (Field& field : _fields) {
        const size_t start = lines.size();
        lines.append(_lines, field.lineStart, field.lineLength);
        field.lineStart = start;
    }
    _lines.swap(lines);
    _staleBytes = 0;
}

void HeaderFields::erase(CFStringRef name) {
    Field* field = find(Key(name));
    if (field == nullptr) return;
    if (!field->asciiName) --_nonASCIINames;
    _staleBytes += field->lineLength;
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
            {field.otherName ? retained(field.otherName.get()) : ScopedRef<CFStringRef>(), field.asciiName,
             field.hash, field.lineStart, field.nameLength, field.lineLength});
    result._slots = _slots;
    result._nonASCIINames = _nonASCIINames;
    result._lines = _lines;
    result._staleBytes = _staleBytes;
    return result;
}

} // namespace cfnetwork
