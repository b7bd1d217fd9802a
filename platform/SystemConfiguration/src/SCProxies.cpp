// The proxy settings from http_proxy, https_proxy and no_proxy (see SystemConfiguration.h for the
// order and the forms accepted). Proxy values may hold credentials: nothing here logs them.
//
// The answer is kept with the variables it was made from: a call that finds them unchanged (one pass
// over the environment) gives the same immutable dictionary again instead of building a new one.
#include <SystemConfiguration/SystemConfiguration.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unistd.h>

const CFStringRef kSCPropNetProxiesHTTPEnable = CFSTR("HTTPEnable");
const CFStringRef kSCPropNetProxiesHTTPProxy = CFSTR("HTTPProxy");
const CFStringRef kSCPropNetProxiesHTTPPort = CFSTR("HTTPPort");
const CFStringRef kSCPropNetProxiesHTTPSEnable = CFSTR("HTTPSEnable");
const CFStringRef kSCPropNetProxiesHTTPSProxy = CFSTR("HTTPSProxy");
const CFStringRef kSCPropNetProxiesHTTPSPort = CFSTR("HTTPSPort");
const CFStringRef kSCPropNetProxiesExceptionsList = CFSTR("ExceptionsList");
const CFStringRef _kSCPropNetProxiesHTTPUser = CFSTR("HTTPUser");
const CFStringRef _kSCPropNetProxiesHTTPPassword = CFSTR("HTTPPassword");
const CFStringRef _kSCPropNetProxiesHTTPSUser = CFSTR("HTTPSUser");
const CFStringRef _kSCPropNetProxiesHTTPSPassword = CFSTR("HTTPSPassword");

namespace {

struct Releaser {
    void operator()(CFTypeRef cf) const noexcept { CFRelease(cf); }
};
template <class Ref> using Held = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

constexpr SInt32 kDefaultProxyPort = 1080; // curl's assumption for a proxy without port

struct ProxyKeys {
    CFStringRef enable, host, port, user, password;
};
const ProxyKeys kHTTPKeys = {kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy,
                             kSCPropNetProxiesHTTPPort, _kSCPropNetProxiesHTTPUser,
                             _kSCPropNetProxiesHTTPPassword};
const ProxyKeys kHTTPSKeys = {kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy,
                              kSCPropNetProxiesHTTPSPort, _kSCPropNetProxiesHTTPSUser,
                              _kSCPropNetProxiesHTTPSPassword};

// The variables the settings are read from, in the order of Variables' members.
enum Variable {
    kHTTPLower,
    kHTTPUpper,
    kHTTPSLower,
    kHTTPSUpper,
    kNoLower,
    kNoUpper,
    kRequestMethod,
    kCount
};
const char* const kVariableNames[kCount] = {"http_proxy", "HTTP_PROXY", "https_proxy",   "HTTPS_PROXY",
                                            "no_proxy",   "NO_PROXY",   "REQUEST_METHOD"};

// The values of the variables as getenv would give them (NULL: not set), found in one pass.
struct Variables {
    const char* values[kCount] = {};

    static Variables current() {
        static const size_t kLengths[kCount] = {
            std::strlen(kVariableNames[0]), std::strlen(kVariableNames[1]), std::strlen(kVariableNames[2]),
            std::strlen(kVariableNames[3]), std::strlen(kVariableNames[4]), std::strlen(kVariableNames[5]),
            std::strlen(kVariableNames[6])};
        Variables found;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const char* text = *entry;
            // Only the names that begin with this letter are compared.
            int first = kCount, last = kCount;
            switch (text[0]) {
            case 'h':
                first = kHTTPLower, last = kHTTPSLower;
                break;
            case 'H':
                first = kHTTPUpper, last = kHTTPSUpper;
                break;
            case 'n':
                first = last = kNoLower;
                break;
            case 'N':
                first = last = kNoUpper;
                break;
            case 'R':
                first = last = kRequestMethod;
                break;
            default:
                continue;
            }
            for (int i = first; i <= last; i += (last == first ? 1 : 2)) {
                const size_t length = kLengths[i];
                if (found.values[i] == nullptr && std::strncmp(text, kVariableNames[i], length) == 0 &&
                    text[length] == '=')
                    found.values[i] = text + length + 1;
            }
        }
        return found;
    }
    // The value of the first of two variables that is set; NULL when neither is.
    const char* firstSet(Variable lowerCase, Variable upperCase) const {
        return values[lowerCase] != nullptr ? values[lowerCase] : values[upperCase];
    }
};

// The last answer and copies of the variables it was made from.
struct KeptAnswer {
    std::mutex lock;
    bool set[kCount] = {};
    std::string values[kCount];
    Held<CFDictionaryRef> settings;

    bool matches(const Variables& now) const {
        if (!settings) return false;
        for (int i = 0; i < kCount; ++i) {
            if (set[i] != (now.values[i] != nullptr)) return false;
            if (set[i] && values[i] != now.values[i]) return false;
        }
        return true;
    }
    void keep(const Variables& now, CFDictionaryRef answer) {
        try {
            for (int i = 0; i < kCount; ++i) {
                set[i] = now.values[i] != nullptr;
                values[i] = set[i] ? now.values[i] : "";
            }
        } catch (...) {
            settings.reset();
            return;
        }
        settings.reset(static_cast<CFDictionaryRef>(CFRetain(answer)));
    }
};

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

Held<CFStringRef> stringOf(const std::string& text) {
    return Held<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                     static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                     false));
}

bool setNumber(CFMutableDictionaryRef settings, CFStringRef key, SInt32 value) {
    Held<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
    if (!number) return false;
    CFDictionarySetValue(settings, key, number.get());
    return true;
}

// The proxy URL of a variable, with "http://" supplied when no scheme is written; NULL when it does
// not parse or names another scheme.
Held<CFURLRef> proxyURL(const char* value) {
    std::string text = trimmed(value);
    if (text.empty()) return nullptr;
    size_t separator = text.find("://");
    if (separator == std::string::npos) {
        text = "http://" + text;
    } else {
        Held<CFStringRef> scheme = stringOf(text.substr(0, separator));
        if (!scheme ||
            CFStringCompare(scheme.get(), CFSTR("http"), kCFCompareCaseInsensitive) != kCFCompareEqualTo)
            return nullptr;
    }
    Held<CFStringRef> string = stringOf(text);
    return Held<CFURLRef>(string ? CFURLCreateWithString(nullptr, string.get(), nullptr) : nullptr);
}

// Writes one proxy's entries; false only when memory runs out.
bool addProxy(CFMutableDictionaryRef settings, const ProxyKeys& keys, const char* value) {
    Held<CFURLRef> url = value != nullptr ? proxyURL(value) : nullptr;
    Held<CFStringRef> host(url ? CFURLCopyHostName(url.get()) : nullptr);
    if (!host) return setNumber(settings, keys.enable, 0);
    SInt32 port = CFURLGetPortNumber(url.get());
    if (port <= 0) port = kDefaultProxyPort;
    Held<CFStringRef> user(CFURLCopyUserName(url.get()));
    Held<CFStringRef> password(CFURLCopyPassword(url.get()));
    CFDictionarySetValue(settings, keys.host, host.get());
    if (user) CFDictionarySetValue(settings, keys.user, user.get());
    if (password) CFDictionarySetValue(settings, keys.password, password.get());
    return setNumber(settings, keys.port, port) && setNumber(settings, keys.enable, 1);
}

// The comma-separated entries of no_proxy, trimmed, empty ones dropped.
bool addExceptions(CFMutableDictionaryRef settings, const char* value) {
    if (value == nullptr) return true;
    Held<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    if (!list) return false;
    std::string text = value;
    for (size_t begin = 0; begin <= text.size();) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        std::string entry = trimmed(text.substr(begin, end - begin));
        if (!entry.empty()) {
            Held<CFStringRef> string = stringOf(entry);
            if (string) CFArrayAppendValue(list.get(), string.get());
        }
        begin = end + 1;
    }
    if (CFArrayGetCount(list.get()) > 0)
        CFDictionarySetValue(settings, kSCPropNetProxiesExceptionsList, list.get());
    return true;
}

} // namespace

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef) {
    static KeptAnswer kept;
    const Variables now = Variables::current();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (kept.matches(now)) return static_cast<CFDictionaryRef>(CFRetain(kept.settings.get()));

    Held<CFMutableDictionaryRef> settings(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!settings) return nullptr;
    // A CGI program's environment can carry HTTP_PROXY from a client's "Proxy:" header.
    const char* http =
        now.values[kRequestMethod] == nullptr ? now.firstSet(kHTTPLower, kHTTPUpper) : now.values[kHTTPLower];
    if (!addProxy(settings.get(), kHTTPKeys, http) ||
        !addProxy(settings.get(), kHTTPSKeys, now.firstSet(kHTTPSLower, kHTTPSUpper)) ||
        !addExceptions(settings.get(), now.firstSet(kNoLower, kNoUpper))) {
        return nullptr;
    }
    // Immutable, as it is handed to every caller until the variables change.
    Held<CFDictionaryRef> answer(CFDictionaryCreateCopy(nullptr, settings.get()));
    if (!answer) return nullptr;
    kept.keep(now, answer.get());
    return answer.release();
}
