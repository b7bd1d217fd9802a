// CFTimeZone: a name plus an ICU zone; the process's system and default zones.
#include "CFScopedRef.h"
#include "CFTimeZoneInternal.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

// Wraps an ICU time zone in a reference-counted object with a public name, and answers offset,
// daylight saving and abbreviation queries through ICU. Names, abbreviations, fixed offsets and
// the host's zone are all turned into an ICU zone and meet in createTimeZone, which refuses
// unknown zones. Queries check the object's type through zoneOf and fall back to a neutral answer
// when it does not fit. The shared system and default zones are guarded by one mutex, and callers
// receive their own reference.
struct __CFTimeZone : __CFRuntimeBase {
    CFStringRef name;  // owned
    CFStringRef icuID; // owned
    std::unique_ptr<icu::TimeZone> zone;

    // Takes over the caller's references to both strings without retaining them; the destructor
    // gives them back.
    __CFTimeZone(const __CFRuntimeClass* cls, CFStringRef n, CFStringRef id, std::unique_ptr<icu::TimeZone> z)
        : __CFRuntimeBase(cls, 0), name(n), icuID(id), zone(std::move(z)) {}
    ~__CFTimeZone() {
        CFRelease(name);
        CFRelease(icuID);
    }
};

namespace {

// Common abbreviations and the zones they stand for.
constexpr const char* kAbbreviations[][2] = {
    {"GMT", "GMT"},
    {"UTC", "UTC"},
    {"BST", "Europe/London"},
    {"WET", "Europe/Lisbon"},
    {"WEST", "Europe/Lisbon"},
    {"CET", "Europe/Paris"},
    {"CEST", "Europe/Paris"},
    {"EET", "Europe/Athens"},
    {"EEST", "Europe/Athens"},
    {"MSK", "Europe/Moscow"},
    {"TRT", "Europe/Istanbul"},
    {"CAT", "Africa/Harare"},
    {"EAT", "Africa/Addis_Ababa"},
    {"WAT", "Africa/Lagos"},
    {"GST", "Asia/Dubai"},
    {"PKT", "Asia/Karachi"},
    {"IST", "Asia/Kolkata"},
    {"ICT", "Asia/Bangkok"},
    {"WIT", "Asia/Jakarta"},
    {"HKT", "Asia/Hong_Kong"},
    {"SGT", "Asia/Singapore"},
    {"PHT", "Asia/Manila"},
    {"KST", "Asia/Seoul"},
    {"JST", "Asia/Tokyo"},
    {"AWST", "Australia/Perth"},
    {"ACST", "Australia/Adelaide"},
    {"AEST", "Australia/Sydney"},
    {"AEDT", "Australia/Sydney"},
    {"NZST", "Pacific/Auckland"},
    {"NZDT", "Pacific/Auckland"},
    {"HST", "Pacific/Honolulu"},
    {"AKST", "America/Anchorage"},
    {"AKDT", "America/Anchorage"},
    {"PST", "America/Los_Angeles"},
    {"PDT", "America/Los_Angeles"},
    {"MST", "America/Denver"},
    {"MDT", "America/Denver"},
    {"CST", "America/Chicago"},
    {"CDT", "America/Chicago"},
    {"EST", "America/New_York"},
    {"EDT", "America/New_York"},
    {"AST", "America/Halifax"},
    {"ADT", "America/Halifax"},
    {"NST", "America/St_Johns"},
    {"NDT", "America/St_Johns"},
    {"COT", "America/Bogota"},
    {"PET", "America/Lima"},
    {"CLT", "America/Santiago"},
    {"ART", "America/Argentina/Buenos_Aires"},
    {"BRT", "America/Sao_Paulo"},
};

// The limit is inclusive, 64800 seconds either way.
constexpr double kMaxOffsetFromGMT = 18 * 3600.0;
constexpr double kICUMaxSeconds = 1.8e14; // inside ICU's calendar range

icu::UnicodeString unicodeOf(CFStringRef string) {
    CFIndex length = CFStringGetLength(string);
    icu::UnicodeString text;
    // Opens the string's own buffer for writing, so the units are copied once. The string is
    // unusable until releaseBuffer sets its length. Without memory the result is empty, which
    // createWithICUName refuses.
    UChar* buffer = text.getBuffer(static_cast<int32_t>(length));
    if (buffer == nullptr) return icu::UnicodeString();
    CFStringGetCharacters(string, CFRangeMake(0, length), reinterpret_cast<UniChar*>(buffer));
    text.releaseBuffer(static_cast<int32_t>(length));
    return text;
}

// The caller owns the returned string.
CFStringRef stringOf(const icu::UnicodeString& text) {
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.getBuffer()),
                                        text.length());
}

const __CFTimeZone* zoneOf(CFTimeZoneRef tz) {
    return _CFIsType(tz, CFTimeZoneGetTypeID()) ? static_cast<const __CFTimeZone*>(tz) : nullptr;
}

Boolean timeZoneEqual(CFTypeRef cf1, CFTypeRef cf2) {
    const auto* tz1 = static_cast<const __CFTimeZone*>(cf1);
    const auto* tz2 = static_cast<const __CFTimeZone*>(cf2);
    // Name and rules must both match. Fixed offsets that differ only in seconds share a name, so
    // the name alone would not do.
    return CFEqual(tz1->name, tz2->name) && *tz1->zone == *tz2->zone;
}

CFHashCode timeZoneHash(CFTypeRef cf) {
    // The name is enough for the hash: equal zones have equal names, and zones that share a name
    // merely collide.
    return CFHash(static_cast<const __CFTimeZone*>(cf)->name);
}

// "<name> (<abbreviation>) offset <seconds>", for the current time.
CFStringRef timeZoneCopyDescription(CFTypeRef cf) {
    auto tz = static_cast<CFTimeZoneRef>(cf);
    // One instant serves both lookups, so a daylight saving change between them cannot pair an
    // abbreviation with the wrong offset.
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    _CFScopedRef<CFStringRef> abbreviation(CFTimeZoneCopyAbbreviation(tz, now));
    char offset[48];
    std::snprintf(offset, sizeof offset, ") offset %ld",
                  static_cast<long>(CFTimeZoneGetSecondsFromGMT(tz, now)));
    return _CFStringCreateWithUTF8(_CFStringToUTF8(CFTimeZoneGetName(tz)) + " (" +
                                   _CFStringToUTF8(abbreviation.get()) + offset);
}

__CFRuntimeClass gTimeZoneClass = {_kCFRuntimeNotATypeID, "CFTimeZone", _CFRuntimeDestroy<__CFTimeZone>,
                                   timeZoneEqual,         timeZoneHash, timeZoneCopyDescription};

// Takes over name; NULL when the ICU zone is unknown.
CFTimeZoneRef createTimeZone(_CFScopedRef<CFStringRef> name, std::unique_ptr<icu::TimeZone> zone) {
    // ICU answers an ID it does not know with its unknown zone rather than null, so that zone has
    // to be tested for. A missing name means the caller's string could not be created.
    if (!name || zone == nullptr || *zone == icu::TimeZone::getUnknown()) return nullptr;
    icu::UnicodeString id;
    // The ICU ID is kept beside the name because the two can differ: an offset of 5400 seconds is
    // named GMT+0130 but has the ID GMT+01:30.
    zone->getID(id);
    _CFScopedRef<CFStringRef> icuID(stringOf(id));
    if (!icuID) return nullptr;
    CFTimeZoneGetTypeID(); // registers the class before the first object exists
    __CFTimeZone* tz =
        _CFRuntimeCreate<__CFTimeZone>(&gTimeZoneClass, name.get(), icuID.get(), std::move(zone));
    if (tz == nullptr) return nullptr;
    // The holders let go only now that the object owns the strings; on the failure paths above
    // they release them.
    name.release();
    icuID.release();
    return tz;
}

CFTimeZoneRef createWithICUName(const icu::UnicodeString& id, _CFScopedRef<CFStringRef> name) {
    if (id.isEmpty() || id == UNICODE_STRING_SIMPLE("Etc/Unknown")) return nullptr;
    return createTimeZone(std::move(name), std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id)));
}

// Matches the whole text, case included, against the abbreviation table. NULL means no entry, and
// the caller then treats the text as an ICU ID.
const char* zoneForAbbreviation(const icu::UnicodeString& abbreviation) {
    for (const auto& entry : kAbbreviations) {
        if (abbreviation == icu::UnicodeString(entry[0], -1, icu::UnicodeString::kInvariant)) return entry[1];
    }
    return nullptr;
}

// The system zone (NULL until first asked for) and the default zone (NULL: the system zone).
std::mutex gZonesMutex;
// Both pointers own a reference when set, and are read and written only under gZonesMutex.
CFTimeZoneRef gSystemZone = nullptr;
CFTimeZoneRef gDefaultZone = nullptr;

CFTimeZoneRef createSystemZone() {
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (host != nullptr && *host != icu::TimeZone::getUnknown()) {
        icu::UnicodeString id;
        // The ID is read before host is moved into createTimeZone.
        host->getID(id);
        CFTimeZoneRef tz = createTimeZone(_CFScopedRef<CFStringRef>(stringOf(id)), std::move(host));
        if (tz != nullptr) return tz;
    }
    // Without a usable host zone the system zone is plain GMT.
    return CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0.0);
}

} // namespace

double _CFAbsoluteTimeToUDate(CFAbsoluteTime at) {
    // Without this test NaN would end up at the lower limit, because fmax returns its other
    // argument when one is NaN.
    if (std::isnan(at)) at = 0.0;
    at = std::fmin(std::fmax(at, -kICUMaxSeconds), kICUMaxSeconds);
    // Shifts from the 2001 reference date to 1970 and scales to milliseconds, so 0.0 becomes
    // 978307200000.
    return (at + kCFAbsoluteTimeIntervalSince1970) * 1000.0;
}

const icu::TimeZone& _CFTimeZoneGetICUTimeZone(CFTimeZoneRef tz) {
    const __CFTimeZone* zone = zoneOf(tz);
    return zone != nullptr ? *zone->zone : *icu::TimeZone::getGMT();
}

CFTypeID CFTimeZoneGetTypeID(void) {
    // The static initialiser runs once even when several threads arrive together, so the class is
    // registered a single time.
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gTimeZoneClass);
    return typeID;
}

CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef, CFStringRef name, Boolean tryAbbrev) {
    if (!_CFIsType(name, CFStringGetTypeID())) return nullptr;
    icu::UnicodeString text = unicodeOf(name);
    if (tryAbbrev) {
        if (const char* zoneName = zoneForAbbreviation(text)) {
            // The zone takes the full name, not the abbreviation: "EST" gives a zone named
            // America/New_York, equal to one created by that name. Without tryAbbrev, "EST" goes
            // to ICU as an ID of its own.
            return createWithICUName(icu::UnicodeString(zoneName, -1, icu::UnicodeString::kInvariant),
                                     _CFScopedRef<CFStringRef>(CFStringCreateWithCString(
                                         nullptr, zoneName, kCFStringEncodingASCII)));
        }
    }
    return createWithICUName(text, _CFScopedRef<CFStringRef>(CFStringCreateCopy(nullptr, name)));
}

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval ti) {
    if (!std::isfinite(ti) || std::fabs(ti) > kMaxOffsetFromGMT) return nullptr;
    // Rounds to whole seconds before the sign is taken, so -0.4 becomes plain GMT rather than a
    // negative zero offset.
    long seconds = std::lround(ti);
    long magnitude = std::labs(seconds);
    char sign = seconds < 0 ? '-' : '+';
    // Splits the magnitude: 19800 gives 5 hours, 330 % 60 = 30 minutes and no rest, hence the name
    // GMT+0530 and the ID GMT+05:30.
    long hours = magnitude / 3600, minutes = magnitude / 60 % 60, rest = magnitude % 60;
    char name[32];
    char icuID[32];
    if (seconds == 0) {
        std::snprintf(name, sizeof name, "GMT");
        std::snprintf(icuID, sizeof icuID, "GMT");
    } else {
        std::snprintf(name, sizeof name, "GMT%c%02ld%02ld", sign, hours, minutes);
        if (rest == 0) {
            std::snprintf(icuID, sizeof icuID, "GMT%c%02ld:%02ld", sign, hours, minutes);
        } else {
            // Odd seconds appear in the ID alone: 19815 is still named GMT+0530 but has the ID
            // GMT+05:30:15, so the offset stays exact.
            std::snprintf(icuID, sizeof icuID, "GMT%c%02ld:%02ld:%02ld", sign, hours, minutes, rest);
        }
    }
    return createWithICUName(
        icu::UnicodeString(icuID, -1, icu::UnicodeString::kInvariant),
        _CFScopedRef<CFStringRef>(CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII)));
}

CFDictionaryRef CFTimeZoneCopyAbbreviationDictionary(void) {
    constexpr size_t count = sizeof kAbbreviations / sizeof kAbbreviations[0];
    // Owns the new strings until the dictionary has retained them, and releases them on each way
    // out.
    std::vector<_CFScopedRef<CFStringRef>> holders;
    std::vector<const void*> keys, values;
    try {
        // Room for two strings per entry is reserved up front, so emplace_back cannot throw for
        // lack of memory after a string was created, which would leak it.
        holders.reserve(2 * count);
        keys.reserve(count);
        values.reserve(count);
        for (const auto& entry : kAbbreviations) {
            holders.emplace_back(CFStringCreateWithCString(nullptr, entry[0], kCFStringEncodingASCII));
            keys.push_back(holders.back().get());
            holders.emplace_back(CFStringCreateWithCString(nullptr, entry[1], kCFStringEncodingASCII));
            values.push_back(holders.back().get());
            if (keys.back() == nullptr || values.back() == nullptr) return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
    return CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<CFIndex>(count),
                              &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// The name is borrowed from tz; a caller that needs it for longer must retain it.
CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz) {
    const __CFTimeZone* zone = zoneOf(tz);
    return zone == nullptr ? nullptr : zone->name;
}

CFStringRef _CFTimeZoneGetICUZoneID(CFTimeZoneRef tz) {
    const __CFTimeZone* zone = zoneOf(tz);
    return zone == nullptr ? nullptr : zone->icuID;
}

CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at) {
    const __CFTimeZone* zone = zoneOf(tz);
    if (zone == nullptr) return 0.0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    // The false says that the time is UTC, not local. ICU returns the standard offset and the
    // daylight saving part separately, in milliseconds: New York in summer gives -18000000 and
    // 3600000, together -14400 seconds.
    zone->zone->getOffset(_CFAbsoluteTimeToUDate(at), false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000.0 : 0.0;
}

Boolean CFTimeZoneIsDaylightSavingTime(CFTimeZoneRef tz, CFAbsoluteTime at) {
    const __CFTimeZone* zone = zoneOf(tz);
    if (zone == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone->zone->getOffset(_CFAbsoluteTimeToUDate(at), false, raw, dst, status);
    // Daylight saving is in force when ICU reports a part on top of the standard offset; an ICU
    // error counts as no.
    return U_SUCCESS(status) && dst != 0;
}

CFStringRef CFTimeZoneCopyAbbreviation(CFTimeZoneRef tz, CFAbsoluteTime at) {
    const __CFTimeZone* zone = zoneOf(tz);
    if (zone == nullptr) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // The pattern "z" asks for the short zone name. The US locale is fixed so that the answer does
    // not follow the user's language; zones without a short name there come out in the form GMT+1.
    icu::SimpleDateFormat format(UNICODE_STRING_SIMPLE("z"), icu::Locale::getUS(), status);
    if (U_FAILURE(status)) return nullptr;
    // The formatter makes its own copy, so the zone stays with tz.
    format.setTimeZone(*zone->zone);
    icu::UnicodeString text;
    format.format(_CFAbsoluteTimeToUDate(at), text);
    return text.isBogus() || text.isEmpty() ? nullptr : stringOf(text);
}

CFTimeZoneRef CFTimeZoneCopySystem(void) {
    std::lock_guard<std::mutex> lock(gZonesMutex);
    // Detection runs under the lock, so concurrent first callers share one zone. The mutex is not
    // recursive: createSystemZone must not call anything that locks it again.
    if (gSystemZone == nullptr) gSystemZone = createSystemZone();
    // Retained before the lock is dropped, otherwise a reset on another thread could release the
    // zone first.
    return static_cast<CFTimeZoneRef>(CFRetain(gSystemZone));
}

void CFTimeZoneResetSystem(void) {
    CFTimeZoneRef old;
    {
        std::lock_guard<std::mutex> lock(gZonesMutex);
        // Only the shared reference is given up, and that after unlocking. Earlier copies stay
        // valid, and the next CFTimeZoneCopySystem detects the host zone afresh.
        old = gSystemZone;
        gSystemZone = nullptr;
    }
    CFRelease(old);
}

CFTimeZoneRef CFTimeZoneCopyDefault(void) {
    {
        std::lock_guard<std::mutex> lock(gZonesMutex);
        if (gDefaultZone != nullptr) return static_cast<CFTimeZoneRef>(CFRetain(gDefaultZone));
    }
    // Called after the block above has unlocked, because CFTimeZoneCopySystem takes the same mutex
    // and would deadlock.
    return CFTimeZoneCopySystem();
}

void CFTimeZoneSetDefault(CFTimeZoneRef tz) {
    // An object that is no time zone is ignored. NULL is accepted and makes the default follow the
    // system zone again.
    if (tz != nullptr && zoneOf(tz) == nullptr) return;
    // The new zone is retained before the old one is released, so setting the current default
    // again cannot destroy it.
    CFRetain(tz);
    CFTimeZoneRef old;
    {
        std::lock_guard<std::mutex> lock(gZonesMutex);
        old = gDefaultZone;
        gDefaultZone = tz;
    }
    CFRelease(old);
}
