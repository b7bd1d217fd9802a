// The engine's door: nothing lost on the way in (a socket held across kills, the spool while no engine
// runs) and no local user who can harm another's (refused as it connects, bounded partial frames), with
// the modes of what the engine makes and its status asked over the port.
#include "EngineTestSupport.h"

#include "EnginePaths.h"
#include "SigningSupport.h"

#include <gtest/gtest.h>

#include <QenSubmission/EngineMessages.h>
#include <QenSubmission/EngineRemoteImpl.h>

#include <QenBase/QenErrReporting.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace engine_test;
using qensub_test::RecordingServer;

// Counts the failure reports made on the calling thread.
thread_local int tReports = 0;
// Totals over all threads, while the thread-local count lets a sender see its own reports alone.
// The counter is atomic; the vector of numbers needs the lock, as several senders can report at
// once.
std::atomic<int> gReports{0};
std::mutex gReportLock;
std::vector<long long> gReportNumbers;

void countReport(const QenErrReport& report) {
    ++tReports;
    ++gReports;
    std::lock_guard<std::mutex> guard(gReportLock);
    for (const QenErrFailureItem& failure : report.failures)
        if (failure.kind == QenErrFailureItem::kInt) gReportNumbers.push_back(failure.number);
}

// Gives each test its own root folder, recording server and engine process, and counts the failure
// reports made in this process.
class EngineDoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root comes first because the path functions used by the tests and by the client code
        // depend on it.
        useRoot(_root.path());
        QenErrReportingSetSink(countReport);
        gReports = 0;
        gReportNumbers.clear();
    }
    void TearDown() override {
        QenErrReportingSetSink(QenErrReportSink());
        useRoot("");
    }

    // Sends the tagged detection through a remote engine connection; true when it made no report.
    static bool sendTagged(QenSubSDK::EngineRemoteImpl& engine, const std::string& url,
                           const std::string& tag) {
        boost::intrusive_ptr<QenSubSDK::Submission> submission =
            detectionSubmission(url, [&](QenSubSDK::Submission& s) {
                // The tag travels as the scan technology and comes back in the X-Scan-Technology
                // header, which is where receivedTags() looks for it.
                static_cast<QenSubSDK::DIS::Base&>(s).setSubmissionDataValue(
                    QenSubSDK::DIS::kDataKeyScanTechnology, qensub_test::cfString(tag).get());
            });
        // Comparing this thread's count before and after isolates the one send, even while other
        // threads are reporting. It relies on the sink being called on the sending thread.
        const int before = tReports;
        engine.sendSubmission(submission.get());
        return tReports == before;
    }

    std::multiset<std::string> receivedTags() const {
        // A multiset keeps repeats, so a test can tell a submission delivered once from one
        // delivered twice.
        std::multiset<std::string> tags;
        for (const auto& request : _server.requests())
            tags.insert(request.header("X-Scan-Technology"));
        return tags;
    }

    // The order matters: the engine's initialiser uses the root's path, and members are destroyed
    // in reverse, the engine before the server and the folder.
    qensub_test::TemporaryFolder _root;
    RecordingServer _server;
    EngineProcess _engine{_root.path()};
};

// The port's socket as a service manager makes it and keeps it.
int heldSocket() {
    // bind() creates the socket file but not its folder, so the folder must be there first.
    if (!qensub_engine::makeFolders(qensub_engine::messagePortFolder(), 0750)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the array is copied into the zeroed address, which leaves a
    // closing NUL whatever the path's length.
    portSocketPath().copy(address.sun_path, sizeof address.sun_path - 1);
    // This process keeps the listening descriptor, so the socket outlives a killed engine, and the
    // long backlog lets the kernel hold new connections until the next engine accepts them.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4096) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

TEST_F(EngineDoorTest, SixteenThreadsSendWhileTheEngineIsKilledTenTimesUnderAHeldSocket) {
    constexpr int kThreads = 16;
    constexpr int kEach = 100;
    const int listener = heldSocket();
    ASSERT_GE(listener, 0);
    // The socket must be handed over before the first start, so that each engine started below
    // serves the same one.
    _engine.handOver(listener);
    ASSERT_TRUE(_engine.start({"--parallel", "8"})) << _engine.log();

    QenSubSDK::EngineRemoteImpl* engine = new QenSubSDK::EngineRemoteImpl();
    std::atomic<int> sent{0};
    // Sized before the threads start, and each thread appends to its own element, so no lock is
    // needed. The elements are read after the threads are joined.
    std::vector<std::vector<std::string>> quiet(kThreads); // tags whose send made no report
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string tag = "held-" + std::to_string(t) + "-" + std::to_string(i);
                if (sendTagged(*engine, _server.url("/dis"), tag)) quiet[t].push_back(tag);
                ++sent;
            }
        });
    }
    for (int kill = 1; kill <= 10; ++kill) {
        // Spreads the kills over the traffic: of 1600 sends the first kill waits for 1600 / 12 =
        // 133 and the tenth for 1333, which leaves sends still to come after the last restart.
        while (sent.load() < kill * kThreads * kEach / 12)
            std::this_thread::yield();
        _engine.kill();
        ASSERT_TRUE(_engine.start({"--parallel", "8"})) << _engine.log();
    }
    for (std::thread& sender : senders)
        sender.join();
    engine->Release();

    std::size_t quietCount = 0;
    for (const auto& tags : quiet)
        quietCount += tags.size();
    // At least 1440 of the 1600 sends must have made no report. Otherwise the check below could
    // pass on a handful of tags and prove little.
    EXPECT_GE(quietCount, static_cast<std::size_t>(kThreads * kEach * 9 / 10))
        << gReports.load() << " reports";
    ASSERT_TRUE(waitForRequests(_server, quietCount, std::chrono::seconds(300))) << _engine.log();
    const std::multiset<std::string> received = receivedTags();
    // A send that made no report is a promise of delivery. One that did report may be missing, and
    // a second arrival of the same tag is accepted.
    for (const auto& tags : quiet)
        for (const std::string& tag : tags)
            EXPECT_GE(received.count(tag), 1u) << tag << " made no report but did not arrive";
    EXPECT_EQ(_engine.stop(std::chrono::seconds(10)), 0) << _engine.log();
    close(listener);
}

std::vector<std::string> spoolFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a missing folder gives an empty list instead of an exception. Names that
    // begin with a dot are listed too, so an empty result means no temporary files either.
    for (const auto& entry : std::filesystem::directory_iterator(qensub_engine::spoolFolder(), error))
        names.push_back(entry.path().filename().string());
    return names;
}

// A file put into the spool as a client puts it: written under a temporary name, then renamed.
void spool(const std::string& name, CFDataRef bytes) {
    // The temporary file lies in the same folder because a rename within one file system is
    // atomic: the final name appears with the whole content behind it.
    const std::string temporary = qensub_engine::spoolFolder() + "/." + name;
    qensub_test::writeFile(temporary, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                                                  static_cast<std::size_t>(CFDataGetLength(bytes))));
    ASSERT_EQ(rename(temporary.c_str(), (qensub_engine::spoolFolder() + "/" + name).c_str()), 0);
}

TEST_F(EngineDoorTest, SendsWhileNoEngineRunsWaitInTheSpoolUntilOneStarts) {
    ASSERT_TRUE(_engine.start()) << _engine.log(); // makes the folders, as the package would
    ASSERT_EQ(_engine.stop(std::chrono::seconds(10)), 0) << _engine.log();
    QenSubSDK::EngineRemoteImpl* engine = new QenSubSDK::EngineRemoteImpl();
    // With no engine to connect to, a send that reaches the spool counts as a success and makes no
    // report.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(sendTagged(*engine, _server.url("/dis"), "spooled-" + std::to_string(i)));
    EXPECT_EQ(spoolFiles().size(), 100u);
    // Temporary files of clients: one whose writer died an hour ago and more, one being written.
    const std::string abandoned = qensub_engine::spoolFolder() + "/.abandoned";
    const std::string writing = qensub_engine::spoolFolder() + "/.writing";
    qensub_test::writeFile(abandoned, "half");
    qensub_test::writeFile(writing, "half");
    // Access and modification times, both 7200 seconds back and so well past an hour.
    const timespec longAgo[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, abandoned.c_str(), longAgo, 0), 0);

    ASSERT_TRUE(_engine.start()) << _engine.log();
    ASSERT_TRUE(waitForRequests(_server, 100)) << _engine.log();
    // The age decides between the two: the old temporary file is gone, and the one just written
    // stays for its writer to finish.
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(writing));
    // Removed by hand, since the checks for an empty spool below count temporary files as well.
    ASSERT_EQ(unlink(writing.c_str()), 0);
    const std::multiset<std::string> received = receivedTags();
    // Exactly once here, unlike under the kills: the engine was started once and ran on.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(received.count("spooled-" + std::to_string(i)), 1u) << i;
    // A request at the server does not yet mean that the engine has recorded the delivery, so the
    // spool is checked after that.
    ASSERT_TRUE(waitForDelivered(_root.path(), 100, std::chrono::seconds(20)));
    EXPECT_TRUE(spoolFiles().empty());

    // While the engine runs: a file renamed into place is taken at once; a link, a file of a user who
    // may not send and a file that is no submission are removed without being taken.
    std::string uuid;
    Held<CFDataRef> late = detection(
        _server.url("/dis"),
        [](QenSubSDK::Submission& s) {
            static_cast<QenSubSDK::DIS::Base&>(s).setSubmissionDataValue(
                QenSubSDK::DIS::kDataKeyScanTechnology, CFSTR("spooled-late"));
        },
        &uuid);
    const std::string folder = qensub_engine::spoolFolder();
    // The link's target holds a complete submission, so content gives no reason to refuse it and
    // the refusal has to come from its being a link.
    const std::string victim = _root.file("victim");
    qensub_test::writeFile(victim, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(late.get())),
                                               static_cast<std::size_t>(CFDataGetLength(late.get()))));
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/.link").c_str()), 0);
    // rename() acts on the link itself and not on its target, so the link appears in the spool in
    // one step like any other file.
    ASSERT_EQ(rename((folder + "/.link").c_str(), (folder + "/00000000-0000-4000-8000-000000000001").c_str()),
              0);
    spool("00000000-0000-4000-8000-000000000002", bytes("no submission").get());
    const passwd* nobody = getpwnam("nobody");
    // Giving a file to another user takes root. Elsewhere this case is left out, and the same
    // condition guards the check of its counter below.
    if (geteuid() == 0 && nobody != nullptr) {
        Held<CFDataRef> foreign = tagged(_server.url("/dis"), "spooled-by-nobody");
        const std::string temporary = folder + "/.foreign";
        qensub_test::writeFile(temporary,
                               std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(foreign.get())),
                                           static_cast<std::size_t>(CFDataGetLength(foreign.get()))));
        ASSERT_EQ(chown(temporary.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(rename(temporary.c_str(), (folder + "/00000000-0000-4000-8000-000000000003").c_str()), 0);
    }
    // Goes in last, with the refused files already there. It is the one file of the group that
    // should reach the server, as request 101.
    spool(uuid, late.get());
    ASSERT_TRUE(waitForRequests(_server, 101)) << _engine.log();
    EXPECT_EQ(_server.requests().back().header("X-Scan-Technology"), "spooled-late");
    // Used for its polling alone: the predicate ignores the status text and looks at the folder.
    ASSERT_TRUE(waitForStatus(_root.path(), [](const std::string&) { return spoolFiles().empty(); }))
        << "left in the spool: " << spoolFiles().size();
    // Removing the link must not remove the file it points to.
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_EQ(receivedTags().count("spooled-by-nobody"), 0u);
    if (geteuid() == 0 && nobody != nullptr) {
        EXPECT_EQ(statusCounter(_root.path(), "refused.sender"), 1);
    }
    engine->Release();
}

TEST_F(EngineDoorTest, PartialFramesOfSixtyFourConnectionsKeepTheEngineSmall) {
    ASSERT_TRUE(_engine.start()) << _engine.log();
    // Each connection announces 16 MiB, so 64 of them would take 1 GiB if the engine stored them
    // in full.
    constexpr std::uint32_t kFrame = 16u << 20;
    const std::string header = frameHeader(2, QenSubSDK::kEngineMessageSubmission, kFrame);
    // One byte short of the announced length, so the frame stays incomplete however long the
    // engine reads.
    const std::string body(kFrame - 1, 'x');
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
        fds.push_back(connectTo(portSocketPath()));
        ASSERT_GE(fds.back(), 0);
    }
    std::vector<std::thread> writers;
    // One thread for each connection, because send() blocks once the engine stops reading and
    // would hold up the connections after it.
    for (int fd : fds) {
        writers.emplace_back([fd, &header, &body] {
            if (send(fd, header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size()))
                return;
            for (std::size_t done = 0; done < body.size();) {
                const ssize_t count = send(fd, body.data() + done, body.size() - done, MSG_NOSIGNAL);
                // An engine that closes the connection is an acceptable outcome, so the writer
                // just ends. MSG_NOSIGNAL turns the broken connection into an error instead of a
                // signal that would end the test program.
                if (count <= 0) return;
                done += static_cast<std::size_t>(count);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    std::ifstream status("/proc/" + std::to_string(_engine.pid()) + "/status");
    long residentKiB = -1;
    // The line gives the resident memory in KiB after a label of 6 characters; stol skips the
    // blanks and stops at the unit. If the line is missing, -1 remains and the next check fails.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) residentKiB = std::stol(line.substr(6));
    ASSERT_GT(residentKiB, 0);
    EXPECT_LT(residentKiB, 256 * 1024);
    // The partial frames are still open at this point, so this shows that they do not keep another
    // sender from being served.
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                           tagged(_server.url("/dis"), "beside partial frames").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForRequests(_server, 1)) << _engine.log();
    for (int fd : fds)
        close(fd);
}

mode_t modeOf(const std::string& path) {
    struct stat file {};
    // lstat looks at a link itself. A missing file yields 07777, which equals none of the expected
    // modes and so fails the comparison.
    return lstat(path.c_str(), &file) == 0 ? file.st_mode & 07777 : 07777;
}

TEST_F(EngineDoorTest, WhatTheEngineMakesHasTheModeItsUsersNeed) {
    ASSERT_TRUE(_engine.start()) << _engine.log();
    // A submission has to pass through first, so that the queue and its write-ahead log exist when
    // their modes are read.
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(_server.url("/dis"), "modes").get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForRequests(_server, 1)) << _engine.log();
    // The spool's 01730 lets the group create files without listing the folder, and the sticky bit
    // keeps its members from renaming or deleting each other's.
    const struct {
        std::string path;
        mode_t mode;
    } cases[] = {
        {qensub_engine::messagePortFolder(), 0750},  {portSocketPath(), 0660},
        {qensub_engine::stateFolder(), 0700},        {qensub_engine::queuePath(), 0600},
        {qensub_engine::queuePath() + "-wal", 0600}, {qensub_engine::spoolFolder(), 01730},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modeOf(c.path), c.mode) << c.path;
}

} // namespace

namespace {

using namespace engine_test;

// With --signed-senders, a process whose executable the build did not sign (Python here) is refused as
// it connects; this signed test program is served; and the spool is left alone.
TEST(EngineSignedSenders, AnUnsignedSenderIsRefusedAndASignedOneServed) {
    qensub_test::TemporaryFolder root;
    useRoot(root.path());
    RecordingServer server;
    EngineProcess engine(root.path());
    ASSERT_TRUE(engine.start({"--signed-senders"})) << engine.log();
    std::string answer;
    // The script sends nothing and reads 16 bytes, so the refusal must come on connecting.
    // Indexing bytes in Python gives a number, which is why the printed answer is "5" and a
    // newline.
    ASSERT_EQ(qensub_test::runCommand("python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); "
                                      "s.connect(sys.argv[1]); print(s.recv(16, socket.MSG_WAITALL)[6])' " +
                                          portSocketPath(),
                                      &answer),
              0);
    EXPECT_EQ(answer, "5\n") << "not a refusal frame";
    // This file is a complete submission that would be delivered if it were taken, so its staying
    // put shows that the spool is not read in this mode.
    spool("00000000-0000-4000-8000-000000000004", tagged(server.url("/dis"), "spooled").get());
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission, tagged(server.url("/dis"), "signed").get()),
              kCFMessagePortSuccess)
        << engine.log();
    ASSERT_TRUE(waitForRequests(server, 1)) << engine.log();
    // The one refusal is the Python process: neither the signed sender nor the spooled file adds
    // to the count.
    EXPECT_EQ(statusCounter(root.path(), "refused.sender"), 1);
    // Passes of the engine's run loop have come and gone since the file was renamed into the spool.
    EXPECT_EQ(spoolFiles().size(), 1u);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(engine.stop(std::chrono::seconds(10)), 0) << engine.log();
    useRoot("");
}

} // namespace
