// The hash table behind CFDictionary and CFSet.
//
// Entries live in insertion order in one vector; an open-addressed index (linear probing, Fibonacci
// hashing of the stored hash codes) points into it. Each index slot carries 32 bits of its entry's hash,
// so probes past other keys rarely touch the entries. A removal leaves a hole in the
// entries and a tombstone in the index; both are compacted when the index is rebuilt. So iteration
// follows insertion order, skipping removed entries, and copying is two vector copies. Lookups do not
// modify the table, which makes concurrent reads of an unchanging table safe. Mutators that need memory
// return false and leave the table unchanged when it runs out. An empty table allocates nothing; the
// standard callbacks are shared, not copied, so an empty dictionary is one small block.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <vector>

namespace CFCollections {

class HashTable {
public:
    struct Entry {
        const void* key;
        const void* value;
        CFHashCode hash;
    };

    enum class PutMode {
        kAdd,     // only when the key is absent
        kSet,     // add, or replace the value of a present key
        kReplace, // only when the key is present
    };

    // A set passes hasValues false: values are ignored and each key stands for itself.
    HashTable(const CFDictionaryKeyCallBacks& keyCallBacks, const CFDictionaryValueCallBacks& valueCallBacks,
              bool hasValues);
    ~HashTable();
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    const CFDictionaryKeyCallBacks& keyCallBacks() const { return *_keyCallBacks; }
    const CFDictionaryValueCallBacks& valueCallBacks() const { return *_valueCallBacks; }
    CFIndex count() const { return CFIndex(_liveCount); }

    // NULL when absent.
    const Entry* find(const void* key) const;
    bool valuesEqual(const void* a, const void* b) const {
        return a == b || (_valueCallBacks->equal != nullptr && _valueCallBacks->equal(a, b));
    }

    bool reserve(CFIndex count);
    // replaceKey: a present key is replaced by the new one too (sets store the value as the key).
    bool put(const void* key, const void* value, PutMode mode, bool replaceKey);
    // Sets a value from references the caller hands over (nothing is retained; a key that is already
    // present and a replaced value are released). Only after reserve() made room: it cannot fail.
    void adopt(const void* key, const void* value);
    void remove(const void* key);
    void removeAll();
    // Copies every entry of other (same callbacks), retaining keys and values.
    bool copyEntriesFrom(const HashTable& other);

    // Answers an owned reference for a key or value of another table, or NULL to fail.
    using Mapper = const void* (*)(const void* item, bool isKey, void* context);
    // Fills an empty table whose release callbacks release what map hands over with every entry of
    // other, in its order, each key and value mapped; a key must map to one equal to it. When both
    // tables hash and compare keys alike, the entries keep other's hash codes (and its index, when it
    // has no holes), so no key is hashed or compared again. False, with the table empty and every
    // reference handed over released, when map fails or memory runs out.
    bool mapEntriesFrom(const HashTable& other, Mapper map, void* context);

    // Entry slots in insertion order; removed ones answer NULL. Callers re-read slotCount() on every step
    // so that a callback that changes the table cannot lead them out of bounds.
    size_t slotCount() const { return _entries.size(); }
    const Entry* slot(size_t i) const { return isHole(_entries[i]) ? nullptr : &_entries[i]; }

private:
    // The key of removed entries: an address no caller can hold.
    static const char kHoleMarker;
    static bool isHole(const Entry& entry) { return entry.key == &kHoleMarker; }
    CFHashCode hashKey(const void* key) const;
    bool keysEqual(const void* stored, const void* key) const {
        return stored == key || (_keyCallBacks->equal != nullptr && _keyCallBacks->equal(stored, key));
    }
    struct Slot {
        int32_t entry; // entry number, or kEmptySlot / kDeletedSlot
        uint32_t tag;  // low bits of the entry's hash
    };

    // Index slot of key, or -1. When absent and insertAt is given, *insertAt is where the key would go.
    long findSlot(const void* key, CFHashCode hash, size_t* insertAt = nullptr) const;
    size_t freeSlot(CFHashCode hash) const;
    size_t homeSlot(CFHashCode hash) const;
    bool rebuild(size_t indexSize);
    void releaseEntry(const Entry& entry) const;

    // Callbacks other than the standard ones, copied.
    struct OwnCallBacks {
        CFDictionaryKeyCallBacks key;
        CFDictionaryValueCallBacks value;
    };

    const CFDictionaryKeyCallBacks* _keyCallBacks;     // a standard constant or _ownCallBacks->key
    const CFDictionaryValueCallBacks* _valueCallBacks; // a standard constant or _ownCallBacks->value
    std::unique_ptr<OwnCallBacks> _ownCallBacks;
    bool _hasValues;
    uint8_t _indexBits = 0;
    uint32_t _liveCount = 0; // below kLargestTable
    std::vector<Entry> _entries;
    std::vector<Slot> _index; // empty, or a power of two in size
};

// A dictionary with the CF-type callbacks (immutable, or mutable when asked) holding the entries of
// source, each key and value mapped (HashTable::mapEntriesFrom); NULL when map fails or memory runs out.
CFDictionaryRef createDictionaryMapping(CFDictionaryRef source, HashTable::Mapper map, void* context,
                                        bool isMutable);

// For readers that build from objects they own: a dictionary (immutable, or mutable when asked) with
// the CF-type callbacks that takes over one reference to each key and value instead of retaining them.
// When memory runs out the answer is NULL and the references are released. Duplicate keys keep the
// last value.
CFDictionaryRef createDictionaryAdopting(const void** keys, const void** values, CFIndex count,
                                         bool isMutable = false);

} // namespace CFCollections
