// CFStringTransform: an ICU transliterator, named by its ICU identifier, applied to a range of a
// mutable string.
#include <CoreFoundation/CoreFoundation.h>

#include "CFScopedRef.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

// Copies the chosen range out of the string, runs an ICU transliterator over the copy and puts the
// result back in its place. ICU sees just the range, so text around it does not influence the
// outcome. The string is changed only after the transliterator, the conversion and the result
// string have all succeeded.
Boolean CFStringTransform(CFMutableStringRef string, CFRange* range, CFStringRef transform, Boolean reverse) {
    if (string == nullptr || transform == nullptr) return false;
    const CFIndex length = CFStringGetLength(string);
    CFRange applied = range != nullptr ? *range : CFRangeMake(0, length);
    // Subtracting avoids the sum of location and length, which could overflow for a huge length.
    if (applied.location < 0 || applied.length < 0 || applied.location > length ||
        applied.length > length - applied.location)
        return false;
    try {
        std::vector<UniChar> id(static_cast<size_t>(CFStringGetLength(transform)));
        CFStringGetCharacters(transform, CFRangeMake(0, static_cast<CFIndex>(id.size())), id.data());
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> transliterator(icu::Transliterator::createInstance(
            icu::UnicodeString(reinterpret_cast<const char16_t*>(id.data()), static_cast<int32_t>(id.size())),
            reverse ? UTRANS_REVERSE : UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !transliterator) return false;

        std::vector<UniChar> units(static_cast<size_t>(applied.length));
        CFStringGetCharacters(string, applied, units.data());
        icu::UnicodeString text(reinterpret_cast<const char16_t*>(units.data()),
                                static_cast<int32_t>(units.size()));
        transliterator->transliterate(text);
        _CFScopedRef<CFStringRef> result(CFStringCreateWithCharacters(
            kCFAllocatorDefault, reinterpret_cast<const UniChar*>(text.getBuffer()), text.length()));
        if (!result) return false;
        CFStringReplace(string, applied, result.get());
        // The result may differ in length, so the caller's range is updated to cover it: with
        // Latin-ASCII, a range {3, 1} holding "ß" becomes {3, 2} over "ss".
        if (range != nullptr) range->length = text.length();
        return true;
    } catch (...) {
        return false;
    }
}
