// CFHTTPMessage: requests and responses with case-insensitive header fields, and the parser of
// response bytes that the HTTP stream feeds with the header lines it receives (a received header is
// kept as its bytes, and its fields parsed when they are first asked for).
#include "CFHTTPMessageInternal.h"

#include <algorithm>
#include <cstring>
#include <string_view>

using cfnetwork::ScopedRef;

// Keeps each message as one runtime object that the public functions reach through a checked
// pointer. Bytes of a response gather in pendingHeader until an empty line ends the header; the
// status line and the shape of the field lines are then checked, and whatever follows goes to the
// body. The header's text stays unparsed, marked by headerPending, until a function that needs the
// version, status line or fields calls parsedMessageOf, so even a lookup can change the message. A
// refused header sets parseFailed, after which no more bytes are accepted.
const CFStringRef kCFHTTPVersion1_0 = CFSTR("HTTP/1.0");
const CFStringRef kCFHTTPVersion1_1 = CFSTR("HTTP/1.1");

namespace {

__CFRuntimeClass gMessageClass = {0,       "CFHTTPMessage", _CFRuntimeDestroy<__CFHTTPMessage>,
                                  nullptr, nullptr,         nullptr};

// The static is initialised on the first call only, so the class is registered once, also when two
// threads make that call together.
CFTypeID messageTypeID() {
    static const CFTypeID typeID = _CFRuntimeRegisterClass(&gMessageClass);
    return typeID;
}

__CFHTTPMessage* createMessage(bool isRequest) {
    // Called for its effect: the class must be registered before an instance is created, and a
    // program may create a message before it asks for the type ID.
    messageTypeID();
    return _CFRuntimeCreate<__CFHTTPMessage>(&gMessageClass, isRequest);
}

// NULL answers false, so a caller that gives NULL a meaning of its own, such as removing a field,
// must test for it first.
bool isString(CFTypeRef cf) {
    return cf != nullptr && CFGetTypeID(cf) == CFStringGetTypeID();
}

// True when the string holds none of the given ASCII characters, nor NUL.
bool lacks(CFStringRef s, const char* forbidden) {
    const CFIndex length = CFStringGetLength(s);
    // strcspn gives the position of the first forbidden byte, so only a scan that reaches the full
    // length passes: "GET" gives 3 of 3, "GE T" gives 2 of 4 when the space is forbidden.
    if (const char* bytes = CFStringGetCStringPtr(s, kCFStringEncodingASCII)) {
        // The bytes end with a NUL, so a NUL inside stops the scan early too.
        return std::strcspn(bytes, forbidden) == static_cast<size_t>(length);
    }
    // Without direct ASCII bytes the UTF-16 units are looked up in a table. Entry 0 is set by hand
    // because the loop over forbidden stops at its NUL.
    bool bad[128] = {};
    bad[0] = true;
    for (const char* f = forbidden; *f != '\0'; ++f)
        bad[static_cast<unsigned char>(*f) & 0x7F] = true;
    UniChar chunk[64];
    for (CFIndex start = 0; start < length; start += 64) {
        const CFIndex count = std::min<CFIndex>(64, length - start);
        CFStringGetCharacters(s, CFRangeMake(start, count), chunk);
        // Units of 128 and above lie beyond the table and count as allowed, so the range test must
        // come before the lookup.
        for (CFIndex i = 0; i < count; ++i)
            if (chunk[i] < 128 && bad[chunk[i]]) return false;
    }
    return true;
}

constexpr size_t kHeaderRoom = 512;

// Forbidden in names: separators of the wire form (and NUL, matched by memchr's terminator).
constexpr const char* kBadNameCharacters = "\r\n :\t";

// The result is never NULL, so it can be appended as it is. A code without an entry gives an empty
// phrase: 299 makes the line "HTTP/1.1 299 ", trailing space included.
const char* reasonPhrase(CFIndex status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "";
    }
}

// The status code of "HTTP/x.y NNN reason" and the length of its version; false when it is not a
// status line.
bool readStatusLine(std::string_view line, CFIndex* code, size_t* versionLength) {
    size_t space = line.find(' ');
    // The version needs at least one character after the slash, hence the 6: "HTTP/2 200" has its
    // space at 6 and passes, "HTTP/ 200" has it at 5 and fails.
    if (line.compare(0, 5, "HTTP/") != 0 || space == std::string::npos || space < 6) return false;
    // Keeps the three digit reads below inside the line.
    if (line.size() < space + 4) return false;
    CFIndex number = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        number = number * 10 + (line[i] - '0');
    }
    // The code must end the line or be followed by a space, so "HTTP/1.1 2000" is refused rather
    // than read as 200.
    if (line.size() > space + 4 && line[space + 4] != ' ') return false;
    // Three digits cannot exceed 999, so only the lower bound needs a test; "099" fails here. The
    // outputs are written after the last test, so a refused line leaves the caller's values alone.
    if (number < 100) return false;
    *code = number;
    *versionLength = space;
    return true;
}

// Adds a received field; a repeated field's values are joined with ", ".
bool addReceivedField(__CFHTTPMessage* m, std::string_view name, const std::string& value) {
    ScopedRef<CFStringRef> n(cfnetwork::createString(name.data(), name.size()));
    if (!n) return false;
    try {
        // The field pointer and the view of its old value are used up before set runs, because set
        // may move both the fields and their lines.
        const cfnetwork::HeaderFields::Field* field = m->fields.find(n.get());
        ScopedRef<CFStringRef> v(
            field == nullptr ? cfnetwork::createString(value)
                             : cfnetwork::createString(std::string(m->fields.value(*field)) + ", " + value));
        // set finds the same field again and stores the joined value under the first spelling: "A:
        // 1" followed by "a: 2" leaves "A" with "1, 2".
        return v && m->fields.set(n.get(), v.get(), cfnetwork::HeaderFields::ValueCheck::None);
    } catch (...) {
        return false;
    }
}

// The result is a view into s and lasts only as long as the bytes behind it. Text of blanks alone
// gives an empty view.
std::string_view trimmed(std::string_view s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return std::string_view();
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// Calls each(line) for the lines of a header block, without their ends; false as soon as each is.
template <class Each> bool forEachLine(std::string_view block, Each each) {
    size_t start = 0;
    while (start < block.size()) {
        size_t lineEnd = block.find('\n', start);
        // The last line may lack its LF. A received header always ends that way, since it is cut
        // just before its end mark.
        if (lineEnd == std::string_view::npos) lineEnd = block.size();
        size_t length = lineEnd - start;
        // The length test keeps an empty line at the start of the block from reading the byte
        // before it.
        if (length > 0 && block[lineEnd - 1] == '\r') --length;
        if (!each(block.substr(start, length))) return false;
        start = lineEnd + 1;
    }
    return true;
}

// Whether the lines after the status line are fields ("Name: value") or their folded continuations.
bool fieldLinesValid(std::string_view fieldLines) {
    bool haveField = false;
    return forEachLine(fieldLines, [&](std::string_view line) {
        // A continuation needs a field to continue, so a folded line directly after the status
        // line refuses the header.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return haveField;
        const size_t colon = line.find(':');
        // A line without a colon, or with an empty name before it, is refused. parseReceivedHeader
        // relies on this and cuts each field line at its colon without testing again.
        haveField = colon != std::string_view::npos && colon != 0;
        return haveField;
    });
}

// Builds the version, the status line and the fields of a received header that was kept as its
// bytes (checked already). When memory runs out, what was built so far stays.
void parseReceivedHeader(__CFHTTPMessage* m) {
    if (!m->headerPending) return;
    // Cleared before any parsing, so the header is parsed at most once, even when the work stops
    // early.
    m->headerPending = false;
    std::string block;
    // The swap empties pendingHeader and keeps the bytes in block, which must outlive the loop
    // below because name is a view into them.
    block.swap(m->pendingHeader);
    const std::string_view all(block);
    const size_t statusEnd = std::min(all.find('\n'), all.size());
    std::string_view statusLine = all.substr(0, statusEnd);
    if (!statusLine.empty() && statusLine.back() == '\r') statusLine.remove_suffix(1);
    CFIndex code = 0;
    size_t versionLength = 0;
    // Read again for the version's length only; CFHTTPMessageAppendBytes has already stored the
    // code in the message.
    if (!readStatusLine(statusLine, &code, &versionLength)) return;
    m->version.reset(cfnetwork::createString(statusLine.data(), versionLength));
    m->statusLine.reset(cfnetwork::createString(statusLine.data(), statusLine.size()));
    std::string_view name;
    std::string value;
    bool haveField = false;
    try {
        // A field is stored only when the next field line shows that no continuation can follow.
        // The lines "A: 1", " 2", "A: 3" build "1 2", store it at the third line, and end with "1
        // 2, 3".
        const bool complete =
            forEachLine(all.substr(std::min(statusEnd + 1, all.size())), [&](std::string_view line) {
                if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) { // a folded continuation
                    value += ' ';
                    value += trimmed(line);
                    return true;
                }
                if (haveField && !addReceivedField(m, name, value)) return false;
                const size_t colon = line.find(':');
                name = line.substr(0, colon);
                value.assign(trimmed(line.substr(colon + 1)));
                haveField = true;
                return true;
            });
        // No line follows the last field to trigger its storing, so it is added here.
        if (complete && haveField) addReceivedField(m, name, value);
    } catch (...) {
    }
}

// The message behind ref with a received header parsed, when it is one.
__CFHTTPMessage* parsedMessageOf(CFTypeRef ref) {
    // Functions that use the fields, version or status line come through here, while those that
    // need only other members call httpMessageOf and leave the header unparsed. A field set on a
    // completed response therefore replaces the received value instead of being joined with it
    // later.
    __CFHTTPMessage* m = cfnetwork::httpMessageOf(ref);
    if (m != nullptr && m->headerPending) parseReceivedHeader(m); // parsed on first use
    return m;
}

bool appendBody(__CFHTTPMessage* m, const UInt8* bytes, CFIndex length) {
    // No bytes count as success and create no body, so a response without one still answers NULL
    // from CFHTTPMessageCopyBody.
    if (length <= 0) return true;
    if (!m->body) m->body.reset(CFDataCreateMutable(nullptr, 0));
    if (!m->body) return false;
    CFDataAppendBytes(m->body.get(), bytes, length);
    return true;
}

} // namespace

namespace cfnetwork {

__CFHTTPMessage* httpMessageOf(CFTypeRef ref) {
    // A ref of another type gives NULL, which callers test for. No reference is taken, so the
    // pointer is good only while the caller's own reference is.
    return _CFIsType(ref, messageTypeID()) ? static_cast<__CFHTTPMessage*>(const_cast<void*>(ref)) : nullptr;
}

} // namespace cfnetwork

using cfnetwork::httpMessageOf;

CFTypeID CFHTTPMessageGetTypeID(void) {
    return messageTypeID();
}

CFHTTPMessageRef CFHTTPMessageCreateRequest(CFAllocatorRef, CFStringRef requestMethod, CFURLRef url,
                                            CFStringRef httpVersion) {
    if (!isString(requestMethod) || url == nullptr || !isString(httpVersion)) return nullptr;
    // A space in the method would end it early in the request line, and a line end would start a
    // new line. Emptiness is tested apart, because lacks is true for an empty string.
    if (CFStringGetLength(requestMethod) == 0 || !lacks(requestMethod, kBadNameCharacters)) return nullptr;
    __CFHTTPMessage* m = createMessage(true);
    if (m == nullptr) return nullptr;
    // The strings are copied so that a mutable one changed later by the caller does not alter the
    // message; a CFURL is immutable and only retained.
    m->method.reset(CFStringCreateCopy(nullptr, requestMethod));
    m->url.reset(static_cast<CFURLRef>(CFRetain(url)));
    m->version.reset(CFStringCreateCopy(nullptr, httpVersion));
    if (!m->method || !m->version) {
        CFRelease(m);
        return nullptr;
    }
    return m;
}

CFHTTPMessageRef CFHTTPMessageCreateResponse(CFAllocatorRef, CFIndex statusCode,
                                             CFStringRef statusDescription, CFStringRef httpVersion) {
    if (statusCode < 100 || statusCode > 999 || !isString(httpVersion)) return nullptr;
    if (statusDescription != nullptr && !isString(statusDescription)) return nullptr;
    // The status line is composed once and kept whole: 404 with "HTTP/1.1" and no description
    // gives "HTTP/1.1 404 Not Found".
    std::string line =
        cfnetwork::utf8(httpVersion) + " " + std::to_string(statusCode) + " " +
        (statusDescription != nullptr ? cfnetwork::utf8(statusDescription) : reasonPhrase(statusCode));
    __CFHTTPMessage* m = createMessage(false);
    if (m == nullptr) return nullptr;
    m->version.reset(CFStringCreateCopy(nullptr, httpVersion));
    m->statusLine.reset(cfnetwork::createString(line));
    m->statusCode = statusCode;
    if (!m->version || !m->statusLine) {
        CFRelease(m);
        return nullptr;
    }
    return m;
}

CFHTTPMessageRef CFHTTPMessageCreateEmpty(CFAllocatorRef, Boolean isRequest) {
    __CFHTTPMessage* m = createMessage(isRequest != 0);
    // With headerComplete cleared, appended bytes go to the header parser; otherwise they would be
    // taken as body at once.
    if (m != nullptr) m->headerComplete = false;
    return m;
}

CFHTTPMessageRef CFHTTPMessageCreateCopy(CFAllocatorRef, CFHTTPMessageRef message) {
    // Parsing the source first lets the copy take finished fields, which is why headerPending is
    // not copied below.
    __CFHTTPMessage* source = parsedMessageOf(message);
    if (source == nullptr) return nullptr;
    __CFHTTPMessage* m = createMessage(source->isRequest);
    if (m == nullptr) return nullptr;
    // Owns the new message until the release at the end, so every early return from here on frees
    // it.
    ScopedRef<CFHTTPMessageRef> copy(m);
    auto retained = [](CFTypeRef cf) { return cf != nullptr ? CFRetain(cf) : nullptr; };
    m->method.reset(static_cast<CFStringRef>(retained(source->method.get())));
    m->url.reset(static_cast<CFURLRef>(retained(source->url.get())));
    m->version.reset(static_cast<CFStringRef>(retained(source->version.get())));
    m->statusCode = source->statusCode;
    m->statusLine.reset(static_cast<CFStringRef>(retained(source->statusLine.get())));
    m->headerComplete = source->headerComplete;
    m->parseFailed = source->parseFailed;
    try {
        // For a header still incomplete these are the bytes received so far, so the copy can go on
        // receiving independently.
        m->pendingHeader = source->pendingHeader;
        m->fields = source->fields.copy();
    } catch (...) {
        return nullptr;
    }
    // The body grows in place, so it is duplicated; a shared one would show bytes appended to
    // either message in both.
    if (source->body) {
        m->body.reset(CFDataCreateMutableCopy(nullptr, 0, source->body.get()));
        if (!m->body) return nullptr;
    }
    return copy.release();
}

Boolean CFHTTPMessageIsRequest(CFHTTPMessageRef message) {
    __CFHTTPMessage* m = httpMessageOf(message);
    return m != nullptr && m->isRequest;
}

CFStringRef CFHTTPMessageCopyVersion(CFHTTPMessageRef message) {
    __CFHTTPMessage* m = parsedMessageOf(message);
    return m != nullptr && m->version ? static_cast<CFStringRef>(CFRetain(m->version.get())) : nullptr;
}

CFDataRef CFHTTPMessageCopyBody(CFHTTPMessageRef message) {
    __CFHTTPMessage* m = httpMessageOf(message);
    return m != nullptr && m->body ? CFDataCreateCopy(nullptr, m->body.get()) : nullptr;
}

void CFHTTPMessageSetBody(CFHTTPMessageRef message, CFDataRef bodyData) {
    __CFHTTPMessage* m = httpMessageOf(message);
    if (m == nullptr) return;
    if (bodyData == nullptr) {
        m->body.reset();
        return;
    }
    if (CFGetTypeID(bodyData) != CFDataGetTypeID()) return;
    // The old body is replaced only once the copy exists, so a failed copy leaves the message as
    // it was.
    if (CFMutableDataRef copy = CFDataCreateMutableCopy(nullptr, 0, bodyData)) m->body.reset(copy);
}

CFStringRef CFHTTPMessageCopyHeaderFieldValue(CFHTTPMessageRef message, CFStringRef headerField) {
    __CFHTTPMessage* m = parsedMessageOf(message);
    if (m == nullptr || !isString(headerField)) return nullptr;
    const cfnetwork::HeaderFields::Field* field = m->fields.find(headerField);
    return field == nullptr ? nullptr : m->fields.copyValue(*field).release();
}

CFDictionaryRef CFHTTPMessageCopyAllHeaderFields(CFHTTPMessageRef message) {
    __CFHTTPMessage* m = parsedMessageOf(message);
    if (m == nullptr) return nullptr;
    CFMutableDictionaryRef all = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    if (all == nullptr) return nullptr;
    // Field names are unique apart from case, so no entry overwrites another. The dictionary
    // itself matches exact spelling, unlike CFHTTPMessageCopyHeaderFieldValue.
    for (const auto& f : m->fields) {
        ScopedRef<CFStringRef> name = m->fields.copyName(f), value = m->fields.copyValue(f);
        // One string that cannot be made gives up the whole dictionary, since a partial one would
        // look like a message with fewer fields.
        if (!name || !value) {
            CFRelease(all);
            return nullptr;
        }
        CFDictionarySetValue(all, name.get(), value.get());
    }
    return all;
}

Boolean _CFHTTPMessageSetHeaderFieldValueChecked(CFHTTPMessageRef message, CFStringRef headerField,
                                                 CFStringRef value) {
    __CFHTTPMessage* m = parsedMessageOf(message);
    if (m == nullptr || !isString(headerField)) return false;
    if (value == nullptr) {
        // erase does not check the name, so removal tests it here and refuses the same names as
        // setting does. Removing a valid name that is not present still answers true.
        if (CFStringGetLength(headerField) == 0 || !lacks(headerField, kBadNameCharacters)) return false;
        m->fields.erase(headerField);
        return true;
    }
    if (!isString(value)) return false;
    // The fields check the name and the value as they copy them into the field's line.
    try {
        return m->fields.set(headerField, value, cfnetwork::HeaderFields::ValueCheck::WireSafe);
    } catch (...) {
        return false;
    }
}

void CFHTTPMessageSetHeaderFieldValue(CFHTTPMessageRef message, CFStringRef headerField, CFStringRef value) {
    // The result is dropped, so a refused field goes unnoticed here; the checked function is the
    // one that tells.
    _CFHTTPMessageSetHeaderFieldValueChecked(message, headerField, value);
}

Boolean CFHTTPMessageAppendBytes(CFHTTPMessageRef message, const UInt8* newBytes, CFIndex numBytes) {
    __CFHTTPMessage* m = httpMessageOf(message);
    // parseFailed is final: once a header was refused, each later call fails too.
    if (m == nullptr || m->isRequest || m->parseFailed || numBytes < 0 ||
        (newBytes == nullptr && numBytes > 0))
        return false;
    if (m->headerComplete) return appendBody(m, newBytes, numBytes);
    // Look for the end of the header only in what is new (and the three bytes before it).
    size_t searchFrom = m->pendingHeader.size() > 3 ? m->pendingHeader.size() - 3 : 0;
    // The 4 extra bytes leave room for the end mark after a header of exactly the greatest length.
    // A longer pending header has already failed, so room is at least 4 on every call.
    CFIndex room = kCFHTTPMessageMaxHeaderLength + 4 - static_cast<CFIndex>(m->pendingHeader.size());
    CFIndex take = numBytes < room ? numBytes : room;
    try {
        // Room for a usual response header at once, rather than growing line by line.
        if (m->pendingHeader.empty()) m->pendingHeader.reserve(kHeaderRoom);
        m->pendingHeader.append(reinterpret_cast<const char*>(newBytes), static_cast<size_t>(take));
    } catch (...) {
        m->parseFailed = true;
        return false;
    }
    // With 40 bytes pending that end in CR LF CR and a new LF, searchFrom is 37 and the split mark
    // is found there.
    size_t end = m->pendingHeader.find("\r\n\r\n", searchFrom);
    size_t endLength = 4;
    size_t bare = m->pendingHeader.find("\n\n", searchFrom);
    // The earlier mark wins: after a header ended by bare LFs, a CR LF CR LF inside the body must
    // not be taken for the header's end.
    if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
        end = bare;
        endLength = 2;
    }
    if (end == std::string::npos) {
        if (static_cast<CFIndex>(m->pendingHeader.size()) > kCFHTTPMessageMaxHeaderLength)
            m->parseFailed = true;
        return !m->parseFailed;
    }
    // The extra room lets a two-byte mark start up to 2 bytes beyond the limit; such a header is
    // refused here.
    if (static_cast<CFIndex>(end) > kCFHTTPMessageMaxHeaderLength) {
        m->parseFailed = true;
        return false;
    }
    // Only the status line is read now; the fields are checked, and parsed when they are asked for.
    const std::string_view header(m->pendingHeader.data(), end);
    const size_t statusEnd = std::min(header.find('\n'), header.size());
    std::string_view statusLine = header.substr(0, statusEnd);
    if (!statusLine.empty() && statusLine.back() == '\r') statusLine.remove_suffix(1);
    size_t versionLength = 0;
    // The status code is written even if the field lines are then refused, but its getter answers
    // 0 until headerComplete is set.
    if (!readStatusLine(statusLine, &m->statusCode, &versionLength) ||
        !fieldLinesValid(header.substr(std::min(statusEnd + 1, header.size())))) {
        m->parseFailed = true;
        return false;
    }
    m->headerComplete = true;
    m->headerPending = true;
    // The bytes after the header that were taken, then the rest of newBytes, are body.
    const size_t bodyStart = end + endLength;
    // With the mark at 60, four bytes long, and 70 bytes pending, the body starts at 64 and gets 6
    // bytes. They must be copied out before the resize below drops them.
    const bool bodyKept = appendBody(m, reinterpret_cast<const UInt8*>(m->pendingHeader.data()) + bodyStart,
                                     static_cast<CFIndex>(m->pendingHeader.size() - bodyStart));
    // Leaves just the header without its end mark, the form parseReceivedHeader expects.
    m->pendingHeader.resize(end);
    return bodyKept && appendBody(m, newBytes + take, numBytes - take);
}

Boolean CFHTTPMessageIsHeaderComplete(CFHTTPMessageRef message) {
    __CFHTTPMessage* m = httpMessageOf(message);
    return m != nullptr && m->headerComplete;
}

CFURLRef CFHTTPMessageCopyRequestURL(CFHTTPMessageRef request) {
    __CFHTTPMessage* m = httpMessageOf(request);
    return m != nullptr && m->url ? static_cast<CFURLRef>(CFRetain(m->url.get())) : nullptr;
}

CFStringRef CFHTTPMessageCopyRequestMethod(CFHTTPMessageRef request) {
    __CFHTTPMessage* m = httpMessageOf(request);
    return m != nullptr && m->method ? static_cast<CFStringRef>(CFRetain(m->method.get())) : nullptr;
}

CFIndex CFHTTPMessageGetResponseStatusCode(CFHTTPMessageRef response) {
    __CFHTTPMessage* m = httpMessageOf(response);
    // Needs no parsing, as the code was read when the header was completed.
    return m != nullptr && !m->isRequest && m->headerComplete ? m->statusCode : 0;
}

CFStringRef CFHTTPMessageCopyResponseStatusLine(CFHTTPMessageRef response) {
    // The status line of a received header becomes a string only when parsed, so this goes through
    // parsedMessageOf, unlike the status code.
    __CFHTTPMessage* m = parsedMessageOf(response);
    if (m == nullptr || m->isRequest || !m->headerComplete || !m->statusLine) return nullptr;
    return static_cast<CFStringRef>(CFRetain(m->statusLine.get()));
}
