// CFDictionary: a HashTable (CFDictionaryHashTable.h) with the class functions around it.
#include "CFArrayDescription.h"
#include "CFCollectionCallBacks.h"
#include "CFDictionaryHashTable.h"

#include <algorithm>

using CFCollections::describeType;
using CFCollections::equalType;
using CFCollections::HashTable;
using CFCollections::hashType;
using CFCollections::releaseType;
using CFCollections::retainStringCopy;
using CFCollections::retainType;

// Whether a dictionary may change is recorded in the runtime flags passed to the constructor.
// Public calls that change entries reach _table through mutableTable, which demands the mutable
// flag, while reading calls use asDictionary. The functions that create a dictionary fill _table
// directly before returning it, which is how an immutable one gets its entries.
struct __CFDictionary : __CFRuntimeBase {
    HashTable _table;

    __CFDictionary(const __CFRuntimeClass* cls, uint32_t flags, const CFDictionaryKeyCallBacks& keyCallBacks,
                   const CFDictionaryValueCallBacks& valueCallBacks)
        : __CFRuntimeBase(cls, flags), _table(keyCallBacks, valueCallBacks, true) {}
};

namespace {

// Used when the caller passes no callbacks, so that the table is given a structure in either case.
constexpr CFDictionaryKeyCallBacks kNullKeyCallBacks = {0, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr CFDictionaryValueCallBacks kNullValueCallBacks = {0, nullptr, nullptr, nullptr, nullptr};

// Casts without checking the type, so it is only for the class functions below, whose arguments
// are already known to be dictionaries.
const HashTable& tableOf(CFTypeRef cf) {
    return static_cast<const __CFDictionary*>(cf)->_table;
}

Boolean equalDictionaries(CFTypeRef a, CFTypeRef b) {
    const HashTable& x = tableOf(a);
    const HashTable& y = tableOf(b);
    // With equal counts, and keys that are distinct within a table, finding each entry of x in y
    // is enough; y need not be searched for extras.
    if (x.count() != y.count()) return false;
    for (size_t i = 0; i < x.slotCount(); ++i) {
        const HashTable::Entry* entry = x.slot(i);
        if (entry == nullptr) continue;
        // The key is looked up by the rules of y, while the values are compared by those of x. The
        // position of an entry does not matter, so tables filled in different orders can be equal.
        const HashTable::Entry* other = y.find(entry->key);
        if (other == nullptr || !x.valuesEqual(entry->value, other->value)) return false;
    }
    return true;
}

CFHashCode hashDictionary(CFTypeRef cf) {
    // Equal dictionaries have equal counts, so the count meets the rule that equal objects hash
    // alike without visiting the entries. The price is that all dictionaries of one size collide,
    // and the hash of a mutable one changes as it grows.
    return static_cast<CFHashCode>(tableOf(cf).count());
}

CFStringRef copyDictionaryDescription(CFTypeRef cf) {
    const HashTable& table = tableOf(cf);
    try {
        std::string text;
        CFCollections::appendCollectionHeader(text, "CFDictionary", cf, table.count());
        text += "entries =>\n";
        // Numbers the entries rather than the slots, so empty slots leave no gaps in the listing.
        CFIndex n = 0;
        for (size_t i = 0; i < table.slotCount(); ++i) {
            const HashTable::Entry* entry = table.slot(i);
            if (entry == nullptr) continue;
            text += "\t" + std::to_string(n++) + " : ";
            CFCollections::appendValueDescription(text, table.keyCallBacks().copyDescription, entry->key);
            text += " = ";
            CFCollections::appendValueDescription(text, table.valueCallBacks().copyDescription, entry->value);
            text += "\n";
        }
        text += "}";
        return CFCollections::createStringFromUTF8(text);
    } catch (...) {
        return nullptr;
    }
}

const __CFRuntimeClass kDictionaryClass = {
    _kCFRuntimeIDDictionary, "CFDictionary", _CFRuntimeDestroy<__CFDictionary>,
    equalDictionaries,       hashDictionary, copyDictionaryDescription};

const __CFDictionary* asDictionary(CFTypeRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDDictionary) ? static_cast<const __CFDictionary*>(cf) : nullptr;
}

// Answers null for an immutable dictionary as well as for an object of another type, so the
// functions that change entries do nothing in both cases.
HashTable* mutableTable(CFMutableDictionaryRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDDictionary) && _CFIsMutable(cf) ? &cf->_table : nullptr;
}

__CFDictionary* makeDictionary(uint32_t flags, const CFDictionaryKeyCallBacks* keyCallBacks,
                               const CFDictionaryValueCallBacks* valueCallBacks) {
    return _CFRuntimeCreate<__CFDictionary>(&kDictionaryClass, flags,
                                            keyCallBacks ? *keyCallBacks : kNullKeyCallBacks,
                                            valueCallBacks ? *valueCallBacks : kNullValueCallBacks);
}

// The copy takes over the callbacks of the source, so it holds and compares keys and values in the
// same way.
__CFDictionary* makeCopy(uint32_t flags, const __CFDictionary* source) {
    __CFDictionary* dict =
        makeDictionary(flags, &source->_table.keyCallBacks(), &source->_table.valueCallBacks());
    // A copy that stopped partway is released as a whole, so the caller gets either all entries or
    // null. A failed creation passes through as null.
    if (dict != nullptr && !dict->_table.copyEntriesFrom(source->_table)) {
        CFRelease(dict);
        return nullptr;
    }
    return dict;
}

void put(CFMutableDictionaryRef theDict, const void* key, const void* value, HashTable::PutMode mode) {
    HashTable* table = mutableTable(theDict);
    // The table's answer is dropped, because the public functions built on this one return
    // nothing.
    if (table != nullptr) table->put(key, value, mode, false);
}

} // namespace

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, retainType, releaseType, describeType, equalType, hashType};
// Differs from kCFTypeDictionaryKeyCallBacks only in how a key is retained: the dictionary holds a
// copy of the string, so a later change to a mutable string cannot alter the hash its entry was
// stored under.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, retainStringCopy, releaseType, describeType, equalType, hashType};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainType, releaseType, describeType,
                                                                    equalType};

CFTypeID CFDictionaryGetTypeID(void) {
    return _kCFRuntimeIDDictionary;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    // Null arrays are accepted only together with a count of zero.
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) return nullptr;
    __CFDictionary* dict = makeDictionary(0u, keyCallBacks, valueCallBacks);
    if (dict == nullptr) return nullptr;
    // Room for all entries is made first; a failure here skips the loop and takes the same way out
    // as a failed put.
    bool ok = dict->_table.reserve(numValues);
    for (CFIndex i = 0; ok && i < numValues; ++i) {
        // The mode is the one CFDictionarySetValue uses, so when a key occurs twice the later
        // value wins.
        ok = dict->_table.put(keys[i], values[i], HashTable::PutMode::kSet, false);
    }
    if (!ok) {
        // Destroying the dictionary also gives up the entries put in before the failure.
        CFRelease(dict);
        return nullptr;
    }
    return dict;
}

// Takes over the caller's reference to each key and value, whether it succeeds or not, so the
// caller must not release them afterwards.
CFDictionaryRef CFCollections::createDictionaryAdopting(const void** keys, const void** values, CFIndex count,
                                                        bool isMutable) {
    __CFDictionary* dict = makeDictionary(isMutable ? _kCFRuntimeFlagMutable : 0u,
                                          &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // All the room is reserved before the first entry is adopted. The loop below checks no result,
    // so a shortage of memory has to show up here.
    if (dict == nullptr || !dict->_table.reserve(count)) {
        // Nothing has been adopted yet, so releasing the dictionary does not touch the keys and
        // values; they are released one by one to keep the promise to the caller.
        if (dict != nullptr) CFRelease(dict);
        for (CFIndex i = 0; i < count; ++i) {
            CFRelease(keys[i]);
            CFRelease(values[i]);
        }
        return nullptr;
    }
    for (CFIndex i = 0; i < count; ++i)
        dict->_table.adopt(keys[i], values[i]);
    return dict;
}

// The new dictionary uses the callbacks for CF objects whatever the source uses, so the entries
// produced by the mapping must be CF objects.
CFDictionaryRef CFCollections::createDictionaryMapping(CFDictionaryRef source, HashTable::Mapper map,
                                                       void* context, bool isMutable) {
    const __CFDictionary* from = asDictionary(source);
    if (from == nullptr) return nullptr;
    __CFDictionary* dict = makeDictionary(isMutable ? _kCFRuntimeFlagMutable : 0u,
                                          &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (dict != nullptr && !dict->_table.mapEntriesFrom(from->_table, map, context)) {
        CFRelease(dict);
        return nullptr;
    }
    return dict;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    const __CFDictionary* source = asDictionary(theDict);
    if (source == nullptr) return nullptr;
    // An immutable source cannot change, so another reference to it serves as the copy. The caller
    // owns one reference in either case and releases it the same way.
    if (!_CFIsMutable(source)) return static_cast<CFDictionaryRef>(CFRetain(source));
    return makeCopy(0u, source);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    if (capacity < 0) return nullptr;
    __CFDictionary* dict = makeDictionary(_kCFRuntimeFlagMutable, keyCallBacks, valueCallBacks);
    // The capacity is a hint: room for that many entries up front, within reason; failing to get it
    // only means growing later.
    constexpr CFIndex kLargestPresize = CFIndex{1} << 16;
    // A capacity of 1000000 reserves room for 65536 entries.
    if (dict != nullptr) dict->_table.reserve(std::min(capacity, kLargestPresize));
    return dict;
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef theDict) {
    const __CFDictionary* source = asDictionary(theDict);
    // The capacity is only checked for its sign here; the room needed follows from the source's
    // entries.
    if (source == nullptr || capacity < 0) return nullptr;
    return makeCopy(_kCFRuntimeFlagMutable, source);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    const __CFDictionary* dict = asDictionary(theDict);
    return dict == nullptr ? 0 : dict->_table.count();
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void* key) {
    // Keys are unique in a table, so the count can only be 0 or 1.
    return CFDictionaryContainsKey(theDict, key) ? 1 : 0;
}

// Values are not indexed, so this walks every slot and takes time in proportion to the size of the
// table.
CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void* value) {
    const __CFDictionary* dict = asDictionary(theDict);
    if (dict == nullptr) return 0;
    const HashTable& table = dict->_table;
    CFIndex found = 0;
    for (size_t i = 0; i < table.slotCount(); ++i) {
        const HashTable::Entry* entry = table.slot(i);
        if (entry != nullptr && table.valuesEqual(entry->value, value)) ++found;
    }
    return found;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    const __CFDictionary* dict = asDictionary(theDict);
    return dict != nullptr && dict->_table.find(key) != nullptr;
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) {
    // Counts all matches before answering, so an early match does not shorten the search.
    return CFDictionaryGetCountOfValue(theDict, value) > 0;
}

// A null result can mean a missing key or a stored null value; CFDictionaryGetValueIfPresent tells
// them apart. The value is not retained for the caller.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const __CFDictionary* dict = asDictionary(theDict);
    const HashTable::Entry* entry = dict == nullptr ? nullptr : dict->_table.find(key);
    return entry == nullptr ? nullptr : entry->value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
    const __CFDictionary* dict = asDictionary(theDict);
    const HashTable::Entry* entry = dict == nullptr ? nullptr : dict->_table.find(key);
    if (entry == nullptr) return false;
    // When the key is missing, *value keeps what the caller had in it. A null pointer turns the
    // call into a test for presence.
    if (value != nullptr) *value = entry->value;
    return true;
}

// The caller's arrays need room for as many items as CFDictionaryGetCount reports, since no size
// is passed in. Either array may be null if it is not wanted.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    const __CFDictionary* dict = asDictionary(theDict);
    if (dict == nullptr) return;
    const HashTable& table = dict->_table;
    // Advances only for occupied slots, so the arrays are filled without gaps, and the key and
    // value at one index belong together.
    size_t n = 0;
    for (size_t i = 0; i < table.slotCount(); ++i) {
        const HashTable::Entry* entry = table.slot(i);
        if (entry == nullptr) continue;
        if (keys != nullptr) keys[n] = entry->key;
        if (values != nullptr) values[n] = entry->value;
        ++n;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
    const __CFDictionary* dict = asDictionary(theDict);
    if (dict == nullptr || applier == nullptr) return;
    const HashTable& table = dict->_table;
    // The slot count is read again on each round, because the applier may have made the table
    // larger or smaller.
    for (size_t i = 0; i < table.slotCount(); ++i) {
        const HashTable::Entry* entry = table.slot(i);
        if (entry == nullptr) continue;
        HashTable::Entry current = *entry; // the applier may change the table
        applier(current.key, current.value, context);
    }
}

// Keeps the existing value when the key is already present, unlike CFDictionarySetValue, which
// overwrites it.
void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    put(theDict, key, value, HashTable::PutMode::kAdd);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    put(theDict, key, value, HashTable::PutMode::kSet);
}

// Acts only on a key that is already present; a missing key is not added.
void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    put(theDict, key, value, HashTable::PutMode::kReplace);
}

// On an immutable dictionary this does nothing and reports nothing, as with the other functions
// that change entries.
void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    HashTable* table = mutableTable(theDict);
    if (table != nullptr) table->remove(key);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    HashTable* table = mutableTable(theDict);
    if (table != nullptr) table->removeAll();
}
