#include <QenBase/QenCFURLParameters.h>

#include <QenBase/ZCFObject.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// RFC 3986's unreserved characters (A-Z a-z 0-9 - . _ ~), the bytes that go out unescaped.
struct UnreservedTable {
    bool keep[256] = {};
    constexpr UnreservedTable() {
        for (int c = 'A'; c <= 'Z'; ++c)
            keep[c] = true;
        for (int c = 'a'; c <= 'z'; ++c)
            keep[c] = true;
        for (int c = '0'; c <= '9'; ++c)
            keep[c] = true;
        keep[static_cast<unsigned char>('-')] = true;
        keep[static_cast<unsigned char>('.')] = true;
        keep[static_cast<unsigned char>('_')] = true;
        keep[static_cast<unsigned char>('~')] = true;
    }
};
constexpr UnreservedTable kUnreserved;

// bytes percent-escaped, appended to out; false, with out as it was, when onlyASCII and a byte is
// above 0x7F.
bool appendEscapedBytes(std::string& out, const UInt8* bytes, size_t count, bool onlyASCII) {
    static const char kHex[] = "0123456789ABCDEF";
    char small[3 * 256];
    std::string large;
    if (3 * count > sizeof small) large.resize(3 * count);
    char* const begin = large.empty() ? small : &large[0];
    char* to = begin;
    for (size_t i = 0; i < count; ++i) {
        const UInt8 byte = bytes[i];
        if (kUnreserved.keep[byte]) {
            *to++ = static_cast<char>(byte);
        } else {
            if (onlyASCII && byte >= 0x80) return false;
            *to++ = '%';
            *to++ = kHex[byte >> 4];
            *to++ = kHex[byte & 0xF];
        }
    }
    out.append(begin, static_cast<size_t>(to - begin));
    return true;
}

// The string's own bytes, or NULL. Their first CFStringGetLength bytes are the string in UTF-8 and
// in ASCII when all of them are ASCII; a character outside ASCII puts a byte above 0x7F among them.
const UInt8* ownBytes(CFStringRef string, CFStringEncoding encoding) {
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII) return nullptr;
    return reinterpret_cast<const UInt8*>(CFStringGetCStringPtr(string, encoding));
}

// Hands the string's bytes in encoding, converted into a buffer (on the stack for short strings), to
// use; false when the string has no such form.
template <typename Use> bool withConvertedBytes(CFStringRef string, CFStringEncoding encoding, Use use) {
    const CFRange whole = CFRangeMake(0, CFStringGetLength(string));
    UInt8 small[256];
    CFIndex size = 0;
    if (CFStringGetBytes(string, whole, encoding, 0, false, small, sizeof small, &size) == whole.length) {
        use(small, static_cast<size_t>(size));
        return true;
    }
    if (CFStringGetBytes(string, whole, encoding, 0, false, nullptr, 0, &size) != whole.length) return false;
    std::vector<UInt8> bytes(static_cast<size_t>(size));
    CFStringGetBytes(string, whole, encoding, 0, false, bytes.data(), size, nullptr);
    use(bytes.data(), bytes.size());
    return true;
}

// The string's bytes in encoding, percent-escaped, appended to out; false when it has no such form.
bool appendEscaped(std::string& out, CFStringRef string, CFStringEncoding encoding) {
    const UInt8* own = ownBytes(string, encoding);
    if (own != nullptr && appendEscapedBytes(out, own, static_cast<size_t>(CFStringGetLength(string)), true))
        return true;
    return withConvertedBytes(string, encoding, [&out](const UInt8* bytes, size_t count) {
        appendEscapedBytes(out, bytes, count, false);
    });
}

// A parameter value as text, made (create rule) for a value that is not a string; NULL for a value of
// a type that is not sent.
CFStringRef createValueText(CFTypeRef value) {
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFBooleanGetTypeID())
        return CFStringCreateWithCString(kCFAllocatorDefault,
                                         CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "1" : "0",
                                         kCFStringEncodingASCII);
    if (type != CFNumberGetTypeID()) return nullptr;
    CFNumberRef number = static_cast<CFNumberRef>(value);
    if (CFNumberIsFloatType(number)) {
        double real = 0;
        if (!CFNumberGetValue(number, kCFNumberDoubleType, &real)) return nullptr;
        return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%f"), real);
    }
    long long integer = 0;
    if (!CFNumberGetValue(number, kCFNumberLongLongType, &integer)) return nullptr;
    return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%qi"), integer);
}

// The URL's absolute text as UTF-8 (URL text is ASCII once escaped), with room reserved for extra
// more bytes.
bool urlText(CFURLRef url, size_t extra, std::string& out) {
    ZCFObject<CFURLRef> absolute(CFURLGetBaseURL(url) == nullptr ? static_cast<CFURLRef>(CFRetain(url))
                                                                 : CFURLCopyAbsoluteURL(url));
    if (!absolute) return false;
    CFStringRef string = CFURLGetString(absolute);
    const auto take = [&](const UInt8* bytes, size_t count) {
        out.reserve(count + extra);
        out.assign(reinterpret_cast<const char*>(bytes), count);
    };
    const UInt8* own = ownBytes(string, kCFStringEncodingUTF8);
    const size_t length = static_cast<size_t>(CFStringGetLength(string));
    if (own != nullptr && std::all_of(own, own + length, [](UInt8 byte) { return byte < 0x80; })) {
        take(own, length);
        return true;
    }
    return withConvertedBytes(string, kCFStringEncodingUTF8, take);
}

} // namespace

CFURLRef QenCFURLCreateURLAppendingParametersWithEncoding(CFURLRef url, CFDictionaryRef parameters,
                                                          CFStringEncoding encoding) {
    if (url == nullptr || parameters == nullptr || CFGetTypeID(url) != CFURLGetTypeID() ||
        CFGetTypeID(parameters) != CFDictionaryGetTypeID())
        return nullptr;
    const CFIndex count = CFDictionaryGetCount(parameters);
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(parameters, keys.data(), values.data());
    // Each value's text: the string value itself, or one made and held in made.
    std::vector<CFStringRef> texts(static_cast<size_t>(count), nullptr);
    std::vector<ZCFObject<CFStringRef>> made;
    // Room for the query of ASCII names and values with a third of their bytes escaped.
    size_t extra = 2;
    for (CFIndex i = 0; i < count; ++i) {
        if (CFGetTypeID(keys[i]) != CFStringGetTypeID()) continue;
        if (CFGetTypeID(values[i]) == CFStringGetTypeID()) {
            texts[i] = static_cast<CFStringRef>(values[i]);
        } else if (CFStringRef text = createValueText(values[i])) {
            made.emplace_back(text);
            texts[i] = text;
        }
        if (texts[i] != nullptr)
            extra += 2 * static_cast<size_t>(CFStringGetLength(static_cast<CFStringRef>(keys[i])) +
                                             CFStringGetLength(texts[i]) + 1);
    }

    // One buffer: the URL up to its fragment, the joined query, then the fragment.
    std::string result;
    if (!urlText(url, extra, result)) return nullptr;
    const size_t hash = result.find('#');
    const std::string fragment = hash == std::string::npos ? "" : result.substr(hash);
    if (hash != std::string::npos) result.resize(hash);
    const size_t mark = result.find('?');
    bool first = true;
    for (CFIndex i = 0; i < count; ++i) {
        if (!texts[i]) continue;
        if (first) {
            if (mark == std::string::npos)
                result += '?';
            else if (mark + 1 < result.size() && result.back() != '&')
                result += '&';
            first = false;
        } else {
            result += '&';
        }
        if (!appendEscaped(result, static_cast<CFStringRef>(keys[i]), encoding)) return nullptr;
        result += '=';
        if (!appendEscaped(result, texts[i], encoding)) return nullptr;
    }
    result += fragment;
    return CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(result.data()),
                                static_cast<CFIndex>(result.size()), kCFStringEncodingUTF8, nullptr);
}
