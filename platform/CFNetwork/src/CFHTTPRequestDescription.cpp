/*
 * Turns a request message and a stream's property dictionary into plain values that the transfer
 * code can use. copyRequest runs once when the stream is made, so later changes to the message
 * don't reach the stream. Each value a client then sets passes acceptsProperty before it is
 * stored, and applyProperties reads the stored values at open, relying on that check for its
 * casts. The proxy settings go through a per-thread memo; everything else lives in the
 * RequestDescription itself.
 */
#include "CFHTTPRequestDescription.h"

#include <CFNetwork/CFHTTPStream.h>
#include <CFNetwork/CFSocketStream.h>

#include <climits>
#include <cmath>
#include <cstring>

// This name and the next are answers a client can only read: acceptsProperty refuses them.
const CFStringRef kCFStreamPropertyHTTPResponseHeader = CFSTR("kCFStreamPropertyHTTPResponseHeader");
const CFStringRef kCFStreamPropertyHTTPFinalURL = CFSTR("kCFStreamPropertyHTTPFinalURL");
const CFStringRef kCFStreamPropertyHTTPShouldAutoredirect = CFSTR("kCFStreamPropertyHTTPShouldAutoredirect");
const CFStringRef kCFStreamPropertyHTTPAttemptPersistentConnection =
    CFSTR("kCFStreamPropertyHTTPAttemptPersistentConnection");
const CFStringRef _kCFStreamPropertyReadTimeout = CFSTR("_kCFStreamPropertyReadTimeout");
const CFStringRef kCFStreamPropertyHTTPProxy = CFSTR("kCFStreamPropertyHTTPProxy");
// This key and the next three are looked up inside the proxy dictionary. As stream property names
// of their own they are refused.
const CFStringRef kCFStreamPropertyHTTPProxyHost = CFSTR("HTTPProxy");
const CFStringRef kCFStreamPropertyHTTPProxyPort = CFSTR("HTTPPort");
const CFStringRef kCFStreamPropertyHTTPSProxyHost = CFSTR("HTTPSProxy");
const CFStringRef kCFStreamPropertyHTTPSProxyPort = CFSTR("HTTPSPort");
const CFStringRef kCFStreamPropertySSLSettings = CFSTR("kCFStreamPropertySSLSettings");
// From here on the keys belong inside the SSL settings dictionary, where applyProperties looks
// them up.
const CFStringRef kCFStreamSSLPeerName = CFSTR("kCFStreamSSLPeerName");
const CFStringRef kCFStreamSSLValidatesCertificateChain = CFSTR("kCFStreamSSLValidatesCertificateChain");
const CFStringRef _kCFStreamSSLCAFile = CFSTR("_kCFStreamSSLCAFile");
const CFStringRef _kCFStreamSSLCAPath = CFSTR("_kCFStreamSSLCAPath");

namespace cfnetwork {

namespace {

bool isType(CFTypeRef value, CFTypeID type) {
    return value != nullptr && CFGetTypeID(value) == type;
}

// NULL and values of other types count as false, so a cleared property reads as off.
bool boolValue(CFTypeRef value) {
    if (value == nullptr) return false;
    if (CFGetTypeID(value) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    int number = 0;
    return CFGetTypeID(value) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number) && number != 0;
}

// The dictionary's value for key as a string (false when absent or not a string).
bool stringValue(CFDictionaryRef dictionary, CFStringRef key, std::string* out) {
    CFTypeRef value = dictionary != nullptr ? CFDictionaryGetValue(dictionary, key) : nullptr;
    return value != nullptr && toUTF8(static_cast<CFStringRef>(value), out);
}

// When the key is absent or holds no number, out keeps what the caller put there, which lets
// proxyFor preset its defaults.
bool intValue(CFDictionaryRef dictionary, CFStringRef key, long* out) {
    CFTypeRef value = dictionary != nullptr ? CFDictionaryGetValue(dictionary, key) : nullptr;
    return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, out);
}

// The proxy for this scheme from the proxy dictionary; empty for none.
std::string proxyFor(CFDictionaryRef proxies, bool https, std::string* noProxy) {
    // A missing enable flag leaves 1 in place, so a host without the flag still counts as a proxy;
    // only an explicit 0 turns it off.
    long enabled = 1, port = 0;
    std::string host;
    if (intValue(proxies, https ? CFSTR("HTTPSEnable") : CFSTR("HTTPEnable"), &enabled) && enabled == 0)
        return std::string();
    if (!stringValue(proxies, https ? kCFStreamPropertyHTTPSProxyHost : kCFStreamPropertyHTTPProxyHost,
                     &host) ||
        host.empty())
        return std::string();
    // A missing or out-of-range port, such as 0 or 70000, becomes 80, for the HTTPS proxy too.
    if (!intValue(proxies, https ? kCFStreamPropertyHTTPSProxyPort : kCFStreamPropertyHTTPProxyPort, &port) ||
        port <= 0 || port > 65535)
        port = 80;
    if (host.find(':') != std::string::npos && host[0] != '[') host = "[" + host + "]";
    // proxies can't be NULL here, since the host lookup above would have failed and returned.
    CFTypeRef exceptions = CFDictionaryGetValue(proxies, CFSTR("ExceptionsList"));
    if (isType(exceptions, CFArrayGetTypeID())) {
        CFArrayRef list = static_cast<CFArrayRef>(exceptions);
        for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
            std::string pattern;
            if (!toUTF8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, i)), &pattern)) continue;
            // "*.example.com" becomes "example.com", because curl's no-proxy list matches a domain
            // together with its subdomains and takes no such wildcard.
            if (pattern.compare(0, 2, "*.") == 0) pattern.erase(0, 2);
            // The comma separates entries in the result, so a pattern containing one would split
            // into several hosts.
            if (pattern.empty() || pattern.find(',') != std::string::npos) continue;
            if (!noProxy->empty()) noProxy->push_back(',');
            noProxy->append(pattern);
        }
    }
    return "http://" + host + ":" + std::to_string(port);
}

// The proxy decision of the thread's last stream: streams are handed the same (immutable) settings
// dictionary while the system's settings stay the same, so the decision is made once for them. A
// mutable dictionary may change under the same address: its decision is made every time.
struct ProxyDecision {
    ScopedRef<CFDictionaryRef> proxies;
    bool https = false;
    std::string proxy, noProxy;
};

void decideProxy(CFDictionaryRef proxies, bool https, std::string* proxy, std::string* noProxy) {
    if (_CFIsMutable(proxies)) {
        *proxy = proxyFor(proxies, https, noProxy);
        return;
    }
    thread_local ProxyDecision last;
    if (last.proxies.get() != proxies || last.https != https) {
        // The key is dropped before the work and set again only after it. If proxyFor throws
        // halfway, the next call finds no match and decides afresh instead of using a half-filled
        // entry.
        last.proxies.reset();
        last.noProxy.clear();
        last.proxy = proxyFor(proxies, https, &last.noProxy);
        last.https = https;
        // Retaining the dictionary keeps its address from being reused by another one, which the
        // pointer comparison above depends on.
        last.proxies.reset(static_cast<CFDictionaryRef>(CFRetain(proxies)));
    }
    *proxy = last.proxy;
    *noProxy = last.noProxy;
}

} // namespace

// The message must have a URL; the stream's creator checks that first.
bool RequestDescription::copyRequest(const __CFHTTPMessage& m) {
    try {
        method = utf8(m.method.get());
        version = utf8(m.version.get());
        absoluteURL.reset(CFURLCopyAbsoluteURL(m.url.get()));
        // When no absolute form can be made, the URL is used as it stands, so absoluteURL is set
        // either way.
        if (!absoluteURL) absoluteURL.reset(static_cast<CFURLRef>(CFRetain(m.url.get())));
        url = utf8(CFURLGetString(absoluteURL.get()));
        // The message keeps its fields as the lines sent.
        fieldLines = m.fields.lines();
        // The entries are offsets into fieldLines, not pointers. They fit because the whole text
        // was copied unchanged.
        fields.clear();
        fields.reserve(static_cast<size_t>(m.fields.end() - m.fields.begin()));
        for (const auto& f : m.fields)
            fields.push_back({f.lineStart, f.nameLength});
    } catch (...) {
        return false;
    }
    if (m.body) body.reset(CFDataCreateCopy(nullptr, m.body.get()));
    // A request without a body succeeds; one whose body could not be copied fails.
    return !m.body || body;
}

void RequestDescription::applyProperties(CFDictionaryRef properties, bool persistenceChosen, bool https) {
    followRedirects = boolValue(CFDictionaryGetValue(properties, kCFStreamPropertyHTTPShouldAutoredirect));
    // A client that never touched the property gets a persistent connection. Once it has, the
    // stored value decides, and a cleared property reads as false, so clearing it turns
    // persistence off.
    persistent =
        !persistenceChosen ||
        boolValue(CFDictionaryGetValue(properties, kCFStreamPropertyHTTPAttemptPersistentConnection));
    timeoutSeconds = 60.0;
    if (CFTypeRef value = CFDictionaryGetValue(properties, _kCFStreamPropertyReadTimeout))
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &timeoutSeconds);

    // Both start empty because proxyFor appends to noProxy and no proxy setting may be present at
    // all.
    proxy.clear();
    noProxy.clear();
    if (CFTypeRef proxies = CFDictionaryGetValue(properties, kCFStreamPropertyHTTPProxy))
        decideProxy(static_cast<CFDictionaryRef>(proxies), https, &proxy, &noProxy);

    // Peers are verified unless the settings turn validation off; a peer name moves the name checked.
    verifyPeer = verifyHost = true;
    hasCAFile = hasCAPath = false;
    peerName.clear();
    CFTypeRef value = CFDictionaryGetValue(properties, kCFStreamPropertySSLSettings);
    if (value == nullptr) return;
    CFDictionaryRef settings = static_cast<CFDictionaryRef>(value);
    hasCAFile = stringValue(settings, _kCFStreamSSLCAFile, &caFile);
    hasCAPath = stringValue(settings, _kCFStreamSSLCAPath, &caPath);
    // Only the kCFBooleanFalse object itself turns validation off; a number 0 leaves both checks
    // on.
    if (CFDictionaryGetValue(settings, kCFStreamSSLValidatesCertificateChain) == kCFBooleanFalse)
        verifyPeer = verifyHost = false;
    CFTypeRef name = CFDictionaryGetValue(settings, kCFStreamSSLPeerName);
    // An explicit null drops the host name check but leaves the certificate chain check as set
    // above.
    if (name == kCFNull) {
        verifyHost = false;
    } else if (!stringValue(settings, kCFStreamSSLPeerName, &peerName) || !https) {
        peerName.clear();
    }
}

bool RequestDescription::hasField(const char* name) const {
    const size_t length = std::strlen(name);
    // Comparing lengths first means that "Host" does not match a field that merely begins with it.
    for (const FieldLine& f : fields)
        if (f.nameLength == length && equalIgnoringASCIICase(fieldLines.data() + f.start, name, length))
            return true;
    return false;
}

// lines needs room for three entries, and those past the returned count are left unwritten. The
// pointers go to string literals, so they stay valid after the call. A request that has only
// Accept yields "Expect:" and "Content-Type:" and a count of 2.
size_t RequestDescription::suppressedDefaults(const char* lines[3]) const {
    static const struct {
        const char* name;
        const char* line;
    } kDefaults[] = {{"Accept", "Accept:"}, {"Expect", "Expect:"}, {"Content-Type", "Content-Type:"}};
    size_t count = 0;
    for (const auto& field : kDefaults)
        if (!hasField(field.name)) lines[count++] = field.line;
    return count;
}

bool sameName(CFStringRef name, CFStringRef key) {
    return name == key || CFEqual(name, key);
}

bool acceptsProperty(CFStringRef name, CFTypeRef value) {
    // Clients pass the constants themselves: the names are told apart by address first.
    static const CFStringRef* const kNames[] = {
        &kCFStreamPropertyHTTPProxy, &kCFStreamPropertySSLSettings, &kCFStreamPropertyHTTPShouldAutoredirect,
        &kCFStreamPropertyHTTPAttemptPersistentConnection, &_kCFStreamPropertyReadTimeout};
    CFStringRef known = nullptr;
    for (const CFStringRef* key : kNames)
        if (name == *key) known = *key;
    // Runs only when no address matched, for a client that built an equal string itself. Either
    // way known ends up as the constant, so the tests below can compare pointers.
    for (size_t i = 0; known == nullptr && i < sizeof kNames / sizeof kNames[0]; ++i)
        if (CFEqual(name, *kNames[i])) known = *kNames[i];
    if (known == kCFStreamPropertyHTTPProxy || known == kCFStreamPropertySSLSettings)
        return value == nullptr || isType(value, CFDictionaryGetTypeID());
    if (known == kCFStreamPropertyHTTPShouldAutoredirect ||
        known == kCFStreamPropertyHTTPAttemptPersistentConnection)
        return value == nullptr || isType(value, CFBooleanGetTypeID()) || isType(value, CFNumberGetTypeID());
    // applyProperties does not check the range again, so NaN, infinity, zero and negative values
    // must stop here. Fractions pass: 0.25 becomes a 250 ms connect limit and, rounded up, a 1
    // second stall limit.
    if (known == _kCFStreamPropertyReadTimeout) {
        double seconds = 0;
        return value == nullptr ||
               (isType(value, CFNumberGetTypeID()) &&
                CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &seconds) &&
                std::isfinite(seconds) && seconds > 0 && seconds <= INT_MAX);
    }
    // Names that are not in the table are refused, whatever the value, even NULL.
    return false;
}

} // namespace cfnetwork
