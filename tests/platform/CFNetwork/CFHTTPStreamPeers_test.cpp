// HTTP read streams against real third-party peers: nginx (plain and TLS) and the tinyproxy proxy,
// and TLS handshakes that break off.
#include "Servers.h"
#include "StreamHarness.h"

#include <gtest/gtest.h>

using namespace cfnetwork_test;
using qensub_test::NginxServer;
using qensub_test::RecordingServer;
using qensub_test::TinyProxy;

namespace {

// The type callbacks make the dictionary retain its keys and values, so callers may release their
// own references. A key given twice keeps the last value. The object stays mutable behind its
// immutable type, which ProxiesAreUsedAsConfigured relies on when it changes one later.
Held<CFDictionaryRef> dictionary(const std::vector<std::pair<CFStringRef, CFTypeRef>>& entries) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (const auto& [key, value] : entries)
        CFDictionarySetValue(d, key, value);
    return Held<CFDictionaryRef>(d);
}

Held<CFNumberRef> number(int value) {
    return Held<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberIntType, &value));
}

// Runs one request to its end and hands back the Transfer for the caller to judge; a null property
// means that none is set. The checks here are EXPECTs because an ASSERT cannot be used in a
// function that returns a value, so a failed step still returns a Transfer.
std::unique_ptr<Transfer> fetchWith(const std::string& address, CFStringRef property, CFTypeRef value,
                                    const std::string& method = "GET", const std::string* body = nullptr) {
    Held<CFHTTPMessageRef> request = makeRequest(method, address, {{"X-Qen", "wire"}}, body);
    auto t = std::make_unique<Transfer>(request.get());
    if (property != nullptr) {
        EXPECT_TRUE(t->setProperty(property, value));
    }
    double seconds = 10;
    Held<CFNumberRef> timeout(CFNumberCreate(nullptr, kCFNumberDoubleType, &seconds));
    // The timeout must be set before start(), since an open stream refuses the property.
    t->setProperty(_kCFStreamPropertyReadTimeout, timeout.get());
    EXPECT_TRUE(t->start());
    EXPECT_TRUE(runUntilFinished({t.get()}));
    return t;
}

} // namespace

TEST(CFHTTPStreamPeers, NginxServesAndRelaysRequests) {
    RecordingServer recorder;
    // The recorder's port goes to nginx so that requests under /record/ are relayed there; the
    // recorder then shows what nginx received from the client.
    NginxServer nginx(false, recorder.port());
    nginx.writeFile("greeting.txt", "hello from a file\n");

    auto ok = fetchWith(nginx.url("/ok"), nullptr, nullptr);
    EXPECT_TRUE(ok->ended);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "ok\n");
    auto file = fetchWith(nginx.url("/files/greeting.txt"), nullptr, nullptr);
    EXPECT_EQ(file->body, "hello from a file\n");
    // A 204 answer carries no body, so the stream has to end on the header alone instead of
    // waiting for bytes.
    auto empty = fetchWith(nginx.url("/nocontent"), nullptr, nullptr);
    EXPECT_TRUE(empty->ended);
    EXPECT_EQ(empty->status, 204);
    // An HTTP error status is still a complete answer: status is filled in by the end event, so
    // reading 404 here also shows that the stream ended and did not fail.
    auto missing = fetchWith(nginx.url("/files/absent"), nullptr, nullptr);
    EXPECT_EQ(missing->status, 404);

    std::string body = "Key1: value one\nKey2: value two\n";
    auto post = fetchWith(nginx.url("/record/submit?kind=dis"), nullptr, nullptr, "POST", &body);
    EXPECT_TRUE(post->ended);
    auto requests = recorder.requests();
    // The count of one also shows that nginx answered the four earlier requests itself. It is an
    // ASSERT because the lines below index requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/record/submit");
    EXPECT_EQ(requests[0].query, "kind=dis");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("X-Qen"), "wire");
    // The body is 32 bytes long, two lines of 16, so the access log must hold a line with "POST
    // /record/submit?kind=dis HTTP/1.1 200 32".
    const std::string postLine = "POST /record/submit?kind=dis HTTP/1.1 200 " + std::to_string(body.size());
    const std::string log = nginx.accessLog(postLine);
    EXPECT_NE(log.find(postLine), std::string::npos) << log;
}

TEST(CFHTTPStreamPeers, TLSPeersAreVerified) {
    NginxServer nginx(true);
    Held<CFStringRef> caFile = str(nginx.caFile()), caFolder = str(nginx.caFolder());
    Held<CFStringRef> localhost = str("localhost"), otherName = str("other.example");
    struct Case {
        const char* what;
        Held<CFDictionaryRef> settings;
        SInt32 error; // 0: the request succeeds
    };
    // Each failing case has one cause: the wrong name comes with the right CA file, so trust
    // cannot be what fails, while the cases expecting errSSLNoRootCert name no CA at all. The
    // unchecked name still needs the CA file, because kCFNull as peer name turns off the name
    // check and not the chain check.
    Case cases[] = {
        {"no settings: the test CA is not trusted", nullptr, errSSLNoRootCert},
        {"the CA file", dictionary({{_kCFStreamSSLCAFile, caFile.get()}}), 0},
        {"the CA folder", dictionary({{_kCFStreamSSLCAPath, caFolder.get()}}), 0},
        {"a peer name the certificate carries",
         dictionary({{_kCFStreamSSLCAFile, caFile.get()}, {kCFStreamSSLPeerName, localhost.get()}}), 0},
        {"a peer name it does not carry",
         dictionary({{_kCFStreamSSLCAFile, caFile.get()}, {kCFStreamSSLPeerName, otherName.get()}}),
         errSSLHostNameMismatch},
        {"the name not checked",
         dictionary({{_kCFStreamSSLCAFile, caFile.get()}, {kCFStreamSSLPeerName, kCFNull}}), 0},
        {"validation on, explicitly", dictionary({{kCFStreamSSLValidatesCertificateChain, kCFBooleanTrue}}),
         errSSLNoRootCert},
        {"validation off", dictionary({{kCFStreamSSLValidatesCertificateChain, kCFBooleanFalse}}), 0},
    };
    for (const Case& c : cases) {
        // Without settings the property itself is left out, so the first case tests the stream's
        // defaults and not an empty dictionary.
        auto t = fetchWith(nginx.url("/ok"), c.settings ? kCFStreamPropertySSLSettings : nullptr,
                           c.settings.get());
        if (c.error == 0) {
            EXPECT_TRUE(t->ended) << c.what << ": error " << t->error.domain << "/" << t->error.error;
            EXPECT_EQ(t->body, "ok\n") << c.what;
        } else {
            // A failure must arrive as an error event with the SSL domain; the code alone would be
            // ambiguous, as error numbers have meaning only within their domain.
            EXPECT_TRUE(t->failed) << c.what;
            EXPECT_EQ(t->error.domain, kCFStreamErrorDomainSSL) << c.what;
            EXPECT_EQ(t->error.error, c.error) << c.what;
        }
    }
}

TEST(CFHTTPStreamPeers, BrokenTLSHandshakesGiveTheirSSLErrors) {
    struct Case {
        const char* what;
        RecordingServer::OnConnect onConnect;
        SInt32 error;
    };
    // The two ways of breaking off must stay distinguishable: an orderly close and a reset give
    // different codes in the same SSL domain.
    const Case cases[] = {
        {"the peer closes during the handshake", RecordingServer::OnConnect::Close, errSSLClosedGraceful},
        {"the peer resets during the handshake", RecordingServer::OnConnect::Reset, errSSLClosedAbort},
    };
    for (const Case& c : cases) {
        // The behaviour on connect is fixed when the server is constructed, so each case gets a
        // server of its own.
        RecordingServer server(0, c.onConnect);
        std::string address = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
        auto t = fetchWith(address, nullptr, nullptr);
        EXPECT_TRUE(t->failed) << c.what;
        EXPECT_EQ(t->error.domain, kCFStreamErrorDomainSSL) << c.what;
        EXPECT_EQ(t->error.error, c.error) << c.what;
    }
    // nginx answers the TLS hello with a plain HTTP error and closes. The client reads that answer as
    // a broken record, unless nginx's close, with the rest of the hello unread, resets the connection
    // first: which of the two comes first is the peer's timing, so either is a right answer.
    NginxServer plain;
    // The https scheme is written by hand to make the client start TLS against a listener that
    // speaks plain HTTP.
    std::string address = "https://127.0.0.1:" + std::to_string(plain.port()) + "/ok";
    auto t = fetchWith(address, nullptr, nullptr);
    EXPECT_TRUE(t->failed);
    EXPECT_EQ(t->error.domain, kCFStreamErrorDomainSSL);
    EXPECT_TRUE(t->error.error == errSSLCrypto || t->error.error == errSSLClosedAbort) << t->error.error;
}

TEST(CFHTTPStreamPeers, ProxiesAreUsedAsConfigured) {
    RecordingServer server;
    TinyProxy proxy;
    Held<CFStringRef> host = str("127.0.0.1"), exception = str("127.0.0.1");
    Held<CFNumberRef> port = number(proxy.port()), off = number(0);
    Held<CFArrayRef> exceptions(
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(&exception), 1, &kCFTypeArrayCallBacks));
    Held<CFStringRef> enableKey = str("HTTPEnable"), exceptionsKey = str("ExceptionsList");
    struct Case {
        const char* what;
        Held<CFDictionaryRef> proxies;
        bool throughProxy;
    };
    // Cases 4 to 8 are left empty here because they must share or copy dictionary objects, which
    // is arranged below by index. Inserting or reordering entries means changing those indexes and
    // the i == 8 test in the loop.
    Case cases[] = {
        {"the proxy",
         dictionary(
             {{kCFStreamPropertyHTTPProxyHost, host.get()}, {kCFStreamPropertyHTTPProxyPort, port.get()}}),
         true},
        {"the proxy switched off",
         dictionary({{kCFStreamPropertyHTTPProxyHost, host.get()},
                     {kCFStreamPropertyHTTPProxyPort, port.get()},
                     {enableKey.get(), off.get()}}),
         false},
        {"the host excepted",
         dictionary({{kCFStreamPropertyHTTPProxyHost, host.get()},
                     {kCFStreamPropertyHTTPProxyPort, port.get()},
                     {exceptionsKey.get(), exceptions.get()}}),
         false},
        {"only an HTTPS proxy",
         dictionary(
             {{kCFStreamPropertyHTTPSProxyHost, host.get()}, {kCFStreamPropertyHTTPSProxyPort, port.get()}}),
         false},
        {"an immutable dictionary", Held<CFDictionaryRef>(), true},
        {"the same immutable dictionary again", Held<CFDictionaryRef>(), true},
        {"another immutable dictionary, the proxy switched off", Held<CFDictionaryRef>(), false},
        {"a mutable dictionary", Held<CFDictionaryRef>(), true},
        {"the same mutable dictionary, the proxy switched off since", Held<CFDictionaryRef>(), false},
    };
    // Streams given the same immutable settings may share a decision; the others decide anew.
    Held<CFDictionaryRef> immutable(CFDictionaryCreateCopy(nullptr, cases[0].proxies.get()));
    // Cases 4 and 5 hold the very same object. Each Held releases its own reference, hence one
    // CFRetain for each.
    cases[4].proxies.reset(static_cast<CFDictionaryRef>(CFRetain(immutable.get())));
    cases[5].proxies.reset(static_cast<CFDictionaryRef>(CFRetain(immutable.get())));
    // This is a different object with different content, so a decision remembered for the
    // dictionary of cases 4 and 5 must not be applied to it.
    cases[6].proxies.reset(CFDictionaryCreateCopy(nullptr, cases[1].proxies.get()));
    cases[7].proxies = dictionary(
        {{kCFStreamPropertyHTTPProxyHost, host.get()}, {kCFStreamPropertyHTTPProxyPort, port.get()}});
    // Case 8 shares its dictionary with case 7, so the switch-off has to wait until case 7 has
    // run. The loop makes it at i == 8: the pointer is unchanged but the content is not, and a
    // decision remembered by pointer would wrongly use the proxy.
    cases[8].proxies.reset(static_cast<CFDictionaryRef>(CFRetain(cases[7].proxies.get())));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        if (i == 8)
            CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(c.proxies.get()), enableKey.get(),
                                 off.get());
        std::string path = "/via/" + std::to_string(i);
        auto t = fetchWith(server.url(path), kCFStreamPropertyHTTPProxy, c.proxies.get());
        EXPECT_TRUE(t->ended) << c.what;
        auto requests = server.requests();
        // The server keeps the requests of earlier cases, so after case 3 there are four and the
        // newest is requests[3].
        ASSERT_EQ(requests.size(), i + 1) << c.what;
        EXPECT_EQ(requests[i].path, path) << c.what;
        // The route is checked from both ends: the proxy adds a Via field that the server sees,
        // and the proxy's log names the path. The path differs in each case, so an earlier entry
        // cannot be mistaken for this one.
        EXPECT_EQ(requests[i].hasHeader("Via"), c.throughProxy) << c.what;
        const std::string log = proxy.log(c.throughProxy ? path : "");
        EXPECT_EQ(log.find(path) != std::string::npos, c.throughProxy) << c.what << "\n" << log;
    }
}
