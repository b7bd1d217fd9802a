// CFDateFormatter: an icu::SimpleDateFormat with its pattern, time zone and leniency, behind a lock.
//
// ICU's formatters change their calendar while formatting or parsing, so one formatter object must
// not be used by two threads at once; every use of it here holds the formatter's mutex.
#include "CFLocaleInternal.h"
#include "CFScopedRef.h"
#include "CFTimeZoneInternal.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

// Turns absolute times into text and back through one ICU formatter per object.
// CFDateFormatterCreate derives a pattern from the locale and two styles and builds the ICU object
// from it. CFDateFormatterSetFormat builds a new ICU object for a new pattern, while
// CFDateFormatterSetProperty alters the zone or leniency of the present one. The ICU object and
// the pattern, zone and leniency stored beside it describe the same state, so they change together
// under the mutex. createString and parse do the conversions, and the public functions around them
// turn exceptions into null or false.
struct __CFDateFormatter : __CFRuntimeBase {
    const CFLocaleRef locale; // owned
    const CFDateFormatterStyle dateStyle;
    const CFDateFormatterStyle timeStyle;
    std::mutex mutex; // guards the members below
    // Not null once the object exists: creation refuses a null format and CFDateFormatterSetFormat
    // returns before storing one. The users dereference it unchecked for that reason.
    std::unique_ptr<icu::SimpleDateFormat> format;
    CFStringRef pattern;    // owned
    CFTimeZoneRef timeZone; // owned
    // Repeats what ICU was told, so that CFDateFormatterSetFormat can carry it into a new ICU
    // object.
    bool lenient = false;

    // Takes over the references to loc, p and tz without retaining them; the destructor releases
    // them.
    __CFDateFormatter(const __CFRuntimeClass* cls, CFLocaleRef loc, CFDateFormatterStyle ds,
                      CFDateFormatterStyle ts, CFStringRef p, CFTimeZoneRef tz,
                      std::unique_ptr<icu::SimpleDateFormat> f)
        : __CFRuntimeBase(cls, _kCFRuntimeFlagMutable), locale(loc), dateStyle(ds), timeStyle(ts),
          format(std::move(f)), pattern(p), timeZone(tz) {}
    ~__CFDateFormatter() {
        CFRelease(locale);
        CFRelease(pattern);
        CFRelease(timeZone);
    }
};

const CFStringRef kCFDateFormatterTimeZone = CFSTR("kCFDateFormatterTimeZoneKey");
const CFStringRef kCFDateFormatterIsLenient = CFSTR("kCFDateFormatterIsLenientKey");

namespace {

// Not const, because the type ID is only assigned at registration. The class supplies no equality,
// hash or description function of its own.
__CFRuntimeClass gDateFormatterClass = {_kCFRuntimeNotATypeID,
                                        "CFDateFormatter",
                                        _CFRuntimeDestroy<__CFDateFormatter>,
                                        nullptr,
                                        nullptr,
                                        nullptr};

__CFDateFormatter* formatterOf(CFDateFormatterRef formatter) {
    return _CFIsType(formatter, CFDateFormatterGetTypeID()) ? formatter : nullptr;
}

bool isStyle(CFDateFormatterStyle style) {
    return style >= kCFDateFormatterNoStyle && style <= kCFDateFormatterFullStyle;
}

icu::DateFormat::EStyle icuStyle(CFDateFormatterStyle style) {
    switch (style) {
    case kCFDateFormatterShortStyle:
        return icu::DateFormat::kShort;
    case kCFDateFormatterMediumStyle:
        return icu::DateFormat::kMedium;
    case kCFDateFormatterLongStyle:
        return icu::DateFormat::kLong;
    case kCFDateFormatterFullStyle:
        return icu::DateFormat::kFull;
    // isStyle has already turned away values outside the enumeration, so what arrives here is
    // kCFDateFormatterNoStyle.
    default:
        return icu::DateFormat::kNone;
    }
}

// The pattern the styles give in the locale; empty when both are kCFDateFormatterNoStyle. Bogus when
// ICU fails.
icu::UnicodeString stylePattern(const icu::Locale& locale, CFDateFormatterStyle dateStyle,
                                CFDateFormatterStyle timeStyle) {
    icu::UnicodeString pattern;
    // An empty pattern is a valid result, unlike a bogus one: makeFormat accepts it, and the
    // caller can set a real pattern later with CFDateFormatterSetFormat.
    if (dateStyle == kCFDateFormatterNoStyle && timeStyle == kCFDateFormatterNoStyle) return pattern;
    std::unique_ptr<icu::DateFormat> styled(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), locale));
    // Only a SimpleDateFormat can give its pattern. The cast of a null pointer is null, so this
    // one test covers both a failed creation and a formatter of another class.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(styled.get());
    if (simple == nullptr) {
        pattern.setToBogus();
        return pattern;
    }
    simple->toPattern(pattern);
    return pattern;
}

// A formatter for pattern in locale with the time zone and leniency given; NULL for a malformed
// pattern or when ICU fails.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const icu::UnicodeString& pattern,
                                                  const icu::Locale& locale, CFTimeZoneRef timeZone,
                                                  bool lenient) {
    // Passes on the failure that stylePattern signals through a bogus string.
    if (pattern.isBogus()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    // A new ICU formatter starts with the default zone and its own leniency, so both must be set
    // each time one is built, or a change of pattern would lose them.
    format->setTimeZone(_CFTimeZoneGetICUTimeZone(timeZone));
    format->setLenient(lenient);
    return format;
}

CFStringRef createString(__CFDateFormatter* formatter, CFAbsoluteTime at) {
    icu::UnicodeString text;
    {
        // The lock covers only the ICU call. The text is local, so the string object can be made
        // after the lock is gone.
        std::lock_guard<std::mutex> lock(formatter->mutex);
        formatter->format->format(_CFAbsoluteTimeToUDate(at), text);
    }
    return _CFStringCreateWithUnicode(text);
}

// Parses the range of string (the whole string when rangep is NULL); see the header for the rules.
bool parse(__CFDateFormatter* formatter, CFStringRef string, CFRange* rangep, CFAbsoluteTime* atp) {
    if (!_CFIsType(string, CFStringGetTypeID())) return false;
    CFIndex length = CFStringGetLength(string);
    CFRange range = rangep != nullptr ? *rangep : CFRangeMake(0, length);
    // The length is compared with what is left after location, since adding the two could
    // overflow. In a string of 10, location 4 leaves 6, so a length of 7 is refused.
    if (range.location < 0 || range.length < 0 || range.location > length ||
        range.length > length - range.location)
        return false;
    // ICU strings count in int32_t; a longer range would be cut short by the casts below.
    if (range.length > INT32_MAX) return false;
    icu::UnicodeString text;
    UChar* buffer = text.getBuffer(static_cast<int32_t>(range.length));
    if (buffer == nullptr) return false;
    CFStringGetCharacters(string, range, reinterpret_cast<UniChar*>(buffer));
    // Ends the direct writing begun by getBuffer and sets the length; the string must not be used
    // in between.
    text.releaseBuffer(static_cast<int32_t>(range.length));
    icu::ParsePosition position(0);
    UDate date;
    {
        std::lock_guard<std::mutex> lock(formatter->mutex);
        date = formatter->format->parse(text, position);
    }
    // ICU reports failure through the position, not through the date. An empty range also fails
    // here, because the index stays 0.
    if (position.getErrorIndex() >= 0 || position.getIndex() <= 0) return false;
    // Without a range the whole string must be used up: with the pattern "yyyy", "2001x" stops at
    // 4 of 5 and is refused. With a range the same text succeeds and the range's length becomes 4.
    if (rangep == nullptr && position.getIndex() != text.length()) return false;
    if (rangep != nullptr) rangep->length = position.getIndex();
    // ICU counts milliseconds from 1970: 978307200000 becomes 978307200 seconds and then 0.0. A
    // null atp merely checks that the text parses.
    if (atp != nullptr) *atp = date / 1000.0 - kCFAbsoluteTimeIntervalSince1970;
    return true;
}

} // namespace

CFTypeID CFDateFormatterGetTypeID(void) {
    // The language runs this initializer once, even when several threads arrive together, so the
    // class is registered a single time.
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gDateFormatterClass);
    return typeID;
}

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle) {
    if (!isStyle(dateStyle) || !isStyle(timeStyle)) return nullptr;
    if (locale != nullptr && !_CFIsType(locale, CFLocaleGetTypeID())) return nullptr;
    try {
        // A null locale means the system locale, not the user's current one. It is retained as
        // well, so that the scoped reference can release either kind alike.
        _CFScopedRef<CFLocaleRef> heldLocale(
            static_cast<CFLocaleRef>(CFRetain(locale != nullptr ? locale : CFLocaleGetSystem())));
        // The default zone is taken at creation; a later change of the default does not reach this
        // formatter.
        _CFScopedRef<CFTimeZoneRef> timeZone(CFTimeZoneCopyDefault());
        const icu::Locale& icuLocale = _CFLocaleGetICULocale(heldLocale.get());
        icu::UnicodeString pattern = stylePattern(icuLocale, dateStyle, timeStyle);
        std::unique_ptr<icu::SimpleDateFormat> format = makeFormat(pattern, icuLocale, timeZone.get(), false);
        _CFScopedRef<CFStringRef> heldPattern(_CFStringCreateWithUnicode(pattern));
        if (!heldLocale || !timeZone || format == nullptr || !heldPattern) return nullptr;
        CFDateFormatterGetTypeID(); // registers the class before the first object exists
        __CFDateFormatter* formatter =
            _CFRuntimeCreate<__CFDateFormatter>(&gDateFormatterClass, heldLocale.get(), dateStyle, timeStyle,
                                                heldPattern.get(), timeZone.get(), std::move(format));
        if (formatter == nullptr) return nullptr;
        // The object owns the three references from here on. Up to this point each early return or
        // exception leaves them to the scoped holders, which release them.
        heldLocale.release();
        heldPattern.release();
        timeZone.release();
        return formatter;
    } catch (...) {
        return nullptr;
    }
}

// The locale is returned without a retain and lives as long as the formatter does.
CFLocaleRef CFDateFormatterGetLocale(CFDateFormatterRef formatter) {
    __CFDateFormatter* object = formatterOf(formatter);
    return object != nullptr ? object->locale : nullptr;
}

CFDateFormatterStyle CFDateFormatterGetDateStyle(CFDateFormatterRef formatter) {
    __CFDateFormatter* object = formatterOf(formatter);
    return object != nullptr ? object->dateStyle : kCFDateFormatterNoStyle;
}

CFDateFormatterStyle CFDateFormatterGetTimeStyle(CFDateFormatterRef formatter) {
    __CFDateFormatter* object = formatterOf(formatter);
    return object != nullptr ? object->timeStyle : kCFDateFormatterNoStyle;
}

CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter) {
    __CFDateFormatter* object = formatterOf(formatter);
    if (object == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(object->mutex);
    // Not retained: the next CFDateFormatterSetFormat releases this string, so a caller that needs
    // it longer must retain it before then.
    return object->pattern;
}

void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef formatString) {
    __CFDateFormatter* object = formatterOf(formatter);
    if (object == nullptr || !_CFIsType(formatString, CFStringGetTypeID())) return;
    try {
        // A private copy keeps the stored pattern in step with the ICU object even if the caller
        // later changes a mutable string.
        _CFScopedRef<CFStringRef> pattern(CFStringCreateCopy(nullptr, formatString));
        if (!pattern) return;
        // Taken before the new format is built, since building it reads the time zone and leniency
        // that another thread might be setting.
        std::lock_guard<std::mutex> lock(object->mutex);
        std::unique_ptr<icu::SimpleDateFormat> format =
            makeFormat(_CFStringToUnicode(pattern.get()), _CFLocaleGetICULocale(object->locale),
                       object->timeZone, object->lenient);
        // A malformed pattern leaves the old format and the old pattern both in place.
        if (format == nullptr) return;
        object->format = std::move(format);
        CFRelease(object->pattern);
        object->pattern = pattern.release();
    } catch (...) {
        // The formatter keeps its previous pattern.
    }
}

// An unknown key, or a value whose type does not suit its key, is ignored without a report.
void CFDateFormatterSetProperty(CFDateFormatterRef formatter, CFStringRef key, CFTypeRef value) {
    __CFDateFormatter* object = formatterOf(formatter);
    if (object == nullptr || key == nullptr || value == nullptr) return;
    if (CFEqual(key, kCFDateFormatterTimeZone) && _CFIsType(value, CFTimeZoneGetTypeID())) {
        // Retained before the old zone is released, so setting the zone already in use cannot drop
        // its last reference.
        auto timeZone = static_cast<CFTimeZoneRef>(CFRetain(value));
        CFTimeZoneRef old;
        {
            std::lock_guard<std::mutex> lock(object->mutex);
            object->format->setTimeZone(_CFTimeZoneGetICUTimeZone(timeZone));
            old = object->timeZone;
            object->timeZone = timeZone;
        }
        // Done after the lock is gone, so that no destruction of a zone runs while other users of
        // the formatter wait.
        CFRelease(old);
    } else if (CFEqual(key, kCFDateFormatterIsLenient) && _CFIsType(value, CFBooleanGetTypeID())) {
        bool lenient = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        std::lock_guard<std::mutex> lock(object->mutex);
        object->format->setLenient(lenient);
        object->lenient = lenient;
    }
}

CFTypeRef CFDateFormatterCopyProperty(CFDateFormatterRef formatter, CFStringRef key) {
    __CFDateFormatter* object = formatterOf(formatter);
    if (object == nullptr || key == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(object->mutex);
    // Retained while the lock is held; otherwise CFDateFormatterSetProperty on another thread
    // could release the zone first.
    if (CFEqual(key, kCFDateFormatterTimeZone)) return CFRetain(object->timeZone);
    if (CFEqual(key, kCFDateFormatterIsLenient)) return object->lenient ? kCFBooleanTrue : kCFBooleanFalse;
    return nullptr;
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                                CFDateRef date) {
    // CFDateGetAbsoluteTime answers 0.0 for an object that is not a date, which would be formatted
    // as the start of 2001; the type test prevents that.
    if (!_CFIsType(date, CFDateGetTypeID())) return nullptr;
    return CFDateFormatterCreateStringWithAbsoluteTime(allocator, formatter, CFDateGetAbsoluteTime(date));
}

CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at) {
    __CFDateFormatter* object = formatterOf(formatter);
    if (object == nullptr) return nullptr;
    try {
        return createString(object, at);
    } catch (...) {
        return nullptr;
    }
}

CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                              CFStringRef string, CFRange* rangep) {
    CFAbsoluteTime at = 0.0;
    // The time goes through a local variable, and no date is created unless the parse succeeds.
    if (!CFDateFormatterGetAbsoluteTimeFromString(formatter, string, rangep, &at)) return nullptr;
    return CFDateCreate(allocator, at);
}

Boolean CFDateFormatterGetAbsoluteTimeFromString(CFDateFormatterRef formatter, CFStringRef string,
                                                 CFRange* rangep, CFAbsoluteTime* atp) {
    __CFDateFormatter* object = formatterOf(formatter);
    if (object == nullptr) return false;
    try {
        // parse writes to rangep and atp only after its last check, so a false result leaves both
        // as the caller set them.
        return parse(object, string, rangep, atp);
    } catch (...) {
        return false;
    }
}
