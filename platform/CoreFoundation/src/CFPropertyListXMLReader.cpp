// Reader of XML property lists, on libxml2.
//
// The document is parsed without network access, without loading any DTD and without substituting
// entities; a document that declares entities or refers to one (other than the five predefined ones
// and character references) is rejected, so external entities and entity expansion never happen.
// libxml2 limits element nesting and text sizes itself; containers may nest kCFPropertyListMaxDepth
// deep. The root is <plist> holding one value, or a value element itself. Comments and processing
// instructions are ignored, whitespace between elements too; any other stray content is an error.
#include "CFPropertyListInternal.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>

namespace cfplist {
namespace {

// Lets a unique_ptr own the parsed tree, so every return from parse() frees it. Node pointers
// point into that tree and are valid only while the owner lives.
struct DocumentFreer {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Keeps libxml2's messages about this thread's parse (some bypass XML_PARSE_NOERROR) off stderr;
// libxml2 keeps its error handlers per thread.
class QuietErrors {
public:
    // The handlers in force are saved before the body replaces them; reading them afterwards would
    // only save the replacements.
    QuietErrors()
        : _generic(xmlGenericError), _genericContext(xmlGenericErrorContext), _structured(xmlStructuredError),
          _structuredContext(xmlStructuredErrorContext) {
        // A null generic handler would select libxml2's default, which prints to stderr, so an
        // empty function is installed instead. With the structured handler cleared, messages are
        // routed to that generic one.
        xmlSetGenericErrorFunc(nullptr, ignore);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    // Puts the caller's handlers back together with their contexts, so a program that installed
    // its own keeps receiving messages after a parse.
    ~QuietErrors() {
        xmlSetGenericErrorFunc(_genericContext, _generic);
        xmlSetStructuredErrorFunc(_structuredContext, _structured);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    static void ignore(void*, const char*, ...) {}

    xmlGenericErrorFunc _generic;
    void* _genericContext;
    xmlStructuredErrorFunc _structured;
    void* _structuredContext;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Null content counts as blank, the same as an empty string.
bool isBlank(const xmlChar* text) {
    for (; text != nullptr && *text != 0; ++text)
        if (!isSpace(char(*text))) return false;
    return true;
}

// The result is a view into text and goes stale when that string changes. For two spaces, "12" and
// a newline, begin stops at 2 and end at 4, giving "12"; text made only of whitespace gives an
// empty view.
std::string_view trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string_view(text).substr(begin, end - begin);
}

// An exact, case-sensitive comparison of the node's name. Callers make sure that the node is an
// element first.
bool is(const xmlNode* node, const char* name) {
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Maps a character of the standard Base64 alphabet to its six bits. Everything else gives -1,
// including '=' and whitespace, which data() therefore handles before calling this.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Two-digit (or, for the year, four-digit) decimal field at text[at].
bool digits(std::string_view text, size_t at, size_t count, unsigned* value) {
    *value = 0;
    // There is no bounds check here: the caller must have checked that text holds at + count
    // characters. Signs and spaces fail like any other non-digit.
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        *value = *value * 10 + unsigned(text[i] - '0');
    }
    return true;
}

// A recursive descent over the libxml2 tree: value() turns one element into an owned object, and
// containers call it again for their children through children(). The first failure makes each
// level release what it has gathered and return null. One reader serves one document, since the
// recorded problem is never reset.
class XMLReader {
public:
    XMLReader(CFAllocatorRef allocator, CFOptionFlags options) : _allocator(allocator), _options(options) {}

    // array() and dictionary() empty their part of _scratch on success and on failure alike, so
    // entries remain here only when an exception, such as a failed vector growth, unwinds the
    // walk.
    ~XMLReader() {
        for (CFTypeRef cf : _scratch)
            CFRelease(cf);
    }
    // A copy would hold the same references in _scratch and release them a second time.
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;

    // Returns an owned object, or null with *problem set; *problem is left untouched on success.
    CFPropertyListRef read(const UInt8* bytes, size_t length, Problem* problem) {
        CFTypeRef result = parse(bytes, length);
        if (result == nullptr) *problem = _problem != nullptr ? _problem : "XML property list: malformed";
        return result;
    }

private:
    // Keeps the first message recorded, the one closest to the cause, and returns null so that a
    // caller can report and return in one statement.
    CFTypeRef failed(Problem problem) {
        if (_problem == nullptr) _problem = problem;
        return nullptr;
    }

    CFTypeRef parse(const UInt8* bytes, size_t length) {
        // xmlReadMemory takes the size as an int, so a larger length would not survive the cast
        // below.
        if (length > size_t(INT_MAX)) return failed("XML property list: too large");
        // The library's global setup must run once per process, even when several threads read
        // their first list at the same time.
        static std::once_flag initialized;
        std::call_once(initialized, xmlInitParser);
        // Declared before doc and therefore destroyed after it, so the tree is freed while the
        // messages are still silenced.
        QuietErrors quiet;
        // Without XML_PARSE_NOENT, a reference to a declared entity stays in the tree as a node of
        // its own, which neither text() nor ignorable() accepts. The predefined entities and
        // character references arrive as plain text. Without XML_PARSE_RECOVER, malformed input
        // gives no document at all.
        std::unique_ptr<xmlDoc, DocumentFreer> doc(
            xmlReadMemory(reinterpret_cast<const char*>(bytes), int(length), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!doc) return failed("XML property list: not well-formed XML");
        if (doc->extSubset != nullptr) return failed("XML property list: external DTD");
        // A DOCTYPE line is enough to create an internal subset, so its presence is no error; only
        // entity declarations inside it are.
        if (doc->intSubset != nullptr)
            for (const xmlNode* n = doc->intSubset->children; n != nullptr; n = n->next)
                if (n->type == XML_ENTITY_DECL) return failed("XML property list: entity declarations");
        const xmlNode* root = xmlDocGetRootElement(doc.get());
        if (root == nullptr) return failed("XML property list: no root element");
        // Any other root is taken as the value itself, and value() rejects names it does not know.
        // Both forms start at depth 0, as <plist> is not a container.
        if (!is(root, "plist")) return value(root, 0);
        const xmlNode* top = nullptr;
        for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
            if (!ignorable(n)) {
                // Stray text and a second value both end up here, because blank text and comments
                // were skipped above.
                if (n->type != XML_ELEMENT_NODE || top != nullptr)
                    return failed("XML property list: <plist> must hold one value");
                top = n;
            }
        }
        if (top == nullptr) return failed("XML property list: empty <plist>");
        return value(top, 0);
    }

    // Whitespace, comments and processing instructions between elements.
    bool ignorable(const xmlNode* n) const {
        // Entity references are not in this list, so one standing between elements is treated as
        // content and fails in the caller.
        return n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE ||
               ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && isBlank(n->content));
    }

    // The character content of a leaf element.
    bool text(const xmlNode* node, std::string& out) {
        // The buffer is reused between leaves. A comment or CDATA section splits the content into
        // several nodes, which are joined: a, a comment, then b reads as "ab". On false, out may
        // hold part of the text.
        out.clear();
        for (const xmlNode* n = node->children; n != nullptr; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                if (n->content != nullptr) out.append(reinterpret_cast<const char*>(n->content));
            } else if (n->type != XML_COMMENT_NODE && n->type != XML_PI_NODE) {
                return false;
            }
        }
        return true;
    }

    // depth is the number of containers around this node. The result is owned by the caller; null
    // means that a problem has been recorded.
    CFTypeRef value(const xmlNode* node, CFIndex depth) {
        if (node->type != XML_ELEMENT_NODE) return failed("XML property list: unexpected content");
        if (is(node, "dict") || is(node, "array")) {
            // This check bounds the recursion. A container at depth kCFPropertyListMaxDepth - 1 is
            // accepted, and its children at kCFPropertyListMaxDepth may only be leaves.
            if (depth >= kCFPropertyListMaxDepth) return failed("XML property list: nested too deeply");
            return is(node, "dict") ? dictionary(node, depth + 1) : array(node, depth + 1);
        }
        if (is(node, "true") || is(node, "false")) {
            // Whitespace and comments inside a boolean are tolerated, so <true> </true> is still
            // true.
            if (!text(node, _text) || !trimmed(_text).empty())
                return failed("XML property list: content in a boolean");
            // The two boolean objects are shared, so a retain gives the caller a reference it can
            // release like any other result.
            return CFRetain(is(node, "true") ? kCFBooleanTrue : kCFBooleanFalse);
        }
        if (!text(node, _text)) return failed("XML property list: element inside a leaf value");
        CFTypeRef result;
        // A string keeps its surrounding whitespace, as it is part of the value. Numbers and dates
        // are trimmed, and data() skips whitespace anywhere in its text.
        if (is(node, "string"))
            result = string(_text, _options == kCFPropertyListMutableContainersAndLeaves);
        else if (is(node, "integer"))
            result = integer(trimmed(_text));
        else if (is(node, "real"))
            result = real(trimmed(_text));
        else if (is(node, "date"))
            result = date(trimmed(_text));
        else if (is(node, "data"))
            result = data(_text);
        else
            return failed("XML property list: unknown element");
        // The conversions return null without a message, so this supplies one for bad text and for
        // failed allocations alike.
        return result != nullptr ? result : failed("XML property list: malformed value");
    }

    // The text is passed with its length. For a mutable result the immutable string is only a
    // stepping stone, released by its holder on return.
    CFTypeRef string(const std::string& utf8, bool isMutable) {
        Holder<CFStringRef> s(CFStringCreateWithBytes(_allocator, reinterpret_cast<const UInt8*>(utf8.data()),
                                                      CFIndex(utf8.size()), kCFStringEncodingUTF8, false));
        if (!s || !isMutable) return s.release();
        return CFStringCreateMutableCopy(_allocator, 0, s.get());
    }

    // Accepts an optional sign followed by decimal or 0x-prefixed digits, so "-0x10" gives -16.
    // The magnitude is parsed unsigned, for which from_chars takes no sign; "--5" and "+-5"
    // therefore fail once the first sign is removed.
    CFTypeRef integer(std::string_view text) {
        bool negative = !text.empty() && text[0] == '-';
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
        int base = 10;
        // Needs at least one character after the prefix. A bare "0x" stays decimal, where parsing
        // stops at the x and the end check below rejects it.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            text.remove_prefix(2);
            base = 16;
        }
        UInt64 magnitude = 0;
        auto end = text.data() + text.size();
        auto parsed = std::from_chars(text.data(), end, magnitude, base);
        // The end check rejects trailing characters as in "12a", and ec reports magnitudes beyond
        // 64 bits.
        if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) return nullptr;
        if (negative) {
            // The lowest value has magnitude 9223372036854775808, one more than SInt64 can hold,
            // so it is mapped to INT64_MIN directly instead of being negated. Anything further
            // below is rejected.
            if (magnitude > UInt64(INT64_MAX) + 1) return nullptr;
            SInt64 value = magnitude == UInt64(INT64_MAX) + 1 ? INT64_MIN : -SInt64(magnitude);
            return CFNumberCreate(_allocator, kCFNumberSInt64Type, &value);
        }
        // Values from 9223372036854775808 to 18446744073709551615 do not fit SInt64 and need the
        // unsigned creator.
        if (magnitude > UInt64(INT64_MAX)) return _CFNumberCreateWithUInt64(_allocator, magnitude);
        SInt64 value = SInt64(magnitude);
        return CFNumberCreate(_allocator, kCFNumberSInt64Type, &value);
    }

    CFTypeRef real(std::string_view text) {
        // from_chars accepts a leading minus but no plus, so the plus is removed by hand. The
        // second check keeps "+-1" from then passing as -1.
        if (!text.empty() && text[0] == '+') {
            text.remove_prefix(1);
            if (!text.empty() && text[0] == '-') return nullptr;
        }
        double value = 0;
        auto end = text.data() + text.size();
        auto parsed = std::from_chars(text.data(), end, value);
        // Out-of-range text such as "1e400" is rejected here instead of becoming infinity. Parsing
        // does not depend on the locale, so the decimal separator is always a point.
        if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) return nullptr;
        return CFNumberCreate(_allocator, kCFNumberFloat64Type, &value);
    }

    CFTypeRef date(std::string_view text) {
        // YYYY-MM-DDTHH:MM:SSZ
        unsigned year, month, day, hour, minute, second;
        // The length test comes first because everything after it, digits() included, indexes the
        // text without checks.
        if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
            text[16] != ':' || text[19] != 'Z' || !digits(text, 0, 4, &year) || !digits(text, 5, 2, &month) ||
            !digits(text, 8, 2, &day) || !digits(text, 11, 2, &hour) || !digits(text, 14, 2, &minute) ||
            !digits(text, 17, 2, &second))
            return nullptr;
        static const unsigned kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // 2000 is a leap year and 1900 is not. The table above gives February 29 days, and this
        // flag rules the 29th out in other years.
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // The month range is tested before month - 1 indexes the table. Year 0000 and a leap
        // second written as 60 are rejected.
        if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] ||
            (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
            return nullptr;
        // 2001-01-01T00:00:00Z is day 11323 after 1970, and 11323 * 86400 = 978307200, so it
        // becomes 0. Earlier dates come out negative, which the signed 64-bit arithmetic allows.
        int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
        return CFDateCreate(_allocator, double(seconds - kSecondsFrom1970To2001));
    }

    CFTypeRef data(const std::string& text) {
        std::vector<UInt8> bytes;
        // Three bytes for each full group of four characters, plus three for a partial group, is
        // an upper bound; whitespace only makes the estimate larger.
        bytes.reserve(text.size() / 4 * 3 + 3);
        uint32_t bits = 0;
        unsigned sextets = 0;
        bool padded = false;
        for (char c : text) {
            if (isSpace(c)) continue;
            // Padding only marks the end: its count is not checked, and the sextets left over
            // decide the last bytes. "TQ" and "TQ==" give the same byte, while a further data
            // character after '=' fails.
            if (c == '=') {
                padded = true;
                continue;
            }
            int v = base64Value(c);
            if (v < 0 || padded) return nullptr;
            bits = (bits << 6) | uint32_t(v);
            // Four sextets make 24 bits, written from the top byte down: "TWFu" is 19, 22, 5, 46
            // and gives 0x4D 0x61 0x6E.
            if (++sextets == 4) {
                bytes.push_back(UInt8(bits >> 16));
                bytes.push_back(UInt8(bits >> 8));
                bytes.push_back(UInt8(bits));
                bits = 0;
                sextets = 0;
            }
        }
        // A single leftover sextet holds six bits, too few for a byte.
        if (sextets == 1) return nullptr;
        // Two sextets hold 12 bits, of which the low four are dropped: "TQ" is 19 and 16, so 1232
        // >> 4 = 0x4D. Three hold 18 bits and lose the low two.
        if (sextets == 2) bytes.push_back(UInt8(bits >> 4));
        if (sextets == 3) {
            bytes.push_back(UInt8(bits >> 10));
            bytes.push_back(UInt8(bits >> 2));
        }
        if (_options == kCFPropertyListMutableContainersAndLeaves) {
            CFMutableDataRef result = CFDataCreateMutable(_allocator, CFIndex(bytes.size()));
            if (result != nullptr) CFDataAppendBytes(result, bytes.data(), CFIndex(bytes.size()));
            return result;
        }
        return CFDataCreate(_allocator, bytes.data(), CFIndex(bytes.size()));
    }

    // Children of a container, each pushed on _scratch; false after releasing them on failure.
    bool children(const xmlNode* node, CFIndex depth, bool keysAndValues, size_t base) {
        // Toggles after each child of a dictionary and stays false for an array.
        bool expectKey = keysAndValues;
        for (const xmlNode* n = node->children; n != nullptr; n = n->next) {
            if (ignorable(n)) continue;
            CFTypeRef child;
            if (expectKey) {
                // The key's text goes through the same _text buffer as leaf values, so it is
                // turned into a string before the next value is read.
                if (n->type != XML_ELEMENT_NODE || !is(n, "key") || !text(n, _text))
                    return drop(base, "XML property list: dictionary entry without a <key>");
                // Keys are immutable even when mutable leaves were asked for.
                child = string(_text, false);
                if (child == nullptr) return drop(base, "XML property list: malformed key");
            } else {
                // A nested container pushes its own children above ours but drops them before
                // returning, so the entries from base upwards are exactly this container's
                // children, in document order.
                child = value(n, depth);
                // value() has already recorded the reason, so no message is passed.
                if (child == nullptr) return drop(base, nullptr);
            }
            _scratch.push_back(child);
            if (keysAndValues) expectKey = !expectKey;
        }
        // An empty dictionary still expects a key here and passes; expecting a value means that
        // the last key had none.
        if (keysAndValues && !expectKey) return drop(base, "XML property list: <key> without a value");
        return true;
    }

    // Releases the entries from base upwards and leaves those of enclosing containers alone. It
    // also serves the success path, where the new container holds its own references. The constant
    // false lets children() return the call directly.
    bool drop(size_t base, Problem problem) {
        for (size_t i = base; i < _scratch.size(); ++i)
            CFRelease(_scratch[i]);
        _scratch.resize(base);
        if (problem != nullptr) failed(problem);
        return false;
    }

    CFTypeRef array(const xmlNode* node, CFIndex depth) {
        // All nesting levels share one stack, and base marks where this container's part begins.
        size_t base = _scratch.size();
        if (!children(node, depth, false, base)) return nullptr;
        CFIndex count = CFIndex(_scratch.size() - base);
        CFTypeRef result;
        if (_options == kCFPropertyListImmutable) {
            // The address is taken only after children() has finished, since pushing entries may
            // move the vector's storage.
            result = CFArrayCreate(_allocator, _scratch.data() + base, count, &kCFTypeArrayCallBacks);
        } else {
            CFMutableArrayRef mutableArray = CFArrayCreateMutable(_allocator, count, &kCFTypeArrayCallBacks);
            if (mutableArray != nullptr)
                for (CFIndex i = 0; i < count; ++i)
                    CFArrayAppendValue(mutableArray, _scratch[base + size_t(i)]);
            result = mutableArray;
        }
        // Must follow the creation above: until the array has retained the children, _scratch
        // holds the references that keep them alive.
        drop(base, nullptr);
        return result != nullptr ? result : failed("XML property list: out of memory");
    }

    CFTypeRef dictionary(const xmlNode* node, CFIndex depth) {
        size_t base = _scratch.size();
        if (!children(node, depth, true, base)) return nullptr;
        // children() succeeds only with complete pairs, so the division is exact.
        CFIndex count = CFIndex(_scratch.size() - base) / 2;
        // Keys and values alternate on _scratch: gather them into two runs.
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        // A stack of k0 v0 k1 v1 becomes the keys k0 k1 and the values v0 v1, the separate arrays
        // that CFDictionaryCreate takes.
        for (CFIndex i = 0; i < count; ++i) {
            keys[size_t(i)] = _scratch[base + 2 * size_t(i)];
            values[size_t(i)] = _scratch[base + 2 * size_t(i) + 1];
        }
        CFTypeRef result;
        if (_options == kCFPropertyListImmutable) {
            result = CFDictionaryCreate(_allocator, keys.data(), values.data(), count,
                                        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        } else {
            CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
                _allocator, count, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            // Pairs are set in document order, so a repeated key ends up with its last value in
            // the mutable form.
            if (dict != nullptr)
                for (CFIndex i = 0; i < count; ++i)
                    CFDictionarySetValue(dict, keys[size_t(i)], values[size_t(i)]);
            result = dict;
        }
        drop(base, nullptr);
        return result != nullptr ? result : failed("XML property list: out of memory");
    }

    CFAllocatorRef _allocator;
    CFOptionFlags _options;
    std::vector<const void*> _scratch; // children of the containers being built (owned)
    // Shared by all leaves and keys; each text() call overwrites it, so views from trimmed() must
    // be used up before the next one.
    std::string _text;
    Problem _problem = nullptr;
};

} // namespace

CFPropertyListRef readXML(CFAllocatorRef allocator, const UInt8* bytes, size_t length, CFOptionFlags options,
                          Problem* problem) {
    // The reader compares the options for equality. A larger value would otherwise give mutable
    // containers with immutable leaves, matching neither constant.
    if (options > kCFPropertyListMutableContainersAndLeaves)
        options = kCFPropertyListMutableContainersAndLeaves;
    XMLReader reader(allocator, options);
    return reader.read(bytes, length, problem);
}

} // namespace cfplist
