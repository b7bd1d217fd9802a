// Engine::copyConnection: the trusted-caller check against signed and altered images, an engine
// living in the process, and the delayed connection attempts on the dispatch test clock.
#include "EnginePeers.h"

#include <QenSubmission/Engine.h>
#include <QenSubmission/EngineRemoteImpl.h>

#include <CoreFoundation/CFMessagePort.h>

#include "SigningSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>

namespace {

using engine_tests::Client;
using engine_tests::Server;

const std::string kUntrustedReport = "report Qsse 2 Untrusted caller QenSubSDKEngineErrorDomain "
                                     "Engine::copyConnection() being called from Untrusted caller";
const std::string kExhaustedReport =
    "report Qsse 2 Connection failure QenSubSDKEngineErrorDomain "
    "Failed to create connection to remote submission engine failed after retries";

const std::string kBaseLibrary = "libQenPlatformQenBase.so.0";

// A client whose base library (the trusted-caller service's image) or executable is a copy in a
// folder of its own, so a row can change, re-sign or unprotect it.
struct AlteredClient {
    AlteredClient() {
        libraries = root.file("lib");
        mkdir(libraries.c_str(), 0755);
        library = libraries + "/" + kBaseLibrary;
        copySigned(qensub_test::buildFolder() + "/platform/" + kBaseLibrary, library);
        program = libraries + "/engine_test_client";
        copySigned(ENGINE_TEST_CLIENT, program);
    }

    // Copies the file a path names, and its signature, to a file of its own.
    static void copySigned(const std::string& from, const std::string& to) {
        char resolved[PATH_MAX];
        if (realpath(from.c_str(), resolved) == nullptr) throw std::runtime_error("no " + from);
        qensub_test::writeFile(to, qensub_test::readFile(resolved));
        qensub_test::writeFile(to + ".sig", qensub_test::readFile(std::string(resolved) + ".sig"));
        chmod(to.c_str(), 0755);
    }

    qensub_test::TemporaryFolder root;
    std::string libraries, library, program;
};

void flipOneCommentByte(const std::string& path) {
    std::string bytes = qensub_test::readFile(path);
    const size_t at = bytes.find("GCC: (");
    ASSERT_NE(std::string::npos, at);
    bytes[at + 1] = 'X';
    qensub_test::writeFile(path, bytes);
}

struct TrustCase {
    const char* name;
    std::function<void(AlteredClient&)> alter;
    bool trusted;
    bool needsDevelopmentCA;
};

TEST(Engine, CopyConnectionTrustsOnlyASignedServiceAndASignedCaller) {
    const TrustCase cases[] = {
        {"signed and trusted", [](AlteredClient&) {}, true, false},
        {"no .sig beside the service (no verdict function)",
         [](AlteredClient& c) { ASSERT_EQ(0, unlink((c.library + ".sig").c_str())); }, false, false},
        {"one byte of the service changed", [](AlteredClient& c) { flipOneCommentByte(c.library); }, false,
         false},
        {"service signed by another CA",
         [](AlteredClient& c) {
             const auto other = qensub_test::makeCA(c.root.path(), "Other CA");
             qensub_test::signFile(c.library, qensub_test::makeSigner(
                                                  c.root.path(), "QenSubmission Development Signer", other));
         },
         false, false},
        {"service signer's name not accepted",
         [](AlteredClient& c) {
             qensub_test::signFile(c.library, qensub_test::makeSigner(c.root.path(), "Somebody Else",
                                                                      qensub_test::developmentCA()));
         },
         false, true},
        {"service image writable by others",
         [](AlteredClient& c) { ASSERT_EQ(0, chmod(c.library.c_str(), 0757)); }, false, false},
        {"verdict says no: the calling program is unsigned",
         [](AlteredClient& c) { ASSERT_EQ(0, unlink((c.program + ".sig").c_str())); }, false, false},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsDevelopmentCA && !qensub_test::haveDevelopmentCA()) continue;
        AlteredClient altered;
        c.alter(altered);
        Server server(altered.root.path());
        Client client(altered.root.path(), altered.program, {{"LD_LIBRARY_PATH", altered.libraries}});
        if (c.trusted) {
            EXPECT_EQ("connection", client.ask("copy"));
            // The instance's own reference, the held one and the new one.
            EXPECT_EQ("same 3", client.ask("again"));
            EXPECT_EQ("connection", client.ask("copy"));
            EXPECT_TRUE(client.reports.empty());
        } else {
            EXPECT_EQ("null", client.ask("copy"));
            EXPECT_EQ("null", client.ask("copy"));
            EXPECT_EQ((std::vector<std::string>{kUntrustedReport, kUntrustedReport}), client.reports);
            EXPECT_EQ("none", client.ask("pending")); // no connection was made or scheduled
        }
    }
}

// An engine living in this (signed) process: copyConnection hands it out, one reference per call.
class LocalEngine : public QenSubSDK::Engine {
public:
    LocalEngine() : Engine(true) {}
    void sendSubmission(QenSubSDK::Submission*) override {}
    bool sendSubmissionID(QenSubSDK::Submission*) override { return true; }
    bool isConnected() override { return true; }
};

TEST(Engine, AnEngineInTheProcessIsTheInstanceUntilItGoes) {
    auto* local = new LocalEngine();
    QenSubSDK::Engine* first = QenSubSDK::Engine::copyConnection();
    QenSubSDK::Engine* second = QenSubSDK::Engine::copyConnection();
    EXPECT_EQ(local, first);
    EXPECT_EQ(local, second);
    EXPECT_EQ(3, local->GetRefCount());

    // Destroying another engine leaves the instance alone.
    (new QenSubSDK::EngineRemoteImpl())->Release();
    QenSubSDK::Engine* third = QenSubSDK::Engine::copyConnection();
    EXPECT_EQ(local, third);
    third->Release();

    // The creator lets go; the callers' references keep it alive and published.
    local->Release();
    EXPECT_EQ(2, first->GetRefCount());
    QenSubSDK::Engine* fourth = QenSubSDK::Engine::copyConnection();
    EXPECT_EQ(first, fourth);
    fourth->Release();
    first->Release();
    second->Release(); // the last reference: unpublished

    qensub_test::TemporaryFolder root; // no engine process serves the port here
    _CFMessagePortSetFolderRoot(root.path().c_str());
    EXPECT_EQ(nullptr, QenSubSDK::Engine::copyConnection());
}

TEST(Engine, DelayedAttemptsComeAt120240And360SecondsThenTheReport) {
    qensub_test::TemporaryFolder root;
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("clock"));
    EXPECT_EQ("null", client.ask("copy"));
    for (const char* due : {"due +120", "due +240", "due +360"}) {
        EXPECT_EQ(due, client.ask("next"));
        EXPECT_TRUE(client.reports.empty()); // each earlier attempt ended by scheduling this one
        EXPECT_EQ("ok", client.ask("advance"));
    }
    EXPECT_EQ(kExhaustedReport, client.awaitReport("report Qsse"));
    EXPECT_EQ("none", client.ask("pending"));

    // The counter stays: a later failed call gets one attempt, then the report.
    client.reports.clear();
    EXPECT_EQ("null", client.ask("copy"));
    EXPECT_EQ("due +480", client.ask("next"));
    EXPECT_EQ("ok", client.ask("advance"));
    EXPECT_EQ(kExhaustedReport, client.awaitReport("report Qsse"));
    EXPECT_EQ("none", client.ask("pending"));
}

TEST(Engine, AnEngineProcessThatComesUpIsReachedByTheNextAttempt) {
    qensub_test::TemporaryFolder root;
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("clock"));
    EXPECT_EQ("null", client.ask("copy"));
    EXPECT_EQ("due +120", client.ask("next"));
    EXPECT_EQ("ok", client.ask("advance"));
    EXPECT_EQ("due +240", client.ask("next")); // the 120 s attempt failed
    Server server(root.path());
    EXPECT_EQ("ok", client.ask("advance"));
    EXPECT_EQ("connection", client.ask("copy")); // runs on the engine queue after the 240 s attempt
    EXPECT_EQ("none", client.ask("pending"));
    EXPECT_EQ("sent", client.ask("send1 a"));
    EXPECT_TRUE(client.reports.empty());
    EXPECT_EQ(1u, engine_tests::receivedMessages(root.path()).size());
}

TEST(Engine, EveryChainSharesTheAttemptCounter) {
    qensub_test::TemporaryFolder root;
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("clock"));
    EXPECT_EQ("null", client.ask("copy"));
    EXPECT_EQ("null", client.ask("copy"));
    EXPECT_EQ("due +120", client.ask("next 2"));
    EXPECT_EQ("ok", client.ask("advance"));
    EXPECT_EQ("due +240", client.ask("next 2")); // attempts 1 and 2 of the process
    EXPECT_EQ("ok", client.ask("advance"));
    EXPECT_EQ(kExhaustedReport, client.awaitReport("report Qsse")); // attempts 3 and 4: both exhausted
    client.reports.erase(client.reports.begin());
    EXPECT_EQ(kExhaustedReport, client.awaitReport("report Qsse"));
    EXPECT_EQ("none", client.ask("pending"));
}

} // namespace
