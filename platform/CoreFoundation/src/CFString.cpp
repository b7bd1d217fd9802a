// CFString creation from code units, copies, substrings and code-unit access.
#include "CFStringInternal.h"

#include <algorithm>

using namespace cfstring;

// Creates strings from UTF-16 units, copies or parts of other strings, and reads their units back.
// Creators check counts and ranges, then build the object through shared helpers, while readers go
// through a View that holds either ASCII bytes or UTF-16 units. Bad arguments give null, zero or
// no action. The allocator argument is not used here.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (chars == nullptr && numChars != 0)) return nullptr;
    return createFromUnits(chars, numChars);
}

CFStringRef CFStringCreateWithCharactersNoCopy(CFAllocatorRef, const UniChar* chars, CFIndex numChars,
                                               CFAllocatorRef contentsDeallocator) {
    if (numChars < 0 || (chars == nullptr && numChars != 0)) return nullptr;
    StringObject* obj = newString(false, 0);
    if (obj == nullptr) return nullptr;
    // The caller's units are used in place, and marking them external and wide makes readers take
    // them as UTF-16 without narrowing.
    obj->_chars = const_cast<UniChar*>(chars);
    obj->_length = numChars;
    obj->_wide = true;
    obj->_external = true;
    obj->_deallocator = static_cast<CFAllocatorRef>(CFRetain(contentsDeallocator));
    return obj;
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    if (!isString(theString)) return nullptr;
    // An immutable string cannot change, so another reference serves as the copy; a mutable one
    // needs its text duplicated.
    if (!_CFIsMutable(theString)) return static_cast<CFStringRef>(CFRetain(theString));
    return createFromView(viewOf(theString));
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
    View v = viewOf(str);
    if (!isString(str) || !validRange(range, v.length)) return nullptr;
    // The full range goes through the copy function, which may get by with a retain.
    if (range.location == 0 && range.length == v.length) return CFStringCreateCopy(nullptr, str);
    return createFromView(v.sub(range.location, range.length));
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex maxLength) {
    if (maxLength < 0) return nullptr;
    return newString(true);
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex maxLength, CFStringRef theString) {
    if (maxLength < 0 || !isString(theString)) return nullptr;
    View v = viewOf(theString);
    StringObject* obj =
        newString(true, std::max(kDefaultTailBytes, tailBytesFor(v.length, v.utf16 != nullptr)));
    if (obj == nullptr) return nullptr;
    // The holder releases the new object if appending fails; release hands it to the caller.
    ObjectHolder holder(obj);
    if (!appendView(obj, v)) return nullptr;
    return holder.release();
}

CFIndex CFStringGetLength(CFStringRef theString) {
    return viewOf(theString).length;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    View v = viewOf(theString);
    return idx >= 0 && idx < v.length ? v.at(idx) : 0;
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    View v = viewOf(theString);
    if (buffer == nullptr || !validRange(range, v.length) || range.length == 0) return;
    if (v.utf16 != nullptr) {
        std::memcpy(buffer, v.utf16 + range.location, static_cast<size_t>(range.length) * sizeof(UniChar));
    } else {
        // ASCII storage has one byte per unit, so the bytes are widened one by one.
        for (CFIndex i = 0; i < range.length; ++i)
            buffer[i] = v.ascii[range.location + i];
    }
}

const UniChar* CFStringGetCharactersPtr(CFStringRef theString) {
    if (!isString(theString) || theString->_literal != nullptr) return nullptr;
    const auto* obj = static_cast<const StringObject*>(theString);
    // Narrow strings have no UTF-16 storage to point at, so callers must be ready for null and use
    // CFStringGetCharacters.
    return obj->_wide ? obj->units() : nullptr;
}
