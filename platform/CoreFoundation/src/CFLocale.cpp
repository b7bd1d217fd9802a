// CFLocale: a canonical identifier plus the ICU locale it names; the current and system locales.
#include "CFLocaleInternal.h"
#include "CFScopedRef.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unicode/locdspnm.h>
#include <unicode/uloc.h>

struct __CFLocale : __CFRuntimeBase {
    CFStringRef identifier; // owned
    CFStringRef language;   // owned; NULL when the identifier has none
    CFStringRef country;    // owned; NULL when the identifier has none
    icu::Locale locale;

    // Takes over the caller's references to the three strings without retaining them; the
    // destructor gives them back.
    __CFLocale(const __CFRuntimeClass* cls, uint32_t flags, CFStringRef i, CFStringRef l, CFStringRef c,
               const icu::Locale& loc)
        : __CFRuntimeBase(cls, flags), identifier(i), language(l), country(c), locale(loc) {}
    ~__CFLocale() {
        CFRelease(identifier);
        CFRelease(language);
        CFRelease(country);
    }
};

const CFStringRef kCFLocaleIdentifier = CFSTR("kCFLocaleIdentifierKey");
const CFStringRef kCFLocaleLanguageCode = CFSTR("kCFLocaleLanguageCodeKey");
const CFStringRef kCFLocaleCountryCode = CFSTR("kCFLocaleCountryCodeKey");

namespace {

constexpr const char* kPOSIXIdentifier = "en_US_POSIX";

// Letting through ASCII alone makes the narrowing to char in canonicalize lossless, and refusing
// the zero character keeps c_str() from cutting the text short.
bool isIdentifierCharacter(UChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '@' || c == '=' || c == ';' || c == '.' || c == '+';
}

bool isLanguageCode(const char* code) {
    size_t length = std::strlen(code);
    // An empty code passes because an identifier may lack a language. Otherwise 2 to 8 ASCII
    // letters are required: "en" passes, "e" and "e1" do not.
    if (length == 0) return true;
    if (length < 2 || length > 8) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!((code[i] >= 'a' && code[i] <= 'z') || (code[i] >= 'A' && code[i] <= 'Z'))) return false;
    }
    return true;
}

// The canonical ICU form of an identifier in underscore or BCP 47 spelling ("en-us", "en_US-POSIX"),
// or false when text is no locale identifier.
bool canonicalize(const icu::UnicodeString& text, std::string& canonical) {
    // The capacity counts the terminating zero, so text of exactly that length is already too
    // long.
    if (text.isBogus() || text.length() >= ULOC_FULLNAME_CAPACITY) return false;
    std::string ascii;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (!isIdentifierCharacter(text[i])) return false;
        ascii.push_back(static_cast<char>(text[i]));
    }
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_canonicalize(ascii.c_str(), buffer, sizeof buffer, &status);
    // The not-terminated warning is no failure to ICU, but it means the result filled the buffer
    // without a closing zero, and the Locale constructor below would read past the end.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length < 0) return false;
    icu::Locale locale(buffer);
    // ICU parses identifiers leniently, so success above does not prove that the text begins with
    // a plausible language; that is checked here.
    if (locale.isBogus() || !isLanguageCode(locale.getLanguage())) return false;
    canonical.assign(buffer, static_cast<size_t>(length));
    return true;
}

// NULL stands both for an empty code and for a failed allocation; createLocale tells the two apart
// by looking at the code again.
CFStringRef createCodeString(const char* code) {
    return *code == '\0' ? nullptr : CFStringCreateWithCString(nullptr, code, kCFStringEncodingASCII);
}

const __CFLocale* localeOf(CFLocaleRef locale) {
    return _CFIsType(locale, CFLocaleGetTypeID()) ? static_cast<const __CFLocale*>(locale) : nullptr;
}

// Compares canonical identifiers, so locales made from "en-us" and "en_US" are equal. localeHash
// hashes the same string, which keeps equal locales on equal hashes.
Boolean localeEqual(CFTypeRef cf1, CFTypeRef cf2) {
    return CFEqual(static_cast<const __CFLocale*>(cf1)->identifier,
                   static_cast<const __CFLocale*>(cf2)->identifier);
}

CFHashCode localeHash(CFTypeRef cf) {
    return CFHash(static_cast<const __CFLocale*>(cf)->identifier);
}

CFStringRef localeCopyDescription(CFTypeRef cf) {
    // Large enough: 10 characters before the pointer, up to 18 for a 64-bit one with 0x, and 17
    // after it make 45 plus the zero. The identifier has no fixed bound here and is appended as a
    // string.
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "<CFLocale %p> {identifier = '", cf);
    return _CFStringCreateWithUTF8(prefix + _CFStringToUTF8(static_cast<const __CFLocale*>(cf)->identifier) +
                                   "'}");
}

__CFRuntimeClass gLocaleClass = {_kCFRuntimeNotATypeID, "CFLocale", _CFRuntimeDestroy<__CFLocale>,
                                 localeEqual,           localeHash, localeCopyDescription};

// A locale of a canonical identifier (immortal when flags say so); NULL when memory runs out.
CFLocaleRef createLocale(const std::string& canonical, uint32_t flags) {
    icu::Locale locale(canonical.c_str());
    _CFScopedRef<CFStringRef> identifier(_CFStringCreateWithUTF8(canonical));
    _CFScopedRef<CFStringRef> language(createCodeString(locale.getLanguage()));
    _CFScopedRef<CFStringRef> country(createCodeString(locale.getCountry()));
    // A missing string is an error only if ICU does have a code for it; a locale without a country
    // is fine.
    if (!identifier || (*locale.getLanguage() != '\0' && !language) ||
        (*locale.getCountry() != '\0' && !country))
        return nullptr;
    CFLocaleGetTypeID(); // registers the class before the first object exists
    __CFLocale* result = _CFRuntimeCreate<__CFLocale>(&gLocaleClass, flags, identifier.get(), language.get(),
                                                      country.get(), locale);
    if (result == nullptr) return nullptr;
    // The new object owns the strings from here on, so the scoped references let go without
    // releasing. On the failing returns above they still release what was created.
    identifier.release();
    language.release();
    country.release();
    return result;
}

// The user's locale identifier from the environment, without codeset and modifier ("de_DE.UTF-8@euro"
// gives "de_DE"); en_US_POSIX for the C locale or when nothing is set.
std::string environmentIdentifier() {
    const char* value = nullptr;
    // The first variable that is set and not empty wins, so LC_ALL overrides LC_MESSAGES, which
    // overrides LANG. If none qualifies, value ends as LANG's result, null or empty, and the code
    // below handles both.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = std::getenv(name);
        if (value != nullptr && *value != '\0') break;
    }
    std::string identifier = value != nullptr ? value : "";
    // Without a dot or at sign the search gives npos and substr keeps the whole text, so "fr_FR"
    // is unchanged.
    identifier = identifier.substr(0, identifier.find_first_of(".@"));
    if (identifier.empty() || identifier == "C" || identifier == "POSIX") return kPOSIXIdentifier;
    return identifier;
}

} // namespace

CFStringRef _CFStringCreateWithUnicode(const icu::UnicodeString& text) {
    if (text.isBogus()) return nullptr;
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.getBuffer()),
                                        text.length());
}

icu::UnicodeString _CFStringToUnicode(CFStringRef string) {
    if (string == nullptr) return icu::UnicodeString();
    CFIndex length = CFStringGetLength(string);
    icu::UnicodeString text;
    // ICU counts length in int32_t; a longer string becomes bogus rather than being cut.
    if (length > INT32_MAX) {
        text.setToBogus();
        return text;
    }
    // Opens the string's own storage for writing, which avoids a second copy. The text is unusable
    // until releaseBuffer closes it and sets its length.
    UChar* buffer = text.getBuffer(static_cast<int32_t>(length));
    if (buffer == nullptr) {
        text.setToBogus();
        return text;
    }
    CFStringGetCharacters(string, CFRangeMake(0, length), reinterpret_cast<UniChar*>(buffer));
    text.releaseBuffer(static_cast<int32_t>(length));
    return text;
}

const icu::Locale& _CFLocaleGetICULocale(CFLocaleRef locale) {
    const __CFLocale* object = localeOf(locale);
    return object != nullptr ? object->locale : icu::Locale::getRoot();
}

CFTypeID CFLocaleGetTypeID(void) {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gLocaleClass);
    return typeID;
}

CFLocaleRef CFLocaleCreate(CFAllocatorRef, CFStringRef localeIdentifier) {
    if (!_CFIsType(localeIdentifier, CFStringGetTypeID())) return nullptr;
    std::string canonical;
    // Building std::string can throw, and no exception may cross this C interface, so failures
    // become NULL.
    try {
        if (!canonicalize(_CFStringToUnicode(localeIdentifier), canonical)) return nullptr;
        return createLocale(canonical, 0);
    } catch (...) {
        return nullptr;
    }
}

// Reads the environment on each call and returns a new object the caller must release, so a later
// change of LANG shows up in the next call. A value that is no locale identifier falls back to
// en_US_POSIX.
CFLocaleRef CFLocaleCopyCurrent(void) {
    try {
        std::string canonical;
        icu::UnicodeString text(environmentIdentifier().c_str(), -1, icu::UnicodeString::kInvariant);
        if (!canonicalize(text, canonical)) canonical = kPOSIXIdentifier;
        return createLocale(canonical, 0);
    } catch (...) {
        return nullptr;
    }
}

CFLocaleRef CFLocaleGetSystem(void) {
    // Created once, at the first call, and immortal, so callers may keep the pointer without
    // retaining it.
    static const CFLocaleRef system = createLocale(std::string(), _kCFRuntimeFlagImmortal);
    return system;
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale) {
    const __CFLocale* object = localeOf(locale);
    return object != nullptr ? object->identifier : nullptr;
}

// The value returned is borrowed from the locale and must be retained to outlive it. NULL means an
// unknown key as well as a locale without that code.
CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key) {
    const __CFLocale* object = localeOf(locale);
    if (object == nullptr || key == nullptr) return nullptr;
    if (CFEqual(key, kCFLocaleIdentifier)) return object->identifier;
    if (CFEqual(key, kCFLocaleLanguageCode)) return object->language;
    if (CFEqual(key, kCFLocaleCountryCode)) return object->country;
    return nullptr;
}

CFStringRef CFLocaleCopyDisplayNameForPropertyValue(CFLocaleRef displayLocale, CFStringRef key,
                                                    CFStringRef value) {
    if (localeOf(displayLocale) == nullptr || key == nullptr || !_CFIsType(value, CFStringGetTypeID()))
        return nullptr;
    try {
        icu::UnicodeString text = _CFStringToUnicode(value);
        if (text.isBogus() || text.isEmpty() || text.length() >= ULOC_FULLNAME_CAPACITY) return nullptr;
        for (int32_t i = 0; i < text.length(); ++i) {
            if (!isIdentifierCharacter(text[i])) return nullptr;
        }
        std::string code;
        text.toUTF8String(code);
        // Makes ICU report a missing name instead of echoing the code back as if it were a name.
        UDisplayContext noSubstitute = UDISPCTX_NO_SUBSTITUTE;
        std::unique_ptr<icu::LocaleDisplayNames> names(
            icu::LocaleDisplayNames::createInstance(_CFLocaleGetICULocale(displayLocale), &noSubstitute, 1));
        if (names == nullptr) return nullptr;
        icu::UnicodeString name;
        // Starting bogus makes an unknown key, or an identifier that canonicalize refuses, end as
        // NULL below, because a bogus string also counts as empty.
        name.setToBogus();
        if (CFEqual(key, kCFLocaleLanguageCode)) {
            names->languageDisplayName(code.c_str(), name);
        } else if (CFEqual(key, kCFLocaleCountryCode)) {
            names->regionDisplayName(code.c_str(), name);
        } else if (CFEqual(key, kCFLocaleIdentifier)) {
            std::string canonical;
            // Only whole identifiers are canonicalized; language and country codes go to ICU as
            // given.
            if (canonicalize(text, canonical)) names->localeDisplayName(canonical.c_str(), name);
        }
        return name.isEmpty() ? nullptr : _CFStringCreateWithUnicode(name);
    } catch (...) {
        return nullptr;
    }
}

// Runs the same check as CFLocaleCreate, so the result is the identifier such a locale would
// carry: "de-AT" gives "de_AT".
CFStringRef CFLocaleCreateCanonicalLocaleIdentifierFromString(CFAllocatorRef, CFStringRef localeIdentifier) {
    if (!_CFIsType(localeIdentifier, CFStringGetTypeID())) return nullptr;
    try {
        std::string canonical;
        if (!canonicalize(_CFStringToUnicode(localeIdentifier), canonical)) return nullptr;
        return _CFStringCreateWithUTF8(canonical);
    } catch (...) {
        return nullptr;
    }
}
