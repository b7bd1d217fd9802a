// CFHTTPMessage: requests, case-insensitive header fields, refused fields, response parsing.
#include "StreamHarness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include <string>
#include <vector>

using namespace cfnetwork_test;

namespace {

Held<CFHTTPMessageRef> getRequest() {
    // The message starts without header fields, which the field counts in the tests rely on. Names
    // under .invalid are reserved never to resolve, and the tests here only build the message,
    // never send it.
    return makeRequest("GET", "http://example.invalid/a?b=1");
}

std::string field(CFHTTPMessageRef m, const char* name) {
    Held<CFStringRef> value(CFHTTPMessageCopyHeaderFieldValue(m, str(name).get()));
    // "(none)" keeps a missing field apart from one with an empty value, which gives ""; the
    // X-Empty check below depends on that difference.
    return value ? text(value.get()) : "(none)";
}

CFIndex fieldCount(CFHTTPMessageRef m) {
    Held<CFDictionaryRef> all(CFHTTPMessageCopyAllHeaderFields(m));
    return CFDictionaryGetCount(all.get());
}

} // namespace

TEST(CFHTTPMessage, RequestKeepsMethodURLVersionAndBody) {
    Held<CFHTTPMessageRef> request = getRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(CFHTTPMessageIsRequest(request.get()));
    EXPECT_TRUE(CFHTTPMessageIsHeaderComplete(request.get()));
    Held<CFStringRef> method(CFHTTPMessageCopyRequestMethod(request.get()));
    Held<CFStringRef> version(CFHTTPMessageCopyVersion(request.get()));
    Held<CFURLRef> address(CFHTTPMessageCopyRequestURL(request.get()));
    EXPECT_EQ(text(method.get()), "GET");
    EXPECT_EQ(text(version.get()), "HTTP/1.1");
    EXPECT_EQ(text(CFURLGetString(address.get())), "http://example.invalid/a?b=1");
    EXPECT_EQ(CFHTTPMessageGetResponseStatusCode(request.get()), 0);

    EXPECT_EQ(CFHTTPMessageCopyBody(request.get()), nullptr);
    // The zero in the middle shows that the body is kept by length, not as a C string that would
    // stop after 'a'.
    const UInt8 bytes[] = {'a', 0, 'b'};
    Held<CFDataRef> body(CFDataCreate(nullptr, bytes, 3));
    CFHTTPMessageSetBody(request.get(), body.get());
    Held<CFDataRef> copy(CFHTTPMessageCopyBody(request.get()));
    EXPECT_TRUE(CFEqual(copy.get(), body.get()));
    // Setting null removes the body, so the copy is null again as it was before the first set, not
    // empty data.
    CFHTTPMessageSetBody(request.get(), nullptr);
    EXPECT_EQ(CFHTTPMessageCopyBody(request.get()), nullptr);
}

TEST(CFHTTPMessage, RefusesBadRequestArguments) {
    Held<CFURLRef> u = url("http://127.0.0.1/");
    // One argument is bad in each call, so each refusal has a single cause: an empty method, a
    // method with a space (which would put extra words into the request line), no URL, no version.
    EXPECT_EQ(CFHTTPMessageCreateRequest(nullptr, str("").get(), u.get(), kCFHTTPVersion1_1), nullptr);
    EXPECT_EQ(CFHTTPMessageCreateRequest(nullptr, str("GET /x").get(), u.get(), kCFHTTPVersion1_1), nullptr);
    EXPECT_EQ(CFHTTPMessageCreateRequest(nullptr, str("GET").get(), nullptr, kCFHTTPVersion1_1), nullptr);
    EXPECT_EQ(CFHTTPMessageCreateRequest(nullptr, str("GET").get(), u.get(), nullptr), nullptr);
}

TEST(CFHTTPMessage, FieldNamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
    Held<CFHTTPMessageRef> m = getRequest();
    CFHTTPMessageSetHeaderFieldValue(m.get(), str("X-Qen-Value").get(), str("one").get());
    CFHTTPMessageSetHeaderFieldValue(m.get(), str("x-qen-VALUE").get(), str("two").get());
    EXPECT_EQ(field(m.get(), "X-QEN-VALUE"), "two");
    EXPECT_EQ(fieldCount(m.get()), 1);
    Held<CFDictionaryRef> all(CFHTTPMessageCopyAllHeaderFields(m.get()));
    // The value came from the second call but the key must still be the spelling of the first: a
    // later set replaces the value and leaves the name alone.
    EXPECT_TRUE(CFDictionaryContainsKey(all.get(), str("X-Qen-Value").get()));

    // A null value removes the field, found here through a third spelling.
    CFHTTPMessageSetHeaderFieldValue(m.get(), str("x-qen-value").get(), nullptr);
    EXPECT_EQ(field(m.get(), "X-Qen-Value"), "(none)");
    EXPECT_EQ(fieldCount(m.get()), 0);
}

// Long names (beyond one block of characters) are found whatever their letter case and whether the
// string holds them as bytes or as UTF-16 units; names that differ in one character are not.
TEST(CFHTTPMessage, LongFieldNamesAreFoundInAnyCaseAndStorage) {
    // 2 + 70 + 11 + 40 = 123 characters, with letters of both cases, so the upper and lower forms
    // each differ from it.
    const std::string name = "X-" + std::string(70, 'a') + "-Long-Name-" + std::string(40, 'B');
    std::string upper = name, lower = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The name is pure ASCII, so widening each byte to one UniChar gives the same characters in
    // UTF-16.
    std::vector<UniChar> units(lower.begin(), lower.end());
    Held<CFStringRef> utf16(
        CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size())));
    Held<CFHTTPMessageRef> m = getRequest();
    CFHTTPMessageSetHeaderFieldValue(m.get(), str(name.c_str()).get(), str("long").get());
    EXPECT_EQ(field(m.get(), upper.c_str()), "long");
    EXPECT_EQ(field(m.get(), lower.c_str()), "long");
    Held<CFStringRef> value(CFHTTPMessageCopyHeaderFieldValue(m.get(), utf16.get()));
    ASSERT_TRUE(value);
    EXPECT_EQ(text(value.get()), "long");
    std::string other = name;
    // Index 60 lies inside the run of 'a' (2 to 71), so the length and everything around the
    // changed letter stay the same.
    other[60] = 'c';
    EXPECT_EQ(field(m.get(), other.c_str()), "(none)");
    other = name;
    // This change is in the last character, where a comparison that stops early would miss it. '['
    // comes right after 'Z' in ASCII and is no letter, so no case folding can make it equal to
    // 'B'.
    other.back() = '[';
    EXPECT_EQ(field(m.get(), other.c_str()), "(none)");
}

// Fields are found by the hash of their ASCII names, yet every lookup agrees with CFStringCompare's
// case-insensitive rule for each pair of names, ASCII or not (the Kelvin sign folds to "k"), however
// many fields came before and after some were removed.
TEST(CFHTTPMessage, FieldLookupAgreesWithCaseInsensitiveComparison) {
    // "X-Count2" extends "X-Count" by one character, so a match on a prefix would show. The
    // literal with "e" on its own line is split because 'e' is a hex digit and would otherwise be
    // read as part of the \x escape.
    const char* const spellings[] = {"X-k",
                                     "X-K",
                                     "x-k",
                                     "X-\xE2\x84\xAA",
                                     "Stra\xC3\x9F"
                                     "e",
                                     "STRASSE",
                                     "strasse",
                                     "X-Count",
                                     "x-COUNT",
                                     "X-Count2",
                                     "\xC3\x9C",
                                     "\xC3\xBC",
                                     "X-Filler-7"};
    std::vector<Held<CFStringRef>> names;
    for (const char* spelling : spellings)
        names.push_back(str(spelling));
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(spellings[i]);
        Held<CFHTTPMessageRef> m = getRequest();
        // Forty fields go in first, so that the name under test is looked up among many. Filler 7
        // is also in the spellings and is not a multiple of 3, so it survives the removals.
        for (int filler = 0; filler < 40; ++filler)
            CFHTTPMessageSetHeaderFieldValue(
                m.get(), str(("X-Filler-" + std::to_string(filler)).c_str()).get(), str("filler").get());
        for (int filler = 0; filler < 40; filler += 3) // removals move the later fields down
            CFHTTPMessageSetHeaderFieldValue(
                m.get(), str(("x-filler-" + std::to_string(filler)).c_str()).get(), nullptr);
        // For "X-Filler-7" this overwrites a field that is already there; the other names add a
        // new one.
        CFHTTPMessageSetHeaderFieldValue(m.get(), names[i].get(), str("set").get());
        for (size_t j = 0; j < names.size(); ++j) {
            // The expected result comes from CFStringCompare itself rather than from a table, so
            // the test holds the lookup to that rule for each ordered pair of names.
            const bool same = CFStringCompare(names[i].get(), names[j].get(), kCFCompareCaseInsensitive) ==
                              kCFCompareEqualTo;
            const bool filler = std::string(spellings[j]) == "X-Filler-7";
            EXPECT_EQ(field(m.get(), spellings[j]), same     ? "set"
                                                    : filler ? "filler"
                                                             : "(none)")
                << spellings[j];
        }
        EXPECT_EQ(field(m.get(), "X-FILLER-3"), "(none)");
        // Filler 38 is the last survivor, with 13 removed fields (0, 3, up to 36) before it, so it
        // has moved the furthest and would be lost if the lookup kept old positions.
        EXPECT_EQ(field(m.get(), "x-filler-38"), "filler");
        // The removals take 0, 3, up to 39, which is 14 fields, leaving 26. The name under test
        // makes 27, unless it is filler 7, which was counted already.
        EXPECT_EQ(fieldCount(m.get()), 40 - 14 + (std::string(spellings[i]) == "X-Filler-7" ? 0 : 1));
    }
}

TEST(CFHTTPMessage, RefusesFieldsThatCouldForgeHeaderLines) {
    struct Case {
        std::string name, value;
    };
    // Values with a NUL are built with an explicit length, as a plain literal would end at it.
    // "X-Bad\0" with length 6 therefore ends in a NUL byte and differs from "X-Bad".
    const Case cases[] = {
        {"X-Bad", std::string("a\r\nX-Forged: 1")},
        {"X-Bad", "a\nb"},
        {"X-Bad", "a\rb"},
        {"X-Bad", std::string("a\0b", 3)},
        {"X-Bad\r\nX-Forged", "1"},
        {std::string("X-Bad\0", 6), "1"},
        {"X-Bad: 1", "1"},
        {"X Bad", "1"},
        {"", "1"},
        // Strings with other characters than ASCII, checked in their UTF-8 form.
        {"X-Bad", "\xC3\xA9\r\nX-Forged: 1"},
        {"X-B\xC3\xA9"
         "d: 1",
         "1"},
        {"X-\xC3\xA9", std::string("\xC3\xA9\0", 3)},
    };
    for (const Case& c : cases) {
        Held<CFHTTPMessageRef> m = getRequest();
        // The field set beforehand shows that a refusal changes nothing: neither the old value nor
        // the number of fields.
        CFHTTPMessageSetHeaderFieldValue(m.get(), str("X-Bad").get(), str("kept").get());
        EXPECT_FALSE(_CFHTTPMessageSetHeaderFieldValueChecked(m.get(), str(c.name).get(), str(c.value).get()))
            << "name " << c.name.size() << " bytes, value " << c.value.size() << " bytes";
        // The public setter returns nothing, so its refusal can only be seen in the fields left as
        // they were; the checked one above reports it.
        CFHTTPMessageSetHeaderFieldValue(m.get(), str(c.name).get(), str(c.value).get());
        EXPECT_EQ(field(m.get(), "X-Bad"), "kept");
        EXPECT_EQ(fieldCount(m.get()), 1);
    }
    Held<CFHTTPMessageRef> m = getRequest();
    // An empty value is accepted, unlike the empty name in the cases above.
    EXPECT_TRUE(_CFHTTPMessageSetHeaderFieldValueChecked(m.get(), str("X-Empty").get(), str("").get()));
    EXPECT_EQ(field(m.get(), "X-Empty"), "");
}

// Values are checked for line ends eight bytes at a time: each of CR, LF and NUL is found at every
// place of a word and of the bytes after the last whole word, and no other ASCII byte is taken for one.
TEST(CFHTTPMessage, LineEndsAreFoundAnywhereInAValue) {
    // 21 bytes make two whole words of eight and five bytes after them, so the loop over positions
    // reaches both parts of the check.
    const std::string plain(21, 'v');
    for (const char stop : {'\r', '\n', '\0'}) {
        for (size_t at = 0; at < plain.size(); ++at) {
            std::string value = plain;
            value[at] = stop;
            Held<CFHTTPMessageRef> m = getRequest();
            EXPECT_FALSE(
                _CFHTTPMessageSetHeaderFieldValueChecked(m.get(), CFSTR("X-Value"), str(value).get()))
                << static_cast<int>(stop) << " at " << at;
        }
    }
    for (int byte = 1; byte < 128; ++byte) {
        if (byte == '\r' || byte == '\n') continue;
        // The places are the first and last byte of the first word, the first byte of the second
        // word and the last byte of the remainder.
        for (size_t at : {size_t(0), size_t(7), size_t(8), size_t(20)}) {
            std::string value = plain;
            value[at] = static_cast<char>(byte);
            Held<CFHTTPMessageRef> m = getRequest();
            EXPECT_TRUE(_CFHTTPMessageSetHeaderFieldValueChecked(m.get(), CFSTR("X-Value"), str(value).get()))
                << byte << " at " << at;
            // The value comes back byte for byte, so a space or tab at place 0 or 20 is not
            // trimmed.
            EXPECT_EQ(field(m.get(), "X-Value"), value);
        }
    }
}

// Each byte a name may not hold is found at every place of a name (in its whole eight-byte words and
// the bytes after them); every other ASCII byte is kept, and the field is found again by its name in
// the other letter case.
TEST(CFHTTPMessage, ForbiddenNameBytesAreFoundAnywhereInAName) {
    const std::string plain(21, 'n');
    // Names refuse three bytes more than values do: space, colon and tab. The skip list in the
    // second loop must name the same bytes, or a refused one would be expected to pass.
    for (const char stop : {'\r', '\n', '\0', ' ', ':', '\t'}) {
        for (size_t at = 0; at < plain.size(); ++at) {
            std::string name = plain;
            name[at] = stop;
            Held<CFHTTPMessageRef> m = getRequest();
            EXPECT_FALSE(_CFHTTPMessageSetHeaderFieldValueChecked(m.get(), str(name).get(), CFSTR("1")))
                << static_cast<int>(stop) << " at " << at;
            EXPECT_EQ(fieldCount(m.get()), 0);
        }
    }
    for (int byte = 1; byte < 128; ++byte) {
        if (byte == '\r' || byte == '\n' || byte == ' ' || byte == ':' || byte == '\t') continue;
        for (size_t at : {size_t(0), size_t(7), size_t(8), size_t(20)}) {
            std::string name = plain;
            name[at] = static_cast<char>(byte);
            Held<CFHTTPMessageRef> m = getRequest();
            EXPECT_TRUE(_CFHTTPMessageSetHeaderFieldValueChecked(m.get(), str(name).get(), CFSTR("1")))
                << byte << " at " << at;
            std::string upper = name;
            // Only a to z are changed, so a punctuation byte placed in the name stays as it is and
            // must be matched exactly.
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            EXPECT_EQ(field(m.get(), upper.c_str()), "1") << byte << " at " << at;
        }
    }
}

TEST(CFHTTPMessage, CreatedResponseHasAStatusLine) {
    Held<CFHTTPMessageRef> r(CFHTTPMessageCreateResponse(nullptr, 404, nullptr, kCFHTTPVersion1_1));
    ASSERT_TRUE(r);
    EXPECT_FALSE(CFHTTPMessageIsRequest(r.get()));
    EXPECT_EQ(CFHTTPMessageGetResponseStatusCode(r.get()), 404);
    Held<CFStringRef> line(CFHTTPMessageCopyResponseStatusLine(r.get()));
    // No reason was passed, so the phrase is the standard one for 404.
    EXPECT_EQ(text(line.get()), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(CFHTTPMessageCreateResponse(nullptr, 42, nullptr, kCFHTTPVersion1_1), nullptr);
}

TEST(CFHTTPMessage, ParsesAResponseFedByteByByte) {
    const std::string wire = "HTTP/1.1 503 Service Unavailable\r\n"
                             "Retry-After: 120\r\n"
                             "X-Folded: first\r\n"
                             "  second\r\n"
                             "Set-Cookie: a=1\r\n"
                             "set-cookie: b=2\r\n"
                             "\r\n"
                             "body\r\n\r\nmore";
    Held<CFHTTPMessageRef> r(CFHTTPMessageCreateEmpty(nullptr, false));
    for (size_t i = 0; i < wire.size(); ++i) {
        // The check runs before byte i is appended, when only the bytes before it are in. The
        // header is thus complete first at the 'b' of "body", right after the blank line's final
        // LF, and not one byte sooner.
        EXPECT_EQ(CFHTTPMessageIsHeaderComplete(r.get()), i >= wire.find("body")) << i;
        ASSERT_TRUE(CFHTTPMessageAppendBytes(r.get(), reinterpret_cast<const UInt8*>(&wire[i]), 1)) << i;
    }
    EXPECT_EQ(CFHTTPMessageGetResponseStatusCode(r.get()), 503);
    Held<CFStringRef> line(CFHTTPMessageCopyResponseStatusLine(r.get()));
    EXPECT_EQ(text(line.get()), "HTTP/1.1 503 Service Unavailable");
    Held<CFStringRef> version(CFHTTPMessageCopyVersion(r.get()));
    EXPECT_EQ(text(version.get()), "HTTP/1.1");
    EXPECT_EQ(field(r.get(), "retry-after"), "120");
    // The line end and the two leading spaces of the folded line become a single space.
    EXPECT_EQ(field(r.get(), "X-Folded"), "first second");
    // Repeated fields are joined with ", " in the order received, though their names differ in
    // case.
    EXPECT_EQ(field(r.get(), "Set-Cookie"), "a=1, b=2");
    Held<CFDataRef> body(CFHTTPMessageCopyBody(r.get()));
    ASSERT_TRUE(body);
    // The blank line within the body must stay in it: once the header is complete, a further CRLF
    // pair has no meaning for the parser.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(body.get())),
                          static_cast<size_t>(CFDataGetLength(body.get()))),
              "body\r\n\r\nmore");
}

// A received header is read in full by whatever first asks for more than its status code.
TEST(CFHTTPMessage, ReceivedFieldsAreWholeWhateverAsksFirst) {
    const std::string wire = "HTTP/1.0 408 Request Timeout\r\n"
                             "Retry-After: 7\r\n"
                             "Via: a\r\n"
                             "via: b\r\n"
                             "\r\n";
    using First = std::function<Held<CFHTTPMessageRef>(CFHTTPMessageRef)>;
    // Retaining gives the returned holder a reference of its own, so the message can be held twice
    // here just as the "copy" step holds a second message.
    auto same = [](CFHTTPMessageRef m) { return Held<CFHTTPMessageRef>((CFHTTPMessageRef)CFRetain(m)); };
    const std::vector<std::pair<const char*, First>> firsts = {
        {"status code",
         [&](CFHTTPMessageRef m) {
             EXPECT_EQ(CFHTTPMessageGetResponseStatusCode(m), 408);
             return same(m);
         }},
        {"copy",
         [](CFHTTPMessageRef m) { return Held<CFHTTPMessageRef>(CFHTTPMessageCreateCopy(nullptr, m)); }},
        {"version",
         [&](CFHTTPMessageRef m) {
             Held<CFStringRef> version(CFHTTPMessageCopyVersion(m));
             EXPECT_EQ(text(version.get()), "HTTP/1.0");
             return same(m);
         }},
        {"a field set",
         [&](CFHTTPMessageRef m) {
             // Setting a field before the received ones were asked for must neither drop nor
             // replace them; the checks in the loop below look for both.
             CFHTTPMessageSetHeaderFieldValue(m, CFSTR("X-Added"), CFSTR("1"));
             return same(m);
         }},
        {"all fields",
         [&](CFHTTPMessageRef m) {
             // Three field lines count as two, because "Via" and "via" are merged.
             EXPECT_EQ(fieldCount(m), 2);
             return same(m);
         }},
    };
    for (const auto& first : firsts) {
        Held<CFHTTPMessageRef> r(CFHTTPMessageCreateEmpty(nullptr, false));
        ASSERT_TRUE(CFHTTPMessageAppendBytes(r.get(), reinterpret_cast<const UInt8*>(wire.data()),
                                             static_cast<CFIndex>(wire.size())));
        // The message is new for each entry, so the step really is the first to ask; the checks
        // then run on what it returned, the same message or the copy.
        Held<CFHTTPMessageRef> m = first.second(r.get());
        ASSERT_TRUE(m) << first.first;
        EXPECT_EQ(CFHTTPMessageGetResponseStatusCode(m.get()), 408) << first.first;
        EXPECT_EQ(field(m.get(), "retry-after"), "7") << first.first;
        EXPECT_EQ(field(m.get(), "Via"), "a, b") << first.first;
        Held<CFStringRef> line(CFHTTPMessageCopyResponseStatusLine(m.get()));
        EXPECT_EQ(text(line.get()), "HTTP/1.0 408 Request Timeout") << first.first;
    }
}

TEST(CFHTTPMessage, RefusesWhatIsNotAResponse) {
    // The value alone is as long as the bound for the whole header, so the status line and the
    // field name push the total past it.
    const std::string big(static_cast<size_t>(kCFHTTPMessageMaxHeaderLength), 'v');
    const std::string cases[] = {
        "THIS IS NOT HTTP\r\n\r\n",
        "HTTP/1.1 2x0 OK\r\n\r\n",
        "HTTP/1.1 20 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
        "HTTP/1.1 200 OK\r\n continuation first\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\n\r\n",
    };
    for (const std::string& wire : cases) {
        Held<CFHTTPMessageRef> r(CFHTTPMessageCreateEmpty(nullptr, false));
        EXPECT_FALSE(CFHTTPMessageAppendBytes(r.get(), reinterpret_cast<const UInt8*>(wire.data()),
                                              static_cast<CFIndex>(wire.size())))
            << wire.substr(0, 40);
        // A refused message stays incomplete and reports status 0, even where the status line
        // itself was a valid 200 and only a later field was bad.
        EXPECT_FALSE(CFHTTPMessageIsHeaderComplete(r.get()));
        EXPECT_EQ(CFHTTPMessageGetResponseStatusCode(r.get()), 0);
    }
    Held<CFHTTPMessageRef> request = getRequest();
    // A created request already has its complete header, and it takes no received bytes, not even
    // one.
    EXPECT_FALSE(CFHTTPMessageAppendBytes(request.get(), reinterpret_cast<const UInt8*>("x"), 1));
}
