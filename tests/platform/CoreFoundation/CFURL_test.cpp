#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using qensub_test::cfString;
using qensub_test::Held;
using qensub_test::text;

const char* const kNull = "<null>";

// The text of a string it takes over.
std::string owned(CFStringRef s) {
    Held<CFStringRef> holder(s);
    return text(s);
}

Held<CFURLRef> url(const std::string& s, CFURLRef base = nullptr) {
    return Held<CFURLRef>(CFURLCreateWithString(nullptr, cfString(s).get(), base));
}

std::string absoluteText(CFURLRef u) {
    Held<CFURLRef> absolute(CFURLCopyAbsoluteURL(u));
    return absolute ? text(CFURLGetString(absolute.get())) : kNull;
}

std::string fileSystemRepresentation(CFURLRef u, bool resolve = true) {
    UInt8 buffer[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(u, resolve, buffer, sizeof buffer)) return kNull;
    return reinterpret_cast<const char*>(buffer);
}

// The examples of RFC 3986 section 5.4 (normal and abnormal), strict parser.
TEST(CFURL, ResolvesTheReferenceExamplesOfRFC3986) {
    struct Case {
        const char* reference;
        const char* target;
    };
    const Case cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    Held<CFURLRef> base = url("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    for (const Case& c : cases) {
        Held<CFURLRef> relative = url(c.reference, base.get());
        ASSERT_TRUE(relative) << c.reference;
        EXPECT_EQ(text(CFURLGetString(relative.get())), c.reference);
        EXPECT_EQ(absoluteText(relative.get()), c.target) << c.reference;
    }
    // A string with a scheme keeps no base; one without keeps it, and resolves through a relative base.
    EXPECT_EQ(CFURLGetBaseURL(url("g:h", base.get()).get()), nullptr);
    Held<CFURLRef> middle = url("x/y/", base.get());
    Held<CFURLRef> chained = url("../z", middle.get());
    EXPECT_EQ(CFURLGetBaseURL(chained.get()), middle.get());
    EXPECT_EQ(absoluteText(chained.get()), "http://a/b/c/x/z");
}

TEST(CFURL, ExtractsComponents) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* netLocation;
        const char* host;
        SInt32 port;
        const char* user;
        const char* password;
        const char* path;
        const char* query;
        const char* fragment;
        const char* resourceSpecifier;
        bool decomposable;
        bool directory;
    };
    const Case cases[] = {
        {"http://us%40er:pa%20ss@www.example.com:8080/a/b%20c/?q=%41&r#frag", "http",
         "us%40er:pa%20ss@www.example.com:8080", "www.example.com", 8080, "us@er", "pa ss", "/a/b%20c/",
         "q=%41&r", "frag", "?q=%41&r#frag", true, true},
        {"HTTPS://[::1]:443/x", "HTTPS", "[::1]:443", "::1", 443, kNull, kNull, "/x", kNull, kNull, kNull,
         true, false},
        {"http://[fe80::1%25eth0]/", "http", "[fe80::1%25eth0]", "fe80::1%eth0", -1, kNull, kNull, "/", kNull,
         kNull, kNull, true, true},
        {"http://host:0/p", "http", "host:0", "host", 0, kNull, kNull, "/p", kNull, kNull, kNull, true,
         false},
        {"http://host:/p", "http", "host:", "host", -1, kNull, kNull, "/p", kNull, kNull, kNull, true, false},
        {"http://host", "http", "host", "host", -1, kNull, kNull, "", kNull, kNull, kNull, true, false},
        {"http://u@h?", "http", "u@h", "h", -1, "u", kNull, "", "", kNull, "?", true, false},
        {"file:///tmp/a%20b", "file", kNull, kNull, -1, kNull, kNull, "/tmp/a%20b", kNull, kNull, kNull, true,
         false},
        {"mailto:someone@example.com?subject=hi", "mailto", kNull, kNull, -1, kNull, kNull, kNull,
         "subject=hi", kNull, "someone@example.com?subject=hi", false, false},
        {"relative/path#top", kNull, kNull, kNull, -1, kNull, kNull, "relative/path", kNull, "top", "#top",
         true, false},
    };
    for (const Case& c : cases) {
        Held<CFURLRef> u = url(c.url);
        ASSERT_TRUE(u) << c.url;
        SCOPED_TRACE(c.url);
        EXPECT_EQ(owned(CFURLCopyScheme(u.get())), c.scheme);
        EXPECT_EQ(owned(CFURLCopyNetLocation(u.get())), c.netLocation);
        EXPECT_EQ(owned(CFURLCopyHostName(u.get())), c.host);
        EXPECT_EQ(CFURLGetPortNumber(u.get()), c.port);
        EXPECT_EQ(owned(CFURLCopyUserName(u.get())), c.user);
        EXPECT_EQ(owned(CFURLCopyPassword(u.get())), c.password);
        EXPECT_EQ(owned(CFURLCopyPath(u.get())), c.path);
        EXPECT_EQ(owned(CFURLCopyQueryString(u.get(), nullptr)), c.query);
        EXPECT_EQ(owned(CFURLCopyFragment(u.get(), nullptr)), c.fragment);
        EXPECT_EQ(owned(CFURLCopyResourceSpecifier(u.get())), c.resourceSpecifier);
        EXPECT_EQ(CFURLCanBeDecomposed(u.get()), c.decomposable);
        EXPECT_EQ(CFURLHasDirectoryPath(u.get()), c.directory);
        EXPECT_EQ(text(CFURLGetString(u.get())), c.url);
    }
}

TEST(CFURL, RelativeURLsTakeSchemeAndAuthorityFromTheirBase) {
    Held<CFURLRef> base = url("http://u@a:81/b/");
    Held<CFURLRef> relative = url("g?y", base.get());
    EXPECT_EQ(owned(CFURLCopyScheme(relative.get())), "http");
    EXPECT_EQ(owned(CFURLCopyHostName(relative.get())), "a");
    EXPECT_EQ(CFURLGetPortNumber(relative.get()), 81);
    EXPECT_EQ(owned(CFURLCopyUserName(relative.get())), "u");
    EXPECT_EQ(owned(CFURLCopyPath(relative.get())), "g");
    EXPECT_EQ(owned(CFURLCopyQueryString(relative.get(), nullptr)), "y");
    EXPECT_TRUE(CFURLHasDirectoryPath(url("", base.get()).get()));
    Held<CFURLRef> otherHost = url("//c/d", base.get());
    EXPECT_EQ(owned(CFURLCopyHostName(otherHost.get())), "c");
    EXPECT_EQ(CFURLGetPortNumber(otherHost.get()), -1);
}

TEST(CFURL, RefusesTextThatIsNoURL) {
    const char* const invalid[] = {
        "http://a b/",    "http://a/%zz",    "http://a/%4",     "http://a/%",    "http://a/\"",
        "http://a/<x>",   "http://a/\\",     "http://a/{}",     "http://a/^",    "http://a/`",
        "http://a/|",     "http://ä/",       "1http://x",       ":nothing",      "http://[::1/",
        "http://[zz::]/", "http://[::1]x/",  "http://h:99999/", "http://h:8a/",  "http://a/#x#y",
        "http://a/[x]",   "http://a/?q=[1]", "http://a@b@c/",   "http://h:1:2/", "http://[v1]/",
        "http://a/\x01",
    };
    for (const char* s : invalid)
        EXPECT_FALSE(url(s)) << s;
    EXPECT_FALSE(CFURLCreateWithString(nullptr, nullptr, nullptr));
    const char* const valid[] = {"",
                                 "#",
                                 "?",
                                 "http://h:65535/",
                                 "http://[v7.a:b]/",
                                 "x:",
                                 "a+b.c-d:x",
                                 "http://[::ffff:1.2.3.4]/",
                                 "http://a/!$&'()*+,;=:@~"};
    for (const char* s : valid)
        EXPECT_TRUE(url(s)) << s;
}

// Each ASCII character alone in the path, the query and the fragment, as bytes and as a string:
// accepted exactly when RFC 3986's grammar lets it stand there unescaped.
TEST(CFURL, TakesTheCharactersOfRFC3986AndNoOthers) {
    const std::string unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    const std::string subDelims = "!$&'()*+,;=";
    const std::string path = unreserved + subDelims + ":@/";
    const std::string query = path + "?";
    const struct {
        const char* part;
        std::string before;
        std::string allowed;
    } parts[] = {
        {"path", "http://h/p", path + "?#"}, // '?' and '#' start the next part
        {"query", "http://h/p?q", query + "#"},
        {"fragment", "http://h/p#f", query},
    };
    for (const auto& part : parts) {
        for (int c = 0; c < 0x80; ++c) {
            SCOPED_TRACE(std::string(part.part) + " " + std::to_string(c));
            const std::string candidate = part.before + static_cast<char>(c);
            const bool allowed = c != 0 && part.allowed.find(static_cast<char>(c)) != std::string::npos;
            Held<CFURLRef> fromBytes(
                CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(candidate.data()),
                                     static_cast<CFIndex>(candidate.size()), kCFStringEncodingUTF8, nullptr));
            EXPECT_EQ(static_cast<bool>(fromBytes), allowed);
            if (fromBytes) {
                EXPECT_EQ(text(CFURLGetString(fromBytes.get())), candidate);
            }
            Held<CFStringRef> string(CFStringCreateWithBytes(
                nullptr, reinterpret_cast<const UInt8*>(candidate.data()),
                static_cast<CFIndex>(candidate.size()), kCFStringEncodingASCII, false));
            EXPECT_EQ(
                static_cast<bool>(Held<CFURLRef>(CFURLCreateWithString(nullptr, string.get(), nullptr))),
                allowed);
        }
    }
}

TEST(CFURL, EqualityHashAndDescription) {
    Held<CFURLRef> base = url("http://a/b/");
    Held<CFURLRef> a = url("g", base.get());
    Held<CFURLRef> b = url("g", url("http://a/b/").get());
    Held<CFURLRef> absolute = url("http://a/b/g");
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
    EXPECT_FALSE(CFEqual(a.get(), absolute.get()));
    EXPECT_FALSE(CFEqual(a.get(), url("g").get()));
    EXPECT_TRUE(CFEqual(absolute.get(), Held<CFURLRef>(CFURLCopyAbsoluteURL(a.get())).get()));
    EXPECT_EQ(owned(CFCopyDescription(absolute.get())), "http://a/b/g");
    EXPECT_EQ(owned(CFCopyDescription(a.get())), "g -- http://a/b/");
    EXPECT_EQ(CFGetTypeID(a.get()), CFURLGetTypeID());
}

TEST(CFURL, CreatesFromBytesInAnEncoding) {
    const UInt8 latin1[] = {'h', 't', 't', 'p', ':', '/', '/', 'h', '/', 'x'};
    Held<CFURLRef> u(
        CFURLCreateWithBytes(nullptr, latin1, sizeof latin1, kCFStringEncodingISOLatin1, nullptr));
    EXPECT_EQ(text(CFURLGetString(u.get())), "http://h/x");
    const UInt8 badUTF8[] = {'h', ':', 0xC3};
    EXPECT_FALSE(CFURLCreateWithBytes(nullptr, badUTF8, sizeof badUTF8, kCFStringEncodingUTF8, nullptr));
    // Text outside ASCII is no URL text in any encoding; ASCII text is the same in all of them.
    const UInt8 umlautUTF8[] = {'h', ':', 0xC3, 0xA4};
    EXPECT_FALSE(
        CFURLCreateWithBytes(nullptr, umlautUTF8, sizeof umlautUTF8, kCFStringEncodingUTF8, nullptr));
    const UInt8 umlautLatin1[] = {'h', ':', 0xE4};
    EXPECT_FALSE(CFURLCreateWithBytes(nullptr, umlautLatin1, sizeof umlautLatin1, kCFStringEncodingISOLatin1,
                                      nullptr));
    const UInt8 ascii[] = {'h', ':', 'x'};
    const CFStringEncoding encodings[] = {kCFStringEncodingUTF8, kCFStringEncodingASCII,
                                          kCFStringEncodingISOLatin1};
    for (CFStringEncoding encoding : encodings)
        EXPECT_EQ(
            text(CFURLGetString(
                Held<CFURLRef>(CFURLCreateWithBytes(nullptr, ascii, sizeof ascii, encoding, nullptr)).get())),
            "h:x");
    Held<CFURLRef> base = url("http://h/a/b");
    Held<CFURLRef> relative(CFURLCreateWithBytes(nullptr, ascii + 2, 1, kCFStringEncodingUTF8, base.get()));
    EXPECT_EQ(absoluteText(relative.get()), "http://h/a/x");
}

TEST(CFURL, FileSystemPathsRoundTrip) {
    struct Case {
        const char* path;
        bool directory;
        const char* url;
        const char* fileSystemPath;
    };
    const Case cases[] = {
        {"/tmp/a b", false, "file:///tmp/a%20b", "/tmp/a b"},
        {"/tmp/über/日本.txt", false, "file:///tmp/%C3%BCber/%E6%97%A5%E6%9C%AC.txt", "/tmp/über/日本.txt"},
        {"/tmp/100%/x?y#z;[1]", false, "file:///tmp/100%25/x%3Fy%23z;%5B1%5D", "/tmp/100%/x?y#z;[1]"},
        {"/tmp/dir", true, "file:///tmp/dir/", "/tmp/dir"},
        {"/", true, "file:///", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Held<CFURLRef> u(CFURLCreateWithFileSystemPath(nullptr, cfString(c.path).get(), kCFURLPOSIXPathStyle,
                                                       c.directory));
        ASSERT_TRUE(u);
        EXPECT_EQ(text(CFURLGetString(u.get())), c.url);
        EXPECT_EQ(owned(CFURLCopyFileSystemPath(u.get(), kCFURLPOSIXPathStyle)), c.fileSystemPath);
        EXPECT_EQ(fileSystemRepresentation(u.get()), c.fileSystemPath);
        EXPECT_EQ(CFURLHasDirectoryPath(u.get()), c.directory);
        std::string bytes = c.path;
        Held<CFURLRef> fromBytes(
            CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                                    static_cast<CFIndex>(bytes.size()), c.directory));
        EXPECT_TRUE(CFEqual(u.get(), fromBytes.get()));
        EXPECT_TRUE(CFEqual(u.get(), url(c.url).get()));
    }
}

TEST(CFURL, RelativeFileSystemPathsUseTheCurrentDirectory) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    Held<CFURLRef> u(CFURLCreateWithFileSystemPath(nullptr, CFSTR("sub/a b"), kCFURLPOSIXPathStyle, false));
    ASSERT_TRUE(u);
    EXPECT_EQ(text(CFURLGetString(u.get())), "sub/a%20b");
    ASSERT_TRUE(CFURLGetBaseURL(u.get()));
    EXPECT_TRUE(CFURLHasDirectoryPath(CFURLGetBaseURL(u.get())));
    EXPECT_EQ(fileSystemRepresentation(u.get()), std::string(cwd) + "/sub/a b");
    EXPECT_EQ(fileSystemRepresentation(u.get(), false), "sub/a b");
    EXPECT_EQ(owned(CFURLCopyFileSystemPath(u.get(), kCFURLPOSIXPathStyle)), "sub/a b");
    // A colon in the first segment is escaped so that it cannot read as a scheme.
    Held<CFURLRef> colon(CFURLCreateWithFileSystemPath(nullptr, CFSTR("a:b"), kCFURLPOSIXPathStyle, false));
    EXPECT_EQ(text(CFURLGetString(colon.get())), "a%3Ab");
    EXPECT_EQ(fileSystemRepresentation(colon.get(), false), "a:b");
}

TEST(CFURL, FileSystemRepresentationKeepsAnyBytesAndRefusesTheRest) {
    const UInt8 latin1Path[] = {'/', 't', 'm', 'p', '/', 0xFF};
    Held<CFURLRef> u(CFURLCreateFromFileSystemRepresentation(nullptr, latin1Path, sizeof latin1Path, false));
    EXPECT_EQ(text(CFURLGetString(u.get())), "file:///tmp/%FF");
    EXPECT_EQ(fileSystemRepresentation(u.get()), std::string(latin1Path, latin1Path + sizeof latin1Path));
    EXPECT_EQ(owned(CFURLCopyFileSystemPath(u.get(), kCFURLPOSIXPathStyle)), kNull); // no UTF-8

    const UInt8 withNul[] = {'/', 'a', 0, 'b'};
    EXPECT_FALSE(CFURLCreateFromFileSystemRepresentation(nullptr, withNul, sizeof withNul, false));
    EXPECT_FALSE(CFURLCreateWithFileSystemPath(nullptr, CFSTR(""), kCFURLPOSIXPathStyle, false));
    EXPECT_FALSE(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/x"), kCFURLWindowsPathStyle, false));

    for (const char* s : {"http://h/x", "file:///a%00b", "file://elsewhere/x", "mailto:x"}) {
        EXPECT_EQ(fileSystemRepresentation(url(s).get()), kNull) << s;
    }
    EXPECT_EQ(fileSystemRepresentation(url("file://localhost/x/").get()), "/x");
    UInt8 small[4];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url("file:///abcd").get(), true, small, sizeof small));
}

TEST(CFURL, AppendsAndDeletesPathComponents) {
    struct Append {
        const char* url;
        const char* component;
        bool directory;
        const char* result;
    };
    const Append appends[] = {
        {"file:///tmp", "a b", false, "file:///tmp/a%20b"},
        {"file:///tmp/", "x", true, "file:///tmp/x/"},
        {"http://h", "p", false, "http://h/p"},
        {"http://h/a?q=1#f", "b/c", false, "http://h/a/b/c?q=1#f"},
        {"http://h/", "日?#%", false, "http://h/%E6%97%A5%3F%23%25"},
        {"", "a:b", false, "a%3Ab"},
    };
    for (const Append& a : appends) {
        Held<CFURLRef> result(CFURLCreateCopyAppendingPathComponent(
            nullptr, url(a.url).get(), cfString(a.component).get(), a.directory));
        ASSERT_TRUE(result) << a.url;
        EXPECT_EQ(text(CFURLGetString(result.get())), a.result) << a.url;
    }
    Held<CFURLRef> base = url("http://h/d/");
    Held<CFURLRef> appended(
        CFURLCreateCopyAppendingPathComponent(nullptr, url("e", base.get()).get(), CFSTR("f"), false));
    EXPECT_EQ(absoluteText(appended.get()), "http://h/d/e/f");
    EXPECT_FALSE(CFURLCreateCopyAppendingPathComponent(nullptr, url("mailto:x").get(), CFSTR("f"), false));

    struct Delete {
        const char* url;
        const char* result;
    };
    const Delete deletes[] = {
        {"http://h/a/b", "http://h/a/"},
        {"http://h/a/b/", "http://h/a/"},
        {"http://h/", "http://h/"},
        {"http://h", "http://h/"},
        {"a", "./"},
        {"../", "../../"},
        {"", "../"},
        {"http://h/a?q", "http://h/?q"},
    };
    for (const Delete& d : deletes) {
        Held<CFURLRef> result(CFURLCreateCopyDeletingLastPathComponent(nullptr, url(d.url).get()));
        ASSERT_TRUE(result) << d.url;
        EXPECT_EQ(text(CFURLGetString(result.get())), d.result) << d.url;
    }
}

TEST(CFURL, LastPathComponentAndExtension) {
    struct Case {
        const char* url;
        const char* component;
        const char* extension;
    };
    const Case cases[] = {
        {"file:///a/b.tar.gz", "b.tar.gz", "gz"},
        {"file:///a/.hidden", ".hidden", kNull},
        {"file:///a/b%20c.d/", "b c.d", "d"},
        {"file:///", "/", kNull},
        {"http://h", "", kNull},
        {"http://h/x.", "x.", kNull},
        {"rel", "rel", kNull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(owned(CFURLCopyLastPathComponent(url(c.url).get())), c.component) << c.url;
        EXPECT_EQ(owned(CFURLCopyPathExtension(url(c.url).get())), c.extension) << c.url;
    }
}

TEST(CFURL, AddsPercentEscapes) {
    struct Case {
        const char* original;
        const char* leaveUnescaped;
        const char* toEscape;
        CFStringEncoding encoding;
        const char* result;
    };
    const Case cases[] = {
        {"a b/ü%?#", nullptr, nullptr, kCFStringEncodingUTF8, "a%20b/%C3%BC%25?#"},
        {"a&b=c+d", nullptr, "&=+", kCFStringEncodingUTF8, "a%26b%3Dc%2Bd"},
        {"a b<", " ", nullptr, kCFStringEncodingUTF8, "a b%3C"},
        {"😀", nullptr, nullptr, kCFStringEncodingUTF8, "%F0%9F%98%80"},
        {"ü", nullptr, nullptr, kCFStringEncodingISOLatin1, "%FC"},
        {"€", nullptr, nullptr, kCFStringEncodingISOLatin1, kNull},
    };
    for (const Case& c : cases) {
        Held<CFStringRef> leave = c.leaveUnescaped ? cfString(c.leaveUnescaped) : nullptr;
        Held<CFStringRef> escape = c.toEscape ? cfString(c.toEscape) : nullptr;
        EXPECT_EQ(owned(CFURLCreateStringByAddingPercentEscapes(nullptr, cfString(c.original).get(),
                                                                leave.get(), escape.get(), c.encoding)),
                  c.result)
            << c.original;
    }
}

TEST(CFURL, ReplacesPercentEscapes) {
    struct Case {
        const char* original;
        const char* leaveEscaped;
        CFStringEncoding encoding;
        const char* result;
    };
    const Case cases[] = {
        {"a%20b%C3%bc", "", kCFStringEncodingUTF8, "a bü"},
        {"a%20b", nullptr, kCFStringEncodingUTF8, "a%20b"},
        {"a%2Fb%20%2f", "/", kCFStringEncodingUTF8, "a%2Fb %2f"},
        {"%E6%97%A5%F0%9F%98%80", "", kCFStringEncodingUTF8, "日😀"},
        {"%zz", "", kCFStringEncodingUTF8, kNull},
        {"%4", "", kCFStringEncodingUTF8, kNull},
        {"%C3", "", kCFStringEncodingUTF8, kNull},
        {"%FC", "", kCFStringEncodingISOLatin1, "ü"},
    };
    for (const Case& c : cases) {
        Held<CFStringRef> leave = c.leaveEscaped ? cfString(c.leaveEscaped) : nullptr;
        EXPECT_EQ(owned(CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
                      nullptr, cfString(c.original).get(), leave.get(), c.encoding)),
                  c.result)
            << c.original;
    }
    EXPECT_EQ(owned(CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("%41"), CFSTR(""))), "A");
    Held<CFURLRef> u = url("http://h/?a=%20b&c=%2526#x%20y");
    EXPECT_EQ(owned(CFURLCopyQueryString(u.get(), CFSTR(""))), "a= b&c=%26");
    EXPECT_EQ(owned(CFURLCopyFragment(u.get(), CFSTR(""))), "x y");
}

TEST(CFURL, FileStreamsOpenFileURLs) {
    qensub_test::TemporaryFolder folder;
    std::string path = folder.file("a file ü.txt");
    Held<CFURLRef> u(
        CFURLCreateWithFileSystemPath(nullptr, cfString(path).get(), kCFURLPOSIXPathStyle, false));
    ASSERT_TRUE(u);
    Held<CFWriteStreamRef> out(CFWriteStreamCreateWithFile(nullptr, u.get()));
    ASSERT_TRUE(out);
    ASSERT_TRUE(CFWriteStreamOpen(out.get()));
    const UInt8 bytes[] = {'h', 'i'};
    EXPECT_EQ(CFWriteStreamWrite(out.get(), bytes, sizeof bytes), 2);
    CFWriteStreamClose(out.get());

    std::ifstream written(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hi");

    Held<CFReadStreamRef> in(CFReadStreamCreateWithFile(nullptr, u.get()));
    ASSERT_TRUE(in);
    ASSERT_TRUE(CFReadStreamOpen(in.get()));
    UInt8 buffer[8];
    EXPECT_EQ(CFReadStreamRead(in.get(), buffer, sizeof buffer), 2);
    CFReadStreamClose(in.get());

    EXPECT_FALSE(Held<CFReadStreamRef>(CFReadStreamCreateWithFile(nullptr, url("http://h/x").get())));
    EXPECT_FALSE(Held<CFWriteStreamRef>(CFWriteStreamCreateWithFile(nullptr, url("mailto:x").get())));
}

} // namespace
