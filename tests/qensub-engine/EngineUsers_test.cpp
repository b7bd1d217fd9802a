// The engine against real local users, made by the test and removed after: a refused user who keeps
// connecting while root sends, and `qensub status` asked by a member of the allowed group. Skipped
// when the test cannot make users (not root, no useradd).
#include "EngineTestSupport.h"

#include "EnginePaths.h"

#include <gtest/gtest.h>

#include <QenSubmission/EngineMessages.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace engine_test;
using qensub_test::RecordingServer;

// A group and a user whose primary group it is, made with the system's tools; removed at scope end.
class TestUser {
public:
    explicit TestUser(const std::string& tag, const std::string& extraGroup = "") {
        const std::string base = "qs" + tag + std::to_string(getpid());
        _group = base + "g";
        _name = base + "u";
        if (geteuid() != 0 || qensub_test::runCommand("groupadd " + _group + " 2>/dev/null") != 0) return;
        _madeGroup = true;
        std::string command = "useradd --no-create-home --shell /usr/sbin/nologin -g " + _group;
        if (!extraGroup.empty()) command += " -G " + extraGroup;
        if (qensub_test::runCommand(command + " " + _name + " 2>/dev/null") != 0) return;
        _madeUser = true;
        const passwd* entry = getpwnam(_name.c_str());
        if (entry) {
            _uid = entry->pw_uid;
            _gid = entry->pw_gid;
        }
    }
    ~TestUser() {
        if (_madeUser) qensub_test::runCommand("userdel " + _name + " 2>/dev/null");
        if (_madeGroup) qensub_test::runCommand("groupdel " + _group + " 2>/dev/null");
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool made() const { return _madeUser && _uid != 0; }
    const std::string& group() const { return _group; }
    gid_t gid() const { return _gid; }
    // In a child: becomes the user with its groups; false when it could not.
    bool become() const {
        return initgroups(_name.c_str(), _gid) == 0 && setgid(_gid) == 0 && setuid(_uid) == 0;
    }

private:
    std::string _name, _group;
    uid_t _uid = 0;
    gid_t _gid = 0;
    bool _madeGroup = false, _madeUser = false;
};

class EngineUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        useRoot(_root.path());
        ASSERT_EQ(chmod(_root.path().c_str(), 0755), 0);
    }
    void TearDown() override { useRoot(""); }

    // The message-port folder made beforehand, set-group-ID with the group, so that the engine's
    // socket (mode 0660) takes that group and its members may connect.
    void socketGroup(gid_t group) {
        const std::string folder = qensub_engine::messagePortFolder();
        ASSERT_TRUE(qensub_engine::makeFolders(folder, 0755));
        ASSERT_EQ(chown(folder.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(folder.c_str(), 02750), 0);
    }

    qensub_test::TemporaryFolder _root;
    RecordingServer _server;
    EngineProcess _engine{_root.path()};
};

TEST_F(EngineUsersTest, ARefusedUserWhoKeepsConnectingHoldsNothingWhileRootSends) {
    TestUser refused("r");
    if (!refused.made()) GTEST_SKIP() << "cannot make users here (needs root and useradd)";
    socketGroup(refused.gid());
    ASSERT_TRUE(_engine.start()) << _engine.log();
    const std::string path = portSocketPath();

    // The refused user opens connections as fast as it can and keeps them; each gets the refusal.
    // The child writes one byte when it starts and exits with 0 once every connection was refused.
    constexpr int kConnections = 2000;
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{kConnections + 64, kConnections + 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || !refused.become()) _exit(2);
        if (write(started[1], "s", 1) != 1) _exit(2);
        std::vector<int> held;
        for (int i = 0; i < kConnections; ++i) {
            const int fd = connectTo(path);
            if (fd < 0) _exit(3);
            held.push_back(fd);
            char header[16];
            pollfd readable = {fd, POLLIN, 0};
            if (poll(&readable, 1, 20000) != 1 || recv(fd, header, sizeof header, MSG_WAITALL) != 16 ||
                header[6] != 5)
                _exit(4);
        }
        _exit(0);
    }
    close(started[1]);
    char byte = 0;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    close(started[0]);
    for (int i = 0; i < 30; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                               tagged(_server.url("/dis"), "root-" + std::to_string(i)).get()),
                  kCFMessagePortSuccess)
            << i;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << i;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(waitForRequests(_server, 30)) << _engine.log();
    // Each refused connection is counted once.
    EXPECT_EQ(statusCounter(_root.path(), "refused.sender"), kConnections);
    EXPECT_EQ(statusCounter(_root.path(), "waiting") + statusCounter(_root.path(), "in_flight"), 0);
}

// `qensub --root ROOT status [UUID] --json` run as the user; its exit status, its standard output in
// out (and its standard error in errors, when given).
int statusAs(const TestUser& user, const std::string& root, std::string& out, const std::string& uuid = "",
             std::string* errors = nullptr) {
    int output[2];
    int errorOutput[2];
    if (pipe(output) != 0) return -1;
    if (pipe(errorOutput) != 0) return close(output[0]), close(output[1]), -1;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(errorOutput[1], STDERR_FILENO);
        if (!user.become()) _exit(120);
        const std::string program = qensubPath();
        if (uuid.empty())
            execl(program.c_str(), program.c_str(), "--root", root.c_str(), "status", "--json", nullptr);
        else
            execl(program.c_str(), program.c_str(), "--root", root.c_str(), "status", uuid.c_str(), "--json",
                  nullptr);
        _exit(127);
    }
    close(output[1]);
    close(errorOutput[1]);
    char buffer[4096];
    for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(count));
    close(output[0]);
    for (ssize_t count; (count = read(errorOutput[0], buffer, sizeof buffer)) > 0;)
        if (errors) errors->append(buffer, static_cast<std::size_t>(count));
    close(errorOutput[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EngineUsersTest, AMemberOfTheAllowedGroupAsksTheEngineForItsStatus) {
    TestUser member("m");
    if (!member.made()) GTEST_SKIP() << "cannot make users here (needs root and useradd)";
    socketGroup(member.gid());
    ASSERT_TRUE(_engine.start({"--allowed-group", member.group()})) << _engine.log();
    std::string uuid;
    ASSERT_EQ(sendToEngine(QenSubSDK::kEngineMessageSubmission,
                           detection(_server.url("/dis"), nullptr, &uuid).get()),
              kCFMessagePortSuccess);
    ASSERT_TRUE(waitForRequests(_server, 1)) << _engine.log();
    ASSERT_TRUE(waitForStatus(_root.path(), [](const std::string& s) {
        return s.find("\"delivered\": 1") != std::string::npos;
    })) << _engine.log();

    // The queue is the engine's alone, so the member's answers came over the port.
    std::string out;
    ASSERT_EQ(statusAs(member, _root.path(), out), 0) << out;
    EXPECT_NE(out.find("\"serving\": true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"delivered\": 1"), std::string::npos) << out;
    out.clear();
    ASSERT_EQ(statusAs(member, _root.path(), out, uuid), 0) << out;
    EXPECT_NE(out.find("\"state\": \"delivered\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"http_status\": 200"), std::string::npos) << out;

    // A user outside the group is told that the folder's permissions keep it out, although an engine
    // serves.
    TestUser outsider("o");
    ASSERT_TRUE(outsider.made());
    std::string errors;
    out.clear();
    EXPECT_EQ(statusAs(outsider, _root.path(), out, "", &errors), 1) << out;
    EXPECT_NE(errors.find("the permissions of " + qensub_engine::messagePortFolder() + " keep this user out"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("no engine serves"), std::string::npos) << errors;

    // No engine: the member cannot read the queue; root reads it and says no engine serves.
    ASSERT_EQ(_engine.stop(std::chrono::seconds(10)), 0) << _engine.log();
    out.clear();
    EXPECT_EQ(statusAs(member, _root.path(), out), 1) << out;
    std::string rootOut;
    ASSERT_EQ(
        qensub_test::runCommand(qensubPath() + " --root '" + _root.path() + "' status --json", &rootOut), 0);
    EXPECT_NE(rootOut.find("\"serving\": false"), std::string::npos) << rootOut;
    EXPECT_NE(rootOut.find("\"delivered\": 1"), std::string::npos) << rootOut;
    const nlohmann::json direct = statusDocument(_root.path(), uuid);
    EXPECT_EQ(direct["serving"], false) << direct;
    EXPECT_EQ(direct["state"], "delivered") << direct;
}

} // namespace
