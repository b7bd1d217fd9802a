// The header fields of a CFHTTPMessage: kept in the order first set, found by name without regard to
// case in constant time for ASCII names.
//
// Names of ASCII characters (every real header name) are found through an open-addressing table of
// hashes that ignore letter case (eight bytes at a time), so a message of n fields is built in O(n) with no
// allocation per lookup. A name with other characters is compared with every field by CFStringCompare's
// case-insensitive rule, as is an ASCII name while such a field exists (a non-ASCII name can fold to an
// ASCII one: the Kelvin sign to "k"); the result is the same as comparing every pair with that rule.
// Each field is also kept as the line a request sends, in UTF-8, from the moment it is set: "Name: value"
// (or "Name;" for an empty value) and a NUL, the name checked once against a table of the bytes the
// wire form forbids and a request's value for line ends eight bytes at a time; a stream takes the
// lines as they are.
// Errors: set throws std::bad_alloc when memory runs out and then leaves the fields unchanged.
// Threads: no lock; lookups from several threads at once are safe while nothing changes the fields
// (a message's received fields are parsed on the first lookup: one thread at a time).
#pragma once

#include "CFNetworkUtilities.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cfnetwork {

class HeaderFields {
public:
    struct Field {
        ScopedRef<CFStringRef> otherName; // the name, when it holds other characters than ASCII
        bool asciiName;
        std::uint64_t hash; // of the name, letter case aside, when asciiName
        size_t lineStart;   // of the field's line in lines()
        size_t nameLength;  // bytes of the name at the start of the line
        size_t lineLength;  // bytes of the line with its NUL
    };
    // What set checks in a value besides the name: for a request, a value holds none of CR, LF and
    // NUL; a received value was cut out of its line already.
    enum class ValueCheck { WireSafe, None };
    using const_iterator = std::vector<Field>::const_iterator;

    const_iterator begin() const { return _fields.begin(); }
    const_iterator end() const { return _fields.end(); }

    // The field of that name, or NULL.
    Field* find(CFStringRef name);
    // Replaces the value of the field of that name (which keeps its first spelling), or adds the field.
    // False, with the fields unchanged, for an empty name, a name holding a separator of the wire form
    // (CR, LF, space, colon, tab) or NUL, or a value failing the check. Their text is copied.
    bool set(CFStringRef name, CFStringRef value, ValueCheck check);
    // A field's name and value as strings made from its line (NULL when memory runs out), and its
    // value's bytes in the line (UTF-8).
    ScopedRef<CFStringRef> copyName(const Field& field) const;
    ScopedRef<CFStringRef> copyValue(const Field& field) const;
    std::string_view value(const Field& field) const;
    // Removes the field of that name, if any.
    void erase(CFStringRef name);
    // Fields holding their own references to the same names and values.
    HeaderFields copy() const;
    // The fields' lines, each at its field's lineStart; bytes between them belong to no field.
    const std::string& lines() const { return _lines; }

private:
    struct Key; // a name's hash and ASCII form
    Field* find(const Key& key);
    // Enters every ASCII field into the table anew (after it grew or a field was removed).
    void placeSlots() noexcept;
    // Writes the lines of the fields anew, one after the other, once most of the bytes are stale.
    void compactLines();

    std::vector<Field> _fields;
    // Positions in _fields plus one of the ASCII names, by hash with linear probing; 0 is a free slot.
    // The slot count is a power of two, at least twice the number of fields.
    std::vector<std::uint32_t> _slots;
    size_t _nonASCIINames = 0;
    std::string _lines;
    size_t _staleBytes = 0; // of lines replaced or removed
    // Stale bytes are let go once there are more of them than this and than live ones.
    static constexpr size_t kCompactionThreshold = 4096;
    // Room taken with the first field: a request's few dozen fields and their lines fit.
    static constexpr size_t kInitialFields = 48;
    static constexpr size_t kInitialLineBytes = 4096;
};

} // namespace cfnetwork
