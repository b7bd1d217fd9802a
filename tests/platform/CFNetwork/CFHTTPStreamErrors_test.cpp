// The stream errors of failed transfers, each produced by a real peer (or a private network).
#include "Servers.h"
#include "StreamHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace cfnetwork_test;
using qensub_test::NamespaceOutcome;
using qensub_test::RecordingServer;
using qensub_test::ServerAnswer;

namespace {

std::unique_ptr<Transfer> fetchWithTimeout(const std::string& address, double seconds) {
    Held<CFHTTPMessageRef> request = makeRequest("GET", address);
    auto t = std::make_unique<Transfer>(request.get());
    Held<CFNumberRef> timeout(CFNumberCreate(nullptr, kCFNumberDoubleType, &seconds));
    EXPECT_TRUE(t->setProperty(_kCFStreamPropertyReadTimeout, timeout.get()));
    EXPECT_TRUE(t->start());
    EXPECT_TRUE(runUntilFinished({t.get()}));
    return t;
}

void expectError(const Transfer& t, CFIndex domain, SInt32 code, const std::string& what) {
    EXPECT_TRUE(t.failed) << what;
    EXPECT_EQ(t.errorEvents, 1) << what;
    EXPECT_EQ(t.endEvents, 0) << what;
    EXPECT_EQ(t.error.domain, domain) << what;
    EXPECT_EQ(t.error.error, code) << what;
    EXPECT_EQ(CFReadStreamGetStatus(t.stream()), kCFStreamStatusError) << what;
}

// A loopback port bound and never listened on, so nothing accepts there; it stays bound while the
// object lives, so that no other program's peer can take it meanwhile.
class ClosedPort {
public:
    ClosedPort() : _fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (_fd >= 0 && bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            _port = ntohs(address.sin_port);
    }
    ~ClosedPort() {
        if (_fd >= 0) close(_fd);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return _port; }

private:
    int _fd;
    int _port = 0;
};

} // namespace

TEST(CFHTTPStreamErrors, BrokenServersGiveTheirErrors) {
    using Action = ServerAnswer::Action;
    struct Case {
        const char* what;
        Action action;
        CFIndex domain;
        SInt32 code;
        std::uint64_t headerBytes = 4 << 20; // HugeHeaders: the header fields' total
        size_t fieldBytes = 0;               // when not 0, one response header field of this many bytes
    };
    const Case cases[] = {
        {"hanging server", Action::Hang, kCFStreamErrorDomainPOSIX, ETIMEDOUT},
        {"close in the middle of the body", Action::CloseMidResponse, kCFStreamErrorDomainHTTP,
         kCFStreamErrorHTTPConnectionLost},
        {"close without a byte", Action::Nothing, kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPConnectionLost},
        {"half-closed connection", Action::HalfClose, kCFStreamErrorDomainHTTP,
         kCFStreamErrorHTTPConnectionLost},
        {"invalid status line", Action::InvalidStatusLine, kCFStreamErrorDomainHTTP,
         kCFStreamErrorHTTPParseFailure},
        {"megabytes of header fields", Action::HugeHeaders, kCFStreamErrorDomainHTTP,
         kCFStreamErrorHTTPParseFailure},
        {"header fields just past the bound", Action::HugeHeaders, kCFStreamErrorDomainHTTP,
         kCFStreamErrorHTTPParseFailure, 260 * 1024},
        {"one header line of 200 KB", Action::Respond, kCFStreamErrorDomainHTTP,
         kCFStreamErrorHTTPParseFailure, 0, 200000},
    };
    for (const Case& c : cases) {
        RecordingServer server;
        ServerAnswer answer;
        answer.action = c.action;
        answer.size = c.headerBytes;
        if (c.fieldBytes != 0) answer.headers = {{"X-Big", std::string(c.fieldBytes, 'v')}};
        server.enqueue(answer);
        // Only the hanging server has to reach the time-out; the others fail at once, and a long
        // time-out keeps a slow peer (a loaded machine) from turning their errors into time-outs.
        auto t = fetchWithTimeout(server.url("/broken"), c.action == Action::Hang ? 1 : 30);
        expectError(*t, c.domain, c.code, c.what);
    }
}

TEST(CFHTTPStreamErrors, RefusedConnectionGivesECONNREFUSED) {
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    auto t = fetchWithTimeout("http://127.0.0.1:" + std::to_string(closed.port()) + "/", 5);
    expectError(*t, kCFStreamErrorDomainPOSIX, ECONNREFUSED, "refused");
}

TEST(CFHTTPStreamErrors, TooManyRedirectionsGiveTheRedirectionLoopError) {
    RecordingServer server;
    for (int i = 0; i < 12; ++i) {
        ServerAnswer loop;
        loop.status = 302;
        loop.location = server.url("/again");
        server.enqueue(loop);
    }
    Held<CFHTTPMessageRef> request = makeRequest("GET", server.url("/again"));
    Transfer t(request.get());
    ASSERT_TRUE(t.setProperty(kCFStreamPropertyHTTPShouldAutoredirect, kCFBooleanTrue));
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(runUntilFinished({&t}));
    expectError(t, kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPRedirectionLoop, "redirection loop");
}

// Unreachable hosts and names that do not resolve, where nothing can leave the machine.
TEST(CFHTTPStreamErrors, UnreachableAndUnknownHostsInAPrivateNetwork) {
    NamespaceOutcome outcome = qensub_test::runInPrivateNetworkNamespace([] {
        struct Case {
            std::string url;
            CFIndex domain;
            SInt32 code;
        };
        const Case cases[] = {
            {std::string("http://") + qensub_test::kUnreachableHost + "/", kCFStreamErrorDomainPOSIX,
             EHOSTUNREACH},
            {"http://198.51.100.7/", kCFStreamErrorDomainPOSIX, ENETUNREACH},
            {"http://no-such-host.invalid/", kCFStreamErrorDomainNetDB, kCFStreamErrorNetDBNoName},
        };
        for (const Case& c : cases) {
            auto t = fetchWithTimeout(c.url, 5);
            expectError(*t, c.domain, c.code, c.url);
        }
    });
    if (outcome == NamespaceOutcome::NotPermitted)
        GTEST_SKIP() << "network namespaces are not permitted here";
    EXPECT_EQ(outcome, NamespaceOutcome::Passed);
}

// Port 0 in a URL stands for the scheme's default port; the server on port 80 needs a network of our own.
TEST(CFHTTPStreamErrors, PortZeroConnectsToTheDefaultPort) {
    NamespaceOutcome outcome = qensub_test::runInPrivateNetworkNamespace([] {
        RecordingServer server(80);
        auto t = fetchWithTimeout("http://127.0.0.1:0/zero?q=1", 5);
        EXPECT_TRUE(t->ended);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/zero");
        EXPECT_EQ(requests[0].header("Host"), "127.0.0.1");
    });
    if (outcome == NamespaceOutcome::NotPermitted)
        GTEST_SKIP() << "network namespaces are not permitted here";
    EXPECT_EQ(outcome, NamespaceOutcome::Passed);
}
