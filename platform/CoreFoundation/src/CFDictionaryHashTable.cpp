// Open-addressed index over insertion-ordered entries; see CFDictionaryHashTable.h.
#include "CFDictionaryHashTable.h"

#include <algorithm>

namespace CFCollections {

namespace {

// Keeps key/value entries in insertion order in one vector and finds them through a separate index
// of entry numbers. A lookup hashes the key, picks a home slot from the hash and steps along the
// index until it meets the key or an empty slot. Removal marks both the entry and its slot, so the
// other entry numbers stay valid until rebuild() closes the gaps. Retain and release go through
// the callback tables chosen at construction. Mutators get their memory before they touch
// reference counts, and adopt() relies on an earlier reserve().
constexpr int32_t kEmptySlot = -1;
// Both markers are negative, so entry >= 0 is enough to tell that a slot is in use. Unlike an
// empty slot, a deleted one does not end a probe: a key placed further along must still be found.
constexpr int32_t kDeletedSlot = -2;
// Entry numbers are stored as int32_t. At three quarters of this size there are at most 805306368
// entries, which still fits.
constexpr size_t kLargestTable = size_t{1} << 30;

// Compares the functions and not the version or the address of the struct, so a caller's own copy
// of a standard table still counts as standard.
bool sameCallBacks(const CFDictionaryKeyCallBacks& a, const CFDictionaryKeyCallBacks& b) {
    return a.retain == b.retain && a.release == b.release && a.copyDescription == b.copyDescription &&
           a.equal == b.equal && a.hash == b.hash;
}

bool sameCallBacks(const CFDictionaryValueCallBacks& a, const CFDictionaryValueCallBacks& b) {
    return a.retain == b.retain && a.release == b.release && a.copyDescription == b.copyDescription &&
           a.equal == b.equal;
}

// With no callbacks at all, keys are compared by address and hashed by address, and nothing is
// retained or released.
constexpr CFDictionaryKeyCallBacks kNoKeyCallBacks = {0, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr CFDictionaryValueCallBacks kNoValueCallBacks = {0, nullptr, nullptr, nullptr, nullptr};

// The returned pointer refers to a static constant, so a table can keep it without copying. A null
// answer tells the constructor to make its own copy.
const CFDictionaryKeyCallBacks* standardKeyCallBacks(const CFDictionaryKeyCallBacks& callBacks) {
    for (const CFDictionaryKeyCallBacks* standard :
         {&kCFTypeDictionaryKeyCallBacks, &kCFCopyStringDictionaryKeyCallBacks, &kNoKeyCallBacks}) {
        if (sameCallBacks(callBacks, *standard)) return standard;
    }
    return nullptr;
}

const CFDictionaryValueCallBacks* standardValueCallBacks(const CFDictionaryValueCallBacks& callBacks) {
    for (const CFDictionaryValueCallBacks* standard :
         {&kCFTypeDictionaryValueCallBacks, &kNoValueCallBacks}) {
        if (sameCallBacks(callBacks, *standard)) return standard;
    }
    return nullptr;
}

// The smallest index (a power of two, 8 at least) for entries at no more than the given load.
size_t indexSizeFor(size_t entries, size_t loadNumerator, size_t loadDenominator) {
    // At a load of 3/4, 6 entries fit 8 slots (24 > 24 is false) and 7 need 16. At 1/2, 5 entries
    // already need 16 (10 > 8).
    size_t size = 8;
    while (entries * loadDenominator > size * loadNumerator && size <= kLargestTable)
        size *= 2;
    return size; // above kLargestTable when too many: rebuild() refuses it
}

} // namespace

// Throws std::bad_alloc when custom callbacks cannot be copied (object creation turns that into NULL).
HashTable::HashTable(const CFDictionaryKeyCallBacks& keyCallBacks,
                     const CFDictionaryValueCallBacks& valueCallBacks, bool hasValues)
    : _keyCallBacks(standardKeyCallBacks(keyCallBacks)),
      _valueCallBacks(standardValueCallBacks(valueCallBacks)), _hasValues(hasValues) {
    // The caller's structs may be gone after construction, so nonstandard callbacks are copied to
    // the heap. One block holds both tables, but only the pointers still null are aimed at it.
    if (_keyCallBacks == nullptr || _valueCallBacks == nullptr) {
        _ownCallBacks = std::make_unique<OwnCallBacks>(OwnCallBacks{keyCallBacks, valueCallBacks});
        if (_keyCallBacks == nullptr) _keyCallBacks = &_ownCallBacks->key;
        if (_valueCallBacks == nullptr) _valueCallBacks = &_ownCallBacks->value;
    }
}

HashTable::~HashTable() {
    for (const Entry& entry : _entries) {
        // A hole carries the marker address as its key, which must not reach a release callback;
        // its references were already given back by remove().
        if (!isHole(entry)) releaseEntry(entry);
    }
}

const char HashTable::kHoleMarker = 0;

CFHashCode HashTable::hashKey(const void* key) const {
    // Without a hash callback the address is the hash, matching keysEqual(), which then accepts
    // only identical pointers unless an equal callback is set.
    return _keyCallBacks->hash != nullptr ? _keyCallBacks->hash(key) : reinterpret_cast<CFHashCode>(key);
}

// The top _indexBits bits of the product are the slot: with 3 bits the shift is 61 and the result
// is 0 to 7. A shift by 64 is undefined, so the index must not be empty here; findSlot() returns
// before it gets this far.
size_t HashTable::homeSlot(CFHashCode hash) const {
    // Fibonacci hashing spreads weak hash codes (addresses, small integers) over the whole index.
    return static_cast<size_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> (64 - _indexBits));
}

long HashTable::findSlot(const void* key, CFHashCode hash, size_t* insertAt) const {
    // insertAt is left untouched here. put() copes because its load test then always builds an
    // index and looks for the slot again.
    if (_index.empty()) return -1;
    size_t mask = _index.size() - 1;
    size_t i = homeSlot(hash);
    uint32_t tag = static_cast<uint32_t>(hash);
    // The index size serves as "none seen yet", since it is no valid slot number.
    size_t firstDeleted = _index.size();
    for (size_t probes = 0; probes < _index.size(); ++probes, i = (i + 1) & mask) {
        const Slot& slot = _index[i];
        if (slot.entry == kEmptySlot) {
            // Reusing the first tombstone keeps probe paths short, but only once an empty slot has
            // proved that the key is absent; inserting earlier could store it twice.
            if (insertAt != nullptr) *insertAt = firstDeleted < _index.size() ? firstDeleted : i;
            return -1;
        }
        if (slot.entry == kDeletedSlot) {
            if (firstDeleted == _index.size()) firstDeleted = i;
            continue;
        }
        if (slot.tag != tag) continue;
        const Entry& entry = _entries[static_cast<size_t>(slot.entry)];
        // The tag holds just the low 32 bits, so the full hash is compared before the equal
        // callback, which may be costly.
        if (entry.hash == hash && keysEqual(entry.key, key)) return static_cast<long>(i);
    }
    if (insertAt != nullptr) *insertAt = firstDeleted;
    return -1;
}

// The first empty or deleted slot on the probe path of hash; the index always has one.
size_t HashTable::freeSlot(CFHashCode hash) const {
    size_t mask = _index.size() - 1;
    size_t i = homeSlot(hash);
    // No keys are compared, so the caller must know that the key is not in the index yet. The loop
    // ends only because the load limit leaves free slots.
    while (_index[i].entry >= 0)
        i = (i + 1) & mask;
    return i;
}

const HashTable::Entry* HashTable::find(const void* key) const {
    // The pointer handed out goes into the entries vector, so a later insertion that grows or
    // compacts it makes the pointer invalid.
    long at = findSlot(key, hashKey(key));
    return at < 0 ? nullptr : &_entries[static_cast<size_t>(_index[static_cast<size_t>(at)].entry)];
}

// Compacts the entries and makes an index of indexSize slots (a power of two).
bool HashTable::rebuild(size_t indexSize) {
    if (indexSize > kLargestTable) return false;
    unsigned bits = 3;
    while ((size_t{1} << bits) < indexSize)
        ++bits;
    // The new index is allocated before anything changes, so a failure leaves the table as it was.
    std::vector<Slot> index;
    try {
        index.assign(indexSize, Slot{kEmptySlot, 0});
    } catch (...) {
        return false;
    }
    // Compaction renumbers entries, which is harmless only because the whole index is refilled
    // below. The stored hashes are used, so no callback runs.
    if (_entries.size() != static_cast<size_t>(_liveCount)) {
        _entries.erase(std::remove_if(_entries.begin(), _entries.end(), isHole), _entries.end());
    }
    _index.swap(index);
    _indexBits = static_cast<uint8_t>(bits);
    for (size_t n = 0; n < _entries.size(); ++n) {
        _index[freeSlot(_entries[n].hash)] =
            Slot{static_cast<int32_t>(n), static_cast<uint32_t>(_entries[n].hash)};
    }
    return true;
}

// Room for count entries without growing: the entries exactly, the index at up to three quarters.
bool HashTable::reserve(CFIndex count) {
    if (count <= 0) return true;
    size_t wanted = static_cast<size_t>(count);
    if (wanted > kLargestTable) return false;
    // Passing this test means that wanted exceeds all entries held, holes included, so an index
    // sized for wanted also has room for them.
    if (wanted * 4 > _index.size() * 3 && !rebuild(indexSizeFor(wanted, 3, 4))) return false;
    try {
        _entries.reserve(wanted);
    } catch (...) {
        return false;
    }
    return true;
}

void HashTable::releaseEntry(const Entry& entry) const {
    // In a set the value is just the key again and owns no reference, so only the key is released.
    if (_keyCallBacks->release != nullptr) _keyCallBacks->release(nullptr, entry.key);
    if (_hasValues && _valueCallBacks->release != nullptr) _valueCallBacks->release(nullptr, entry.value);
}

bool HashTable::put(const void* key, const void* value, PutMode mode, bool replaceKey) {
    CFHashCode hash = hashKey(key);
    size_t insertAt = 0;
    long at = findSlot(key, hash, &insertAt);
    if (at >= 0) {
        // True means that memory did not run out, not that something was stored; an existing key
        // is left alone.
        if (mode == PutMode::kAdd) return true;
        Entry& entry = _entries[static_cast<size_t>(_index[static_cast<size_t>(at)].entry)];
        Entry old = entry;
        // New references first, releases last: the old and new objects may be the same.
        if (replaceKey)
            entry.key = _keyCallBacks->retain != nullptr ? _keyCallBacks->retain(nullptr, key) : key;
        if (_hasValues) {
            entry.value =
                _valueCallBacks->retain != nullptr ? _valueCallBacks->retain(nullptr, value) : value;
        } else {
            entry.value = entry.key;
        }
        if (replaceKey && _keyCallBacks->release != nullptr) _keyCallBacks->release(nullptr, old.key);
        if (_hasValues && _valueCallBacks->release != nullptr) _valueCallBacks->release(nullptr, old.value);
        return true;
    }
    if (mode == PutMode::kReplace) return true;
    // Every entry, holes included, holds one index slot: keep them under three quarters of the index.
    // A grown index starts at most half full.
    if ((_entries.size() + 1) * 4 > _index.size() * 3) {
        if (!rebuild(indexSizeFor(static_cast<size_t>(_liveCount) + 1, 1, 2))) return false;
        // The slot found earlier belonged to the old index and means nothing in the new one.
        insertAt = freeSlot(hash);
    }
    if (_entries.size() == _entries.capacity()) {
        // Doubling, but never past what the index admits before it grows.
        size_t capacity = std::min(std::max<size_t>(4, _entries.capacity() * 2), _index.size() * 3 / 4);
        try {
            // Growing happens before the retains and the index write, so push_back() below cannot
            // fail halfway. For 8 slots the capacity goes 4, then 6 rather than 8.
            _entries.reserve(capacity);
        } catch (...) {
            return false;
        }
    }
    Entry entry;
    entry.key = _keyCallBacks->retain != nullptr ? _keyCallBacks->retain(nullptr, key) : key;
    entry.value = !_hasValues                          ? entry.key
                  : _valueCallBacks->retain != nullptr ? _valueCallBacks->retain(nullptr, value)
                                                       : value;
    // A copying retain (copy-string keys) stores an equal key, whose hash is the same.
    entry.hash = hash;
    _index[insertAt] = Slot{static_cast<int32_t>(_entries.size()), static_cast<uint32_t>(hash)};
    _entries.push_back(entry);
    ++_liveCount;
    return true;
}

// There is no load check or growth here: without a prior reserve() the index may be empty and
// insertAt would point outside it.
void HashTable::adopt(const void* key, const void* value) {
    CFHashCode hash = hashKey(key);
    size_t insertAt = 0;
    long at = findSlot(key, hash, &insertAt);
    if (at >= 0) {
        Entry& entry = _entries[static_cast<size_t>(_index[static_cast<size_t>(at)].entry)];
        const void* old = entry.value;
        entry.value = value;
        // The stored key stays, so the duplicate handed in is surplus; the replaced value goes
        // after the new one is in place.
        if (_keyCallBacks->release != nullptr) _keyCallBacks->release(nullptr, key);
        if (_valueCallBacks->release != nullptr) _valueCallBacks->release(nullptr, old);
        return;
    }
    _index[insertAt] = Slot{static_cast<int32_t>(_entries.size()), static_cast<uint32_t>(hash)};
    _entries.push_back(Entry{key, value, hash}); // within the reserved capacity
    ++_liveCount;
}

void HashTable::remove(const void* key) {
    long at = findSlot(key, hashKey(key));
    if (at < 0) return;
    Slot& slot = _index[static_cast<size_t>(at)];
    // Copied out because the entry is overwritten now but released last. A release callback that
    // looks at the table then finds it consistent.
    Entry removed = _entries[static_cast<size_t>(slot.entry)];
    _entries[static_cast<size_t>(slot.entry)].key = &kHoleMarker;
    slot.entry = kDeletedSlot;
    --_liveCount;
    // With nothing live left, no probe path needs its tombstones, so holes and tombstones are
    // dropped at once without a rebuild.
    if (_liveCount == 0) {
        _entries.clear();
        std::fill(_index.begin(), _index.end(), Slot{kEmptySlot, 0});
    }
    releaseEntry(removed);
}

void HashTable::removeAll() {
    std::vector<Entry> removed;
    // The entries are moved aside first, so release callbacks see an empty table. The next put()
    // builds a new index.
    removed.swap(_entries);
    _index.clear();
    _indexBits = 0;
    _liveCount = 0;
    for (const Entry& entry : removed) {
        if (!isHole(entry)) releaseEntry(entry);
    }
}

bool HashTable::copyEntriesFrom(const HashTable& other) {
    try {
        // Without holes the entry numbers match, so the index can be copied as it is. Otherwise
        // the live entries close up and the index is rebuilt below.
        if (other._entries.size() == static_cast<size_t>(other._liveCount)) {
            _entries = other._entries;
            _index = other._index;
            _indexBits = other._indexBits;
        } else {
            _entries.reserve(static_cast<size_t>(other._liveCount));
            for (const Entry& entry : other._entries) {
                if (!isHole(entry)) _entries.push_back(entry);
            }
        }
    } catch (...) {
        // Nothing has been retained yet, so the copied entries are dropped without releasing them.
        _entries.clear();
        _index.clear();
        return false;
    }
    _liveCount = other._liveCount;
    if (_index.empty() && _liveCount > 0 && !rebuild(indexSizeFor(static_cast<size_t>(_liveCount), 1, 2))) {
        _entries.clear();
        _liveCount = 0;
        return false;
    }
    // Retains start only after the last step that can fail. A retain may return a different
    // object, so its result is stored.
    for (Entry& entry : _entries) {
        if (_keyCallBacks->retain != nullptr) entry.key = _keyCallBacks->retain(nullptr, entry.key);
        if (!_hasValues) {
            entry.value = entry.key;
        } else if (_valueCallBacks->retain != nullptr) {
            entry.value = _valueCallBacks->retain(nullptr, entry.value);
        }
    }
    return true;
}

bool HashTable::mapEntriesFrom(const HashTable& other, Mapper map, void* context) {
    const bool sameHashing = _keyCallBacks->hash == other._keyCallBacks->hash &&
                             _keyCallBacks->equal == other._keyCallBacks->equal;
    // If entry 1 of 0, 1, 2 is a hole, entry 2 becomes number 1 here, and a copied index would
    // point to the wrong place.
    const bool sameIndex = sameHashing && other._entries.size() == static_cast<size_t>(other._liveCount);
    if (sameIndex) {
        try {
            _entries.reserve(other._entries.size());
            _index = other._index;
        } catch (...) {
            _entries = std::vector<Entry>();
            return false;
        }
        _indexBits = other._indexBits;
    } else if (!reserve(CFIndex(other._liveCount))) {
        return false;
    }
    for (const Entry& entry : other._entries) {
        if (isHole(entry)) continue;
        const void* key = map(entry.key, true, context);
        // A set uses the mapped key as its value, and a null key makes the value null too, so one
        // test below catches both failures.
        const void* value = key == nullptr || !_hasValues ? key : map(entry.value, false, context);
        if (value == nullptr) {
            // This key is not in the table yet, so removeAll() would miss it.
            if (key != nullptr && _keyCallBacks->release != nullptr) _keyCallBacks->release(nullptr, key);
            removeAll();
            return false;
        }
        if (!sameHashing) {
            // Different hashing means other's hash codes are useless here, and keys distinct there
            // may be equal here; adopt() then keeps the last value.
            adopt(key, value);
            continue;
        }
        if (!sameIndex) {
            _index[freeSlot(entry.hash)] =
                Slot{static_cast<int32_t>(_entries.size()), static_cast<uint32_t>(entry.hash)};
        }
        _entries.push_back(Entry{key, value, entry.hash}); // within the reserved capacity
        ++_liveCount;
    }
    return true;
}

} // namespace CFCollections
