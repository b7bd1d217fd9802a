// Platform facts: the user's country number and language name, computed again while the country is
// unknown. A lock guards the cache; every language name ever handed out stays alive, since callers
// hold it without a reference.
#include <QenSubmission/DIS.h>

#include <QenBase/ZCFObject.h>

#include <cstring>
#include <mutex>

namespace QenSubSDK::DIS {
namespace {

struct CountryNumber {
    char code[3];
    int number;
};

const CountryNumber kCountries[] = {
    {"al", 355}, {"dz", 213}, {"ar", 54},  {"am", 374}, {"au", 61},  {"at", 43},  {"az", 994}, {"bh", 973},
    {"by", 375}, {"be", 32},  {"bz", 501}, {"bo", 591}, {"br", 55},  {"bn", 673}, {"bg", 359}, {"ca", 2},
    {"cl", 56},  {"cn", 86},  {"co", 57},  {"cr", 506}, {"hr", 385}, {"cz", 420}, {"dk", 45},  {"do", 1},
    {"ec", 593}, {"eg", 20},  {"sv", 503}, {"ee", 372}, {"fo", 298}, {"fi", 358}, {"fr", 33},  {"ge", 995},
    {"de", 49},  {"gr", 30},  {"gt", 502}, {"hn", 504}, {"hk", 852}, {"hu", 36},  {"is", 354}, {"in", 91},
    {"id", 62},  {"ir", 981}, {"iq", 964}, {"ie", 353}, {"il", 972}, {"it", 39},  {"jm", 1},   {"jp", 81},
    {"jo", 962}, {"kz", 7},   {"ke", 254}, {"kr", 82},  {"kw", 965}, {"kg", 996}, {"lv", 371}, {"lb", 961},
    {"ly", 218}, {"li", 41},  {"lt", 370}, {"lu", 352}, {"mo", 853}, {"mk", 389}, {"my", 60},  {"mv", 960},
    {"mx", 52},  {"mc", 33},  {"mn", 976}, {"ma", 212}, {"nl", 31},  {"nz", 64},  {"ni", 505}, {"no", 47},
    {"om", 968}, {"pk", 92},  {"pa", 507}, {"py", 595}, {"pe", 51},  {"ph", 63},  {"pl", 48},  {"pt", 351},
    {"pr", 1},   {"qa", 974}, {"ro", 40},  {"ru", 7},   {"sa", 966}, {"sg", 65},  {"sk", 421}, {"si", 386},
    {"za", 27},  {"es", 34},  {"se", 46},  {"ch", 41},  {"sy", 963}, {"tw", 886}, {"th", 66},  {"tt", 1},
    {"tn", 216}, {"tr", 90},  {"ua", 380}, {"ae", 971}, {"gb", 44},  {"us", 1},   {"uy", 598}, {"uz", 7},
    {"ve", 58},  {"vn", 84},  {"ye", 967}, {"zw", 263},
};
static_assert(sizeof kCountries / sizeof kCountries[0] == 108, "the country table has 108 entries");

std::mutex gMutex;
int gCountry = -1;
CFStringRef gLanguageName = nullptr;
// Every language name handed out, one object per distinct name; never released.
CFMutableSetRef gHandedOut = nullptr;

// The one object kept for a name equal to name (name itself the first time).
CFStringRef keptName(CFStringRef name) {
    if (name == nullptr) return nullptr;
    if (gHandedOut == nullptr) {
        gHandedOut = CFSetCreateMutable(kCFAllocatorDefault, 0, &kCFTypeSetCallBacks);
        if (gHandedOut == nullptr) return nullptr;
    }
    const void* kept = nullptr;
    if (CFSetGetValueIfPresent(gHandedOut, name, &kept)) return static_cast<CFStringRef>(kept);
    CFSetAddValue(gHandedOut, name);
    return name;
}

bool isASCII(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    return CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingASCII, 0, false, nullptr, 0,
                            nullptr) == length;
}

// The headers and body lines that carry the name take ASCII only, so a name such as "Norwegian Bokmål"
// is transliterated ("Norwegian Bokmal"); one that stays non-ASCII gives no name (create rule).
CFStringRef copyASCIIName(CFStringRef name) {
    if (name == nullptr || isASCII(name))
        return name != nullptr ? static_cast<CFStringRef>(CFRetain(name)) : nullptr;
    ZCFObject<CFMutableStringRef> latin(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, name), true);
    if (!CFStringTransform(latin, nullptr, CFSTR("Any-Latin; Latin-ASCII"), false) || !isASCII(latin))
        return nullptr;
    return latin.release();
}

int countryNumber(CFStringRef countryCode, CFLocaleRef english) {
    if (countryCode == nullptr) return 1;
    ZCFObject<CFMutableStringRef> lower(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, countryCode), true);
    CFStringLowercase(lower, english);
    char code[16];
    if (!CFStringGetCString(lower, code, sizeof code, kCFStringEncodingASCII)) return -1;
    for (const CountryNumber& entry : kCountries)
        if (std::strcmp(entry.code, code) == 0) return entry.number;
    return -1;
}

} // namespace

CFStringRef Base::getPlatformCountryCode(int& country) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gCountry == -1) {
        ZCFObject<CFLocaleRef> current(CFLocaleCopyCurrent(), true);
        ZCFObject<CFLocaleRef> english(CFLocaleCreate(kCFAllocatorDefault, CFSTR("en_US")), true);
        CFStringRef countryCode = static_cast<CFStringRef>(CFLocaleGetValue(current, kCFLocaleCountryCode));
        CFStringRef languageCode = static_cast<CFStringRef>(CFLocaleGetValue(current, kCFLocaleLanguageCode));
        ZCFObject<CFStringRef> name(
            languageCode != nullptr
                ? CFLocaleCopyDisplayNameForPropertyValue(english, kCFLocaleLanguageCode, languageCode)
                : static_cast<CFStringRef>(CFRetain(CFSTR("English"))));
        ZCFObject<CFStringRef> asciiName(copyASCIIName(name));
        gLanguageName = keptName(asciiName);
        gCountry = countryNumber(countryCode, english);
    }
    country = gCountry;
    return gLanguageName;
}

} // namespace QenSubSDK::DIS
