// CFSet: a HashTable (CFDictionaryHashTable.h) without values; each stored value is its own key.
#include "CFArrayDescription.h"
#include "CFCollectionCallBacks.h"
#include "CFDictionaryHashTable.h"

using CFCollections::describeType;
using CFCollections::equalType;
using CFCollections::HashTable;
using CFCollections::hashType;
using CFCollections::releaseType;
using CFCollections::retainStringCopy;
using CFCollections::retainType;

namespace {

// The set's callbacks go to the key side of the table, since a set's value is its own key. A NULL
// table turns into one with all callbacks null.
CFDictionaryKeyCallBacks keyCallBacksFor(const CFSetCallBacks* callBacks) {
    if (callBacks == nullptr) return CFDictionaryKeyCallBacks{0, nullptr, nullptr, nullptr, nullptr, nullptr};
    return CFDictionaryKeyCallBacks{callBacks->version,         callBacks->retain, callBacks->release,
                                    callBacks->copyDescription, callBacks->equal,  callBacks->hash};
}

// The same pointer is stored as key and value. Leaving the value side without callbacks means one
// retain and one release per element, both made through the key callbacks.
constexpr CFDictionaryValueCallBacks kNoValueCallBacks = {0, nullptr, nullptr, nullptr, nullptr};

} // namespace

struct __CFSet : __CFRuntimeBase {
    HashTable _table;

    __CFSet(const __CFRuntimeClass* cls, uint32_t flags, const CFDictionaryKeyCallBacks& callBacks)
        : __CFRuntimeBase(cls, flags), _table(callBacks, kNoValueCallBacks, false) {}
};

namespace {

const HashTable& tableOf(CFTypeRef cf) {
    return static_cast<const __CFSet*>(cf)->_table;
}

Boolean equalSets(CFTypeRef a, CFTypeRef b) {
    const HashTable& x = tableOf(a);
    const HashTable& y = tableOf(b);
    // With equal counts and no duplicates inside a set, finding each element of x in y is enough,
    // and no reverse pass is needed. For {a, b} and {b, c} the counts match, but a is not found in
    // y, so the sets differ. The lookup compares with y's callbacks.
    if (x.count() != y.count()) return false;
    for (size_t i = 0; i < x.slotCount(); ++i) {
        const HashTable::Entry* entry = x.slot(i);
        if (entry != nullptr && y.find(entry->key) == nullptr) return false;
    }
    return true;
}

CFHashCode hashSet(CFTypeRef cf) {
    // Equal sets have equal counts, so this keeps to the rule that equal objects hash alike,
    // whatever the slot order. The price is collisions: {a, b} and {c, d} both hash to 2. Adding
    // or removing an element changes the hash, so a mutable set should not be altered while it is
    // a key in another collection.
    return static_cast<CFHashCode>(tableOf(cf).count());
}

CFStringRef copySetDescription(CFTypeRef cf) {
    const HashTable& table = tableOf(cf);
    try {
        std::string text;
        CFCollections::appendCollectionHeader(text, "CFSet", cf, table.count());
        text += "values = (\n";
        CFIndex n = 0;
        for (size_t i = 0; i < table.slotCount(); ++i) {
            const HashTable::Entry* entry = table.slot(i);
            if (entry == nullptr) continue;
            // The number counts the elements printed so far and is not the slot index: elements in
            // slots 1 and 4 are listed as 0 and 1.
            text += "\t" + std::to_string(n++) + " : ";
            CFCollections::appendValueDescription(text, table.keyCallBacks().copyDescription, entry->key);
            text += "\n";
        }
        text += ")}";
        return CFCollections::createStringFromUTF8(text);
    } catch (...) {
        // Building the string can throw when memory runs out, and an exception must not leave
        // through the C interface, so the caller gets NULL instead.
        return nullptr;
    }
}

// Constant, with a fixed type ID, so unlike the dynamic classes it needs no call to
// _CFRuntimeRegisterClass before the first set is created.
const __CFRuntimeClass kSetClass = {_kCFRuntimeIDSet, "CFSet", _CFRuntimeDestroy<__CFSet>,
                                    equalSets,        hashSet, copySetDescription};

const __CFSet* asSet(CFTypeRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDSet) ? static_cast<const __CFSet*>(cf) : nullptr;
}

// The gate for the functions that change a set: an immutable set or an object of another type
// gives null, and the callers then do nothing. The pointer leads into the set itself and is valid
// only as long as the set.
HashTable* mutableTable(CFMutableSetRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDSet) && _CFIsMutable(cf) ? &cf->_table : nullptr;
}

// The copy takes over the source's callbacks, so its elements are retained, compared and hashed as
// in the source. The flags alone decide whether the result is mutable. If copying the entries
// fails, the half-filled set is released and NULL returned.
__CFSet* makeCopy(uint32_t flags, const __CFSet* source) {
    __CFSet* set = _CFRuntimeCreate<__CFSet>(&kSetClass, flags, source->_table.keyCallBacks());
    if (set != nullptr && !set->_table.copyEntriesFrom(source->_table)) {
        CFRelease(set);
        return nullptr;
    }
    return set;
}

void put(CFMutableSetRef theSet, const void* value, HashTable::PutMode mode) {
    HashTable* table = mutableTable(theSet);
    if (table != nullptr) table->put(value, value, mode, true);
}

} // namespace

// The two public tables differ only in their retain callback, so release, description, equality
// and hashing work alike for both.
const CFSetCallBacks kCFTypeSetCallBacks = {0, retainType, releaseType, describeType, equalType, hashType};
const CFSetCallBacks kCFCopyStringSetCallBacks = {0,         retainStringCopy, releaseType, describeType,
                                                  equalType, hashType};

CFTypeID CFSetGetTypeID(void) {
    return _kCFRuntimeIDSet;
}

CFSetRef CFSetCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                     const CFSetCallBacks* callBacks) {
    if (numValues < 0 || (numValues > 0 && values == nullptr)) return nullptr;
    __CFSet* set = _CFRuntimeCreate<__CFSet>(&kSetClass, 0u, keyCallBacksFor(callBacks));
    if (set == nullptr) return nullptr;
    bool ok = set->_table.reserve(numValues);
    // The values go straight into the table because the set is created immutable, and mutableTable
    // would refuse it. The first failure ends the loop, and the partly filled set is then
    // released.
    for (CFIndex i = 0; ok && i < numValues; ++i) {
        ok = set->_table.put(values[i], values[i], HashTable::PutMode::kAdd, false);
    }
    if (!ok) {
        CFRelease(set);
        return nullptr;
    }
    return set;
}

CFSetRef CFSetCreateCopy(CFAllocatorRef, CFSetRef theSet) {
    const __CFSet* source = asSet(theSet);
    if (source == nullptr) return nullptr;
    // An immutable set cannot change, so a retained reference to it serves as the copy. The caller
    // owes one release in either case, but must not expect a new address.
    if (!_CFIsMutable(source)) return static_cast<CFSetRef>(CFRetain(source));
    return makeCopy(0u, source);
}

CFMutableSetRef CFSetCreateMutable(CFAllocatorRef, CFIndex capacity, const CFSetCallBacks* callBacks) {
    // The capacity is checked for a negative value and otherwise not used; nothing is reserved
    // from it.
    if (capacity < 0) return nullptr;
    return _CFRuntimeCreate<__CFSet>(&kSetClass, _kCFRuntimeFlagMutable, keyCallBacksFor(callBacks));
}

CFMutableSetRef CFSetCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFSetRef theSet) {
    const __CFSet* source = asSet(theSet);
    if (source == nullptr || capacity < 0) return nullptr;
    return makeCopy(_kCFRuntimeFlagMutable, source);
}

CFIndex CFSetGetCount(CFSetRef theSet) {
    const __CFSet* set = asSet(theSet);
    return set == nullptr ? 0 : set->_table.count();
}

CFIndex CFSetGetCountOfValue(CFSetRef theSet, const void* value) {
    // Elements are unique, so the count is either 0 or 1.
    return CFSetContainsValue(theSet, value) ? 1 : 0;
}

Boolean CFSetContainsValue(CFSetRef theSet, const void* value) {
    const __CFSet* set = asSet(theSet);
    return set != nullptr && set->_table.find(value) != nullptr;
}

const void* CFSetGetValue(CFSetRef theSet, const void* value) {
    const __CFSet* set = asSet(theSet);
    const HashTable::Entry* entry = set == nullptr ? nullptr : set->_table.find(value);
    // Returns the stored pointer, which may differ from the one passed in when the callbacks judge
    // the two equal. It is not retained for the caller. NULL can mean absent or a stored NULL;
    // CFSetGetValueIfPresent tells these apart.
    return entry == nullptr ? nullptr : entry->key;
}

Boolean CFSetGetValueIfPresent(CFSetRef theSet, const void* candidate, const void** value) {
    const __CFSet* set = asSet(theSet);
    const HashTable::Entry* entry = set == nullptr ? nullptr : set->_table.find(candidate);
    if (entry == nullptr) return false;
    // The output is written only on success, so the caller's variable keeps its old content when
    // the value is absent.
    if (value != nullptr) *value = entry->key;
    return true;
}

void CFSetGetValues(CFSetRef theSet, const void** values) {
    const __CFSet* set = asSet(theSet);
    if (set == nullptr || values == nullptr) return;
    const HashTable& table = set->_table;
    size_t n = 0;
    for (size_t i = 0; i < table.slotCount(); ++i) {
        const HashTable::Entry* entry = table.slot(i);
        // Empty slots are skipped and the output is packed from index 0, in slot order. The
        // caller's array needs room for CFSetGetCount pointers, and they are not retained.
        if (entry != nullptr) values[n++] = entry->key;
    }
}

void CFSetApplyFunction(CFSetRef theSet, CFSetApplierFunction applier, void* context) {
    const __CFSet* set = asSet(theSet);
    if (set == nullptr || applier == nullptr) return;
    const HashTable& table = set->_table;
    for (size_t i = 0; i < table.slotCount(); ++i) {
        const HashTable::Entry* entry = table.slot(i);
        // The applier runs in the middle of the walk over the slots, so it must not add to or
        // remove from this set.
        if (entry != nullptr) applier(entry->key, context);
    }
}

void CFSetAddValue(CFMutableSetRef theSet, const void* value) {
    // This and the next two functions differ in the mode alone: add leaves an equal element in
    // place, set stores the value whether or not one is present, and replace acts only when one is
    // present.
    put(theSet, value, HashTable::PutMode::kAdd);
}

void CFSetSetValue(CFMutableSetRef theSet, const void* value) {
    put(theSet, value, HashTable::PutMode::kSet);
}

void CFSetReplaceValue(CFMutableSetRef theSet, const void* value) {
    put(theSet, value, HashTable::PutMode::kReplace);
}

void CFSetRemoveValue(CFMutableSetRef theSet, const void* value) {
    HashTable* table = mutableTable(theSet);
    if (table != nullptr) table->remove(value);
}

void CFSetRemoveAllValues(CFMutableSetRef theSet) {
    HashTable* table = mutableTable(theSet);
    if (table != nullptr) table->removeAll();
}
