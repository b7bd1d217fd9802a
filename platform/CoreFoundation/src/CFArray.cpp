// CFArray: values in a std::vector, with the callbacks copied from creation. Every mutation goes
// through replaceValues, which retains the new values before it touches the storage (they may come
// from this very array) and releases the old ones last, once the array is consistent again.
#include "CFArrayDescription.h"
#include "CFCollectionCallBacks.h"

#include <algorithm>
#include <vector>

using CFCollections::describeType;
using CFCollections::equalType;
using CFCollections::releaseType;
using CFCollections::retainType;

// Stores pointers in order and holds one reference to each through the array's own callbacks, from
// insertion until removal or destruction. Public functions first check the type, and for changes
// the mutable flag, then the index or range; a call that fails these checks changes nothing and
// gives a neutral result. Inserting, removing at an index, replacing and appending another array
// share replaceValues, while appending one value, setting, clearing, exchanging and sorting work
// on the vector directly. Both paths obtain memory before they retain anything, so running out of
// memory leaves the contents as they were.
struct __CFArray : __CFRuntimeBase {
    // Each callback may be NULL. Without retain and release the array holds bare pointers whose
    // lifetime is the caller's concern, and without equal values match by address only.
    CFArrayCallBacks _callBacks;
    std::vector<const void*> _values;

    __CFArray(const __CFRuntimeClass* cls, uint32_t flags, const CFArrayCallBacks& callBacks)
        : __CFRuntimeBase(cls, flags), _callBacks(callBacks) {}
    ~__CFArray() {
        if (_callBacks.release == nullptr) return;
        for (const void* value : _values)
            _callBacks.release(nullptr, value);
    }

    CFIndex count() const { return static_cast<CFIndex>(_values.size()); }
    // Identical pointers match without asking the callback, so a callback is not needed to find a
    // value by its own address.
    bool equalValues(const void* a, const void* b) const {
        return a == b || (_callBacks.equal != nullptr && _callBacks.equal(a, b));
    }
    // Callers must store the returned pointer, not the argument, because a retain callback may
    // answer a different one.
    const void* retain(const void* value) const {
        return _callBacks.retain != nullptr ? _callBacks.retain(nullptr, value) : value;
    }
    void release(const void* value) const {
        if (_callBacks.release != nullptr) _callBacks.release(nullptr, value);
    }
};

namespace {

constexpr CFArrayCallBacks kNullCallBacks = {0, nullptr, nullptr, nullptr, nullptr};

// Compares position by position with the callbacks of the first array; those of the second are not
// consulted.
Boolean equalArrays(CFTypeRef a, CFTypeRef b) {
    const auto* x = static_cast<const __CFArray*>(a);
    const auto* y = static_cast<const __CFArray*>(b);
    if (x->count() != y->count()) return false;
    for (size_t i = 0; i < x->_values.size(); ++i) {
        if (!x->equalValues(x->_values[i], y->_values[i])) return false;
    }
    return true;
}

// Values have no hash callback, so the count is what equal arrays share.
CFHashCode hashArray(CFTypeRef cf) {
    // Two arrays of three values both hash to 3 whatever they hold. Equal arrays need equal
    // hashes, but unequal ones may collide.
    return static_cast<CFHashCode>(static_cast<const __CFArray*>(cf)->count());
}

CFStringRef copyArrayDescription(CFTypeRef cf) {
    const auto* array = static_cast<const __CFArray*>(cf);
    // Building the text can throw when memory runs out. The exception is turned into NULL here so
    // that it does not leave through the class's callback table.
    try {
        std::string text;
        CFCollections::appendCollectionHeader(text, "CFArray", cf, array->count());
        text += "values = (\n";
        for (size_t i = 0; i < array->_values.size(); ++i) {
            text += "\t" + std::to_string(i) + " : ";
            CFCollections::appendValueDescription(text, array->_callBacks.copyDescription, array->_values[i]);
            text += "\n";
        }
        text += ")}";
        return CFCollections::createStringFromUTF8(text);
    } catch (...) {
        return nullptr;
    }
}

const __CFRuntimeClass kArrayClass = {_kCFRuntimeIDArray, "CFArray", _CFRuntimeDestroy<__CFArray>,
                                      equalArrays,        hashArray, copyArrayDescription};

const __CFArray* asArray(CFTypeRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDArray) ? static_cast<const __CFArray*>(cf) : nullptr;
}

// Immutable arrays give NULL just like foreign types, which is how every mutator becomes a no-op
// on them.
__CFArray* asMutableArray(CFMutableArrayRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDArray) && _CFIsMutable(cf) ? cf : nullptr;
}

// Grows the storage geometrically so that repeated appends stay linear; false when memory runs out.
bool reserveFor(std::vector<const void*>& values, size_t needed) {
    if (needed <= values.capacity()) return true;
    try {
        // An empty vector gets room for 8 values, a full one of 8 that needs 9 gets 16, and one of
        // 8 that needs 100 gets exactly 100. Reserving only what is needed could move the storage
        // on every append.
        values.reserve(std::max(needed, std::max<size_t>(8, values.capacity() * 2)));
        return true;
    } catch (...) {
        return false;
    }
}

// Compares by subtraction because location + length could overflow. With count 5, {3, 3} fails
// since 3 > 5 - 3, while {5, 0} passes, which lets an insertion address the end of the array.
bool rangeInside(CFRange range, CFIndex count) {
    return range.location >= 0 && range.length >= 0 && range.location <= count &&
           range.length <= count - range.location;
}

// The array when range lies inside it, else NULL.
const __CFArray* arrayWithRange(CFArrayRef theArray, CFRange range) {
    const __CFArray* array = asArray(theArray);
    return array != nullptr && rangeInside(range, array->count()) ? array : nullptr;
}

__CFArray* makeArray(uint32_t flags, const CFArrayCallBacks* callBacks, const void* const* values,
                     CFIndex count, CFIndex capacity) {
    // NULL values are accepted with a count of 0, the form CFArrayCreateMutable uses.
    if (count < 0 || (values == nullptr && count > 0)) return nullptr;
    __CFArray* array =
        _CFRuntimeCreate<__CFArray>(&kArrayClass, flags, callBacks ? *callBacks : kNullCallBacks);
    if (array == nullptr) return nullptr;
    try {
        constexpr CFIndex kLargestReservation = 1 << 16; // the capacity is only a hint
        // With count 3 and capacity 1000000 this reserves 65536 slots. The array can still grow
        // past either number.
        array->_values.reserve(static_cast<size_t>(std::max(count, std::min(capacity, kLargestReservation))));
    } catch (...) {
        // Nothing has been retained yet, so releasing the still empty array is the whole cleanup.
        CFRelease(array);
        return nullptr;
    }
    // The reservation covers count, so push_back cannot throw and leave a retained value without
    // an owner.
    for (CFIndex i = 0; i < count; ++i)
        array->_values.push_back(array->retain(values[i]));
    return array;
}

// Replaces the values in range by newCount others. Replacing {1, 2} in [a, b, c, d] by [x] gives
// [a, x, d]; an empty range only inserts and a newCount of 0 only removes. A bad range or count,
// or lack of memory, leaves the array unchanged.
void replaceValues(__CFArray* array, CFRange range, const void* const* newValues, CFIndex newCount) {
    if (!rangeInside(range, array->count()) || newCount < 0 || (newValues == nullptr && newCount > 0)) return;
    std::vector<const void*> added;
    std::vector<const void*> removed;
    try {
        // The new values may come from this very array, whose storage may move: copy them first.
        added.assign(newValues, newValues + newCount);
        // Reserved now so that filling removed later, after the new values have been retained,
        // cannot fail.
        removed.reserve(static_cast<size_t>(range.length));
    } catch (...) {
        return;
    }
    // The final size is computed by subtracting first, which cannot wrap because the range was
    // checked: 4 - 2 + 1 = 3 in the example above.
    if (!reserveFor(array->_values, array->_values.size() - static_cast<size_t>(range.length) +
                                        static_cast<size_t>(newCount))) {
        return;
    }
    // No allocation from here on.
    for (const void*& value : added)
        value = array->retain(value);
    // Taken only after reserveFor, which may move the storage and invalidate earlier iterators.
    auto first = array->_values.begin() + range.location;
    removed.assign(first, first + range.length);
    array->_values.erase(first, first + range.length);
    // The position is computed afresh because erase invalidates first.
    array->_values.insert(array->_values.begin() + range.location, added.begin(), added.end());
    for (const void* value : removed)
        array->release(value);
}

// Stable merge sort that stays in bounds whatever the comparator answers.
void mergeSort(const void** values, size_t count, CFComparatorFunction comparator, void* context,
               std::vector<const void*>& scratch) {
    // Works bottom-up, doubling the length of the sorted runs. For 5 values, width 1 merges 0 with
    // 1 and 2 with 3, width 2 merges 0-1 with 2-3, and width 4 merges 0-3 with 4. A run without a
    // partner waits for a later pass.
    for (size_t width = 1; width < count; width *= 2) {
        for (size_t left = 0; left + width < count; left += 2 * width) {
            size_t middle = left + width;
            size_t right = std::min(left + 2 * width, count);
            // Only the left run is copied aside. The output cannot overtake the unread part of the
            // right run, since it is ahead of the start by exactly the values consumed from both.
            // If this assignment runs out of memory, the exception ends in the catch of
            // CFArraySortValues before the array is written.
            scratch.assign(values + left, values + middle);
            size_t i = 0, j = middle, out = left;
            while (i < scratch.size() && j < right) {
                // The right value goes first only when it is strictly smaller. On a tie the left
                // one wins, which keeps equal values in their original order.
                if (comparator(values[j], scratch[i], context) < 0) {
                    values[out++] = values[j++];
                } else {
                    values[out++] = scratch[i++];
                }
            }
            // Only left values can still need moving; what remains of the right run is already in
            // its place.
            while (i < scratch.size())
                values[out++] = scratch[i++];
        }
    }
}

} // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainType, releaseType, describeType, equalType};

CFTypeID CFArrayGetTypeID(void) {
    return _kCFRuntimeIDArray;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    return makeArray(0u, callBacks, values, numValues, 0);
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
    const __CFArray* source = asArray(theArray);
    if (source == nullptr) return nullptr;
    // An immutable array cannot change, so another reference to it serves as the copy. A mutable
    // source needs a real copy, whose values are retained again through the same callbacks.
    if (!_CFIsMutable(source)) return static_cast<CFArrayRef>(CFRetain(source));
    return makeArray(0u, &source->_callBacks, source->_values.data(), source->count(), 0);
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks) {
    if (capacity < 0) return nullptr;
    return makeArray(_kCFRuntimeFlagMutable, callBacks, nullptr, 0, capacity);
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray) {
    const __CFArray* source = asArray(theArray);
    if (source == nullptr || capacity < 0) return nullptr;
    return makeArray(_kCFRuntimeFlagMutable, &source->_callBacks, source->_values.data(), source->count(),
                     capacity);
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    const __CFArray* array = asArray(theArray);
    return array == nullptr ? 0 : array->count();
}

// The value is borrowed, not retained for the caller. A NULL answer can also be a stored NULL,
// since insertion does not reject NULL values.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    const __CFArray* array = asArray(theArray);
    if (array == nullptr || idx < 0 || idx >= array->count()) return nullptr;
    return array->_values[static_cast<size_t>(idx)];
}

// The caller's buffer must have room for range.length pointers. They are copied without being
// retained.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
    const __CFArray* array = arrayWithRange(theArray, range);
    if (array == nullptr || values == nullptr) return;
    std::copy_n(array->_values.begin() + range.location, range.length, values);
}

// The answer is an index into the whole array, not into the range: searching {2, 3} and matching
// the last value gives 4.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    const __CFArray* array = arrayWithRange(theArray, range);
    if (array == nullptr) return kCFNotFound;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (array->equalValues(array->_values[static_cast<size_t>(i)], value)) return i;
    }
    return kCFNotFound;
}

CFIndex CFArrayGetLastIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    const __CFArray* array = arrayWithRange(theArray, range);
    if (array == nullptr) return kCFNotFound;
    // CFIndex is signed, so an empty range at 0 starts at -1 and the loop ends at once.
    for (CFIndex i = range.location + range.length - 1; i >= range.location; --i) {
        if (array->equalValues(array->_values[static_cast<size_t>(i)], value)) return i;
    }
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    const __CFArray* array = arrayWithRange(theArray, range);
    if (array == nullptr) return 0;
    CFIndex found = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        if (array->equalValues(array->_values[static_cast<size_t>(i)], value)) ++found;
    }
    return found;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier, void* context) {
    const __CFArray* array = arrayWithRange(theArray, range);
    if (array == nullptr || applier == nullptr) return;
    // The bound is checked on every step so that an applier that shrinks the array cannot lead out of it.
    for (CFIndex i = range.location; i < range.location + range.length && i < array->count(); ++i) {
        // The value is fetched through the vector on every step, so an applier that makes the
        // storage move does not leave a stale pointer here.
        applier(array->_values[static_cast<size_t>(i)], context);
    }
}

CFIndex CFArrayBSearchValues(CFArrayRef theArray, CFRange range, const void* value,
                             CFComparatorFunction comparator, void* context) {
    const __CFArray* array = arrayWithRange(theArray, range);
    // A rejected range or a missing comparator gives range.location, which looks the same as a
    // result at the start of the range.
    if (array == nullptr || comparator == nullptr) return range.location;
    CFIndex low = range.location, high = range.location + range.length;
    // Finds the first position whose value is not less than the one sought; the range must already
    // be sorted by the same comparator. In [10, 20, 20, 30], 20 gives 1, 25 gives 3 and 40 gives
    // 4, one past the end. The caller must compare the value at the result to know whether it was
    // found.
    while (low < high) {
        CFIndex middle = low + (high - low) / 2;
        if (comparator(array->_values[static_cast<size_t>(middle)], value, context) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    __CFArray* array = asMutableArray(theArray);
    // Room is made before the value is retained, so push_back cannot throw and lose a reference.
    // When memory runs out the value is not added, and the caller can tell only from the count.
    if (array == nullptr || !reserveFor(array->_values, array->_values.size() + 1)) return;
    array->_values.push_back(array->retain(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    __CFArray* array = asMutableArray(theArray);
    // An idx equal to the count appends. A larger or negative one fails the range check in
    // replaceValues and does nothing.
    if (array != nullptr) replaceValues(array, CFRangeMake(idx, 0), &value, 1);
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    __CFArray* array = asMutableArray(theArray);
    if (array == nullptr || idx < 0 || idx > array->count()) return;
    // Setting one past the last index grows the array by one; anything further was rejected above.
    if (idx == array->count()) {
        CFArrayAppendValue(theArray, value);
        return;
    }
    // The new value is retained before the old one is released because both may be the same
    // object, whose last reference could otherwise vanish. The release comes after the store, so a
    // callback that looks at the array finds the new value.
    const void* retained = array->retain(value);
    const void* old = array->_values[static_cast<size_t>(idx)];
    array->_values[static_cast<size_t>(idx)] = retained;
    array->release(old);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    __CFArray* array = asMutableArray(theArray);
    if (array != nullptr && idx >= 0 && idx < array->count())
        replaceValues(array, CFRangeMake(idx, 1), nullptr, 0);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    __CFArray* array = asMutableArray(theArray);
    if (array == nullptr) return;
    std::vector<const void*> removed;
    // Swapping needs no memory and empties the array before the first release, so release
    // callbacks already see it empty. The old storage goes away with removed.
    removed.swap(array->_values);
    for (const void* value : removed)
        array->release(value);
}

void CFArrayReplaceValues(CFMutableArrayRef theArray, CFRange range, const void** newValues,
                          CFIndex newCount) {
    __CFArray* array = asMutableArray(theArray);
    if (array != nullptr) replaceValues(array, range, newValues, newCount);
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2) {
    __CFArray* array = asMutableArray(theArray);
    if (array == nullptr || idx1 < 0 || idx2 < 0 || idx1 >= array->count() || idx2 >= array->count()) return;
    // The array holds the same references before and after, so nothing is retained or released.
    std::swap(array->_values[static_cast<size_t>(idx1)], array->_values[static_cast<size_t>(idx2)]);
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange) {
    __CFArray* array = asMutableArray(theArray);
    const __CFArray* other = arrayWithRange(otherArray, otherRange);
    if (array == nullptr || other == nullptr || otherRange.length == 0) return;
    // Both arguments may be the same array, because replaceValues copies the pointers first:
    // appending {0, 2} of [a, b] to itself gives [a, b, a, b]. The added values are retained with
    // the receiver's callbacks, not those of otherArray.
    replaceValues(array, CFRangeMake(array->count(), 0), other->_values.data() + otherRange.location,
                  otherRange.length);
}

void CFArraySortValues(CFMutableArrayRef theArray, CFRange range, CFComparatorFunction comparator,
                       void* context) {
    __CFArray* array = asMutableArray(theArray);
    if (array == nullptr || comparator == nullptr || !rangeInside(range, array->count()) || range.length < 2)
        return;
    try {
        // Sorting a copy keeps the array intact if the comparator changes it.
        std::vector<const void*> sorted(array->_values.begin() + range.location,
                                        array->_values.begin() + range.location + range.length);
        std::vector<const void*> scratch;
        scratch.reserve(sorted.size() / 2 + 1);
        mergeSort(sorted.data(), sorted.size(), comparator, context, scratch);
        // The comparator may have shortened the array since the first check. The range is tested
        // again so that the copy cannot write past the end; if it no longer fits, the sorted
        // result is dropped.
        if (rangeInside(range, array->count()))
            std::copy(sorted.begin(), sorted.end(), array->_values.begin() + range.location);
    } catch (...) {
        // Out of memory: the array stays unsorted.
    }
}
