// EngineRemoteImpl against a real server process serving the engine's message port, from client
// processes: the messages' bytes, a restarted, missing, hanging or dying server, and many threads.
#include "EnginePeers.h"

#include "SigningSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

using engine_tests::Client;
using engine_tests::Message;
using engine_tests::receivedMessages;
using engine_tests::Server;

std::string file(const qensub_test::TemporaryFolder& root, const std::string& name) {
    return qensub_test::readFile(root.file(name));
}

// The top-level keys of a binary property list, as Python's plistlib reads them.
std::string plistKeys(const std::string& path) {
    std::string output;
    const int status = qensub_test::runCommand(
        "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
        "print(\",\".join(sorted(d)), d[\"Binding\"], d[\"SubmissionData\"][\"Kind\"])' " +
            path,
        &output);
    return status == 0 ? output : "python3 failed";
}

TEST(EngineRemoteImpl, MessagesOneAndTwoCarryTheSerializedFormAndTheUUIDTextExactly) {
    qensub_test::TemporaryFolder root;
    Server server(root.path());
    {
        Client client(root.path());
        ASSERT_EQ("ok", client.ask("remote"));
        EXPECT_EQ("no", client.ask("connected"));
        EXPECT_EQ("sent", client.ask("send1 a"));
        EXPECT_EQ("yes", client.ask("connected"));
        EXPECT_EQ("true", client.ask("send2 a"));
        EXPECT_TRUE(client.reports.empty());
    }
    const std::vector<Message> messages = receivedMessages(root.path());
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(1, messages[0].id);
    EXPECT_EQ(file(root, "a.expected"), messages[0].bytes);
    EXPECT_EQ(0, messages[0].bytes.compare(0, 8, "bplist00"));
    qensub_test::writeFile(root.file("a.received"), messages[0].bytes);
    EXPECT_EQ("Binding,Properties,SubmissionData PEER/EngineTests/Peer detection\n",
              plistKeys(root.file("a.received")));
    EXPECT_EQ(2, messages[1].id);
    EXPECT_EQ(36u, messages[1].bytes.size());
    EXPECT_EQ(file(root, "a.uuid"), messages[1].bytes);
}

// With no server, message 1 goes into the spool (a file named by the "uuid" holding message 1's
// bytes); without a spool folder, or with a full spool, it is reported. Message 2 is only false.
TEST(EngineRemoteImpl, WithoutAServerMessageOneGoesToTheSpoolAndMessageTwoIsFalse) {
    qensub_test::TemporaryFolder root;
    const std::string spool = root.path() + QENSUB_ENGINE_SPOOL_FOLDER;
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("remote"));
    EXPECT_EQ("no", client.ask("connected"));
    EXPECT_EQ("sent", client.ask("send1 a"));
    ASSERT_EQ(1u, client.reports.size()) << "no spool folder";
    EXPECT_EQ("report Rmot 1 CFMessagePortSendRequest CFMessagePort -3", client.reports[0]);

    std::filesystem::create_directories(spool);
    EXPECT_EQ("sent", client.ask("send1 b"));
    EXPECT_EQ("false", client.ask("send2 b"));
    EXPECT_EQ("no", client.ask("connected"));
    EXPECT_EQ(1u, client.reports.size());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(spool))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(std::vector<std::string>{file(root, "b.uuid")}, names);
    EXPECT_EQ(file(root, "b.expected"), qensub_test::readFile(spool + "/" + names[0]));

    // A full spool takes nothing more.
    for (int i = 0; i < 10000; ++i)
        qensub_test::writeFile(spool + "/filler-" + std::to_string(i), "");
    EXPECT_EQ("sent", client.ask("send1 c"));
    ASSERT_EQ(2u, client.reports.size());
    EXPECT_FALSE(std::filesystem::exists(spool + "/" + file(root, "c.uuid")));
    EXPECT_EQ("null", client.ask("copy"));
}

TEST(EngineRemoteImpl, AfterTheServerRestartsEachMessageArrivesOnce) {
    qensub_test::TemporaryFolder root;
    auto server = std::make_unique<Server>(root.path());
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("remote"));
    EXPECT_EQ("sent", client.ask("send1 a"));
    server->kill();
    server = std::make_unique<Server>(root.path());
    EXPECT_EQ("true", client.ask("send2 b")); // message 2 reconnects on its own too
    server->kill();
    server = std::make_unique<Server>(root.path());
    EXPECT_EQ("sent", client.ask("send1 c"));
    EXPECT_EQ("yes", client.ask("connected"));
    EXPECT_TRUE(client.reports.empty());
    const std::vector<Message> messages = receivedMessages(root.path());
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ(file(root, "a.expected"), messages[0].bytes);
    EXPECT_EQ(file(root, "b.uuid"), messages[1].bytes);
    EXPECT_EQ(file(root, "c.expected"), messages[2].bytes);
}

TEST(EngineRemoteImpl, AServerKilledDuringAMessageLeavesTheClientToTheNextServer) {
    qensub_test::TemporaryFolder root;
    auto dying = std::make_unique<Server>(root.path(), "die");
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("remote"));
    // The resend finds no server, and is quiet, or reaches the dying process before its socket goes
    // and meets an invalid port.
    EXPECT_EQ("sent", client.ask("send1 a"));
    EXPECT_EQ("false", client.ask("send2 a"));
    EXPECT_EQ("no", client.ask("connected"));
    EXPECT_LE(client.reports.size(), 2u);
    for (const std::string& report : client.reports)
        EXPECT_EQ("report Rmot 1 CFMessagePortSendRequest CFMessagePort -3", report);
    dying.reset();
    Server server(root.path());
    EXPECT_EQ("sent", client.ask("send1 b"));
    const std::vector<Message> messages = receivedMessages(root.path());
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(file(root, "b.expected"), messages[0].bytes);
}

// A server that never returns from its callback: the send and its one resend time out (10 s each).
TEST(EngineRemoteImpl, AServerThatNeverConfirmsGivesASendTimeOutReport) {
    qensub_test::TemporaryFolder root;
    Server server(root.path(), "hang");
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("remote"));
    EXPECT_EQ("false", client.ask("send2 a"));
    ASSERT_EQ(1u, client.reports.size());
    EXPECT_EQ("report Rmot 1 CFMessagePortSendRequest CFMessagePort -1", client.reports[0]);
}

TEST(EngineRemoteImpl, SendsFromManyThreadsAllArriveOnce) {
    qensub_test::TemporaryFolder root;
    Server server(root.path());
    {
        Client client(root.path());
        ASSERT_EQ("ok", client.ask("remote"));
        EXPECT_EQ("done", client.ask("threads 8 25"));
        EXPECT_TRUE(client.reports.empty());
    }
    const std::vector<Message> messages = receivedMessages(root.path());
    ASSERT_EQ(200u, messages.size());
    std::set<std::string> distinct;
    for (const Message& message : messages) {
        EXPECT_EQ(1, message.id);
        distinct.insert(message.bytes);
    }
    EXPECT_EQ(200u, distinct.size());
}

// A declined message closes its sender's connection: the send holding the port meets an invalid port,
// and the sends queued behind it find the port invalidated without having written a byte. All of them
// are sent once more, and each message either arrives once or is reported.
TEST(EngineRemoteImpl, SendsQueuedBehindAStalePortAreSentAgain) {
    qensub_test::TemporaryFolder root;
    Server server(root.path(), "decline");
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("remote"));
    EXPECT_EQ("done", client.ask("threads 16 25"));
    // The resend may meet a stale port again (-3), or be queued behind one (-5).
    for (const std::string& report : client.reports)
        EXPECT_TRUE(report == "report Rmot 1 CFMessagePortSendRequest CFMessagePort -3" ||
                    report == "report Rmot 1 CFMessagePortSendRequest CFMessagePort -5")
            << report;
    std::set<std::string> distinct;
    const std::vector<Message> messages = receivedMessages(root.path());
    for (const Message& message : messages)
        distinct.insert(message.bytes);
    EXPECT_EQ(messages.size(), distinct.size());
    EXPECT_EQ(400u, distinct.size() + client.reports.size()) << distinct.size() << " arrived";
    EXPECT_LT(client.reports.size(), 400u / 5);
}

// Message 2 is sent once more like message 1, and reported when that finds no engine.
TEST(EngineRemoteImpl, MessageTwoWhoseResendFindsNoServerIsReported) {
    qensub_test::TemporaryFolder root;
    Server dying(root.path(), "die");
    Client client(root.path());
    ASSERT_EQ("ok", client.ask("remote"));
    EXPECT_EQ("false", client.ask("send2 a"));
    ASSERT_EQ(1u, client.reports.size());
    EXPECT_EQ("report Rmot 1 CFMessagePortSendRequest CFMessagePort -3", client.reports[0]);
}

TEST(EngineRemoteImpl, ASubmissionWithoutDataThrowsAndSendsNothing) {
    qensub_test::TemporaryFolder root;
    Server server(root.path());
    {
        Client client(root.path());
        ASSERT_EQ("ok", client.ask("remote"));
        ASSERT_EQ("ok", client.ask("empty e"));
        EXPECT_EQ("LogicError inTypeRef", client.ask("send1 e"));
        EXPECT_TRUE(client.reports.empty());
    }
    EXPECT_TRUE(receivedMessages(root.path()).empty());
}

} // namespace
