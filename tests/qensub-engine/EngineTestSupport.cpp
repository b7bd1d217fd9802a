// Running qensub-engine for the tests and talking to it.
#include "EngineTestSupport.h"

#include "EnginePaths.h"
#include "SigningSupport.h"
#include "SubmissionQueue.h"

#include <QenSubmission/EngineMessages.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace engine_test {
namespace {

// Starts and stops qensub-engine as a child process, builds submissions, sends them over the
// message port and waits for their effects. The child learns its folder from --root and the test
// process from useRoot, so both must name the same one. A submission passes from
// detectionSubmission through detection, which serialises it, to sendToEngine; tagged adds a mark
// that the tests find again at the server. Results are polled, either through the qensub tool or
// straight from the queue. What this process holds of the engine is its pid, which is -1 once the
// child has been reaped.
bool exited(pid_t pid, int& status, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // This comes before the deadline check, so a limit of zero still looks once. Success also
        // reaps the child, after which its pid must not be used again.
        if (done == pid) return true;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

std::string enginePath() {
    return qensub_test::buildFolder() + "/tools/qensub-engine/qensub-engine";
}

std::string qensubPath() {
    return qensub_test::buildFolder() + "/tools/qensub";
}

namespace {

long long occurrences(const std::string& text, const std::string& part) {
    long long count = 0;
    // The search goes on one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

// Returns true once the engine serves, and false when it exits first or twenty seconds pass. After
// a timeout the pid is kept, so kill and stop still reach the process.
bool EngineProcess::start(const std::vector<std::string>& arguments) {
    if (_handedOver >= 0) {
        // Connecting proves nothing while the socket is held: wait for this engine's line instead.
        constexpr const char kServing[] = "serving the message port";
        const auto logText = [this] {
            std::ifstream in(_root + "/engine.log");
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        // The log is appended to across restarts and may hold the line of an earlier engine. With
        // one such line before the spawn, only a second one counts as this engine's.
        const long long before = occurrences(logText(), kServing);
        if (!spawn(arguments)) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (occurrences(logText(), kServing) > before) return true;
            // With a zero limit, -1 means still running; another value means the engine has exited
            // and was reaped.
            if (wait(std::chrono::milliseconds(0)) != -1) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    if (!spawn(arguments)) return false;
    // Serving once the port answers a connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        Held<CFMessagePortRef> port(CFMessagePortCreateRemote(nullptr, QenSubSDK::kEngineMessagePortName));
        if (port) return true;
        int status = 0;
        // An engine that exits ends the wait early. Its pid is cleared because it has been reaped
        // and the system may give the number to another process, which kill or stop would then
        // hit.
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// True means only that the fork worked. A failure after it shows as the child's exit status: 126
// if the socket could not be put in place, 127 if the program could not be run.
bool EngineProcess::spawn(const std::vector<std::string>& arguments) {
    const std::string logPath = _root + "/engine.log";
    std::vector<std::string> argv = {enginePath(), "--root", _root, "--verbose"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    _pid = fork();
    if (_pid == 0) {
        // Opened for appending, so that restarts and a second engine on the same root add to one
        // log instead of overwriting it.
        const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) dup2(fd, STDERR_FILENO);
        if (_handedOver >= 0) {
            // Socket activation expects the first descriptor at 3. dup2 gives a copy that survives
            // exec, but does nothing when source and target are the same, so a socket already at 3
            // needs its close-on-exec flag cleared instead.
            if (_handedOver == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(_handedOver, 3) != 3) _exit(126);
            setenv("LISTEN_FDS", "1", 1);
            // LISTEN_PID has to name the process that takes the socket. It is therefore set after
            // the fork, and exec keeps the pid.
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        }
        std::vector<char*> raw;
        for (std::string& arg : argv)
            raw.push_back(arg.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        // Reached only when execv fails. _exit ends the copy of the test process without running
        // its exit handlers or writing its buffered output a second time.
        _exit(127);
    }
    return _pid > 0;
}

void EngineProcess::kill() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    int status = 0;
    // This wait needs no limit because SIGKILL cannot be caught. When it returns the old process
    // is gone, and a new engine can start on the same root.
    waitpid(_pid, &status, 0);
    _pid = -1;
}

// Asks the engine to end by SIGTERM and returns its exit status. If it is still running at the
// limit the result is -1 and the pid stays, so kill can follow.
int EngineProcess::stop(std::chrono::milliseconds limit) {
    if (_pid <= 0) return -1;
    ::kill(_pid, SIGTERM);
    return wait(limit);
}

int EngineProcess::wait(std::chrono::milliseconds limit) {
    int status = 0;
    if (_pid <= 0 || !exited(_pid, status, limit)) return -1;
    _pid = -1;
    // An exit keeps its own status and a signal is added to 128, so SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string EngineProcess::log() const {
    return qensub_test::readFile(_root + "/engine.log");
}

void useRoot(const std::string& root) {
    qensub_engine::setEngineRoot(root);
}

Held<CFDataRef> bytes(const std::string& text) {
    return Held<CFDataRef>(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                        static_cast<CFIndex>(text.size())));
}

Held<CFNumberRef> number(int value) {
    return Held<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberIntType, &value));
}

boost::intrusive_ptr<QenSubSDK::Submission>
detectionSubmission(const std::string& url, const std::function<void(QenSubSDK::Submission&)>& adjust) {
    // The false tells the pointer to take over the reference that new already gave; adding another
    // would leak the object.
    boost::intrusive_ptr<QenSubSDK::DIS::Detection> submission(new QenSubSDK::DIS::Detection(), false);
    submission->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, QenSubSDK::DIS::kDISPingServiceName);
    submission->setProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey, CFSTR("Product"));
    submission->setProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey, CFSTR("Component"));
    Held<CFURLRef> target(CFURLCreateWithString(nullptr, qensub_test::cfString(url).get(), nullptr));
    submission->setProperty(QenSubSDK::kQenSubSDKSubmissionURLKey, target.get());
    submission->setSubmissionDataValue(QenSubSDK::DIS::kDataKeyScanTechnology, CFSTR("engine-test"));
    // Runs last so that a test can replace what was set above, for example the URL.
    if (adjust) adjust(*submission);
    return submission;
}

Held<CFDataRef> detection(const std::string& url, const std::function<void(QenSubSDK::Submission&)>& adjust,
                          std::string* uuid) {
    boost::intrusive_ptr<QenSubSDK::Submission> submission = detectionSubmission(url, adjust);
    // The uuid is read from the same object that is serialised below, so the caller can later
    // hurry this submission or ask for its status.
    if (uuid) *uuid = qensub_test::text(submission->getProperty(QenSubSDK::kQenSubSDKSubmissionUniqueIDKey));
    return Held<CFDataRef>(static_cast<CFDataRef>(submission->copySerializedData(true)));
}

Held<CFDataRef> tagged(const std::string& url, const std::string& tag,
                       const std::function<void(QenSubSDK::Submission&)>& adjust) {
    return detection(url, [&](QenSubSDK::Submission& submission) {
        // The cast holds because detectionSubmission creates a Detection. The tag replaces
        // "engine-test" and reaches the server in the X-Scan-Technology header.
        static_cast<QenSubSDK::DIS::Base&>(submission)
            .setSubmissionDataValue(QenSubSDK::DIS::kDataKeyScanTechnology, qensub_test::cfString(tag).get());
        if (adjust) adjust(submission);
    });
}

SInt32 sendToEngine(SInt32 messageID, CFDataRef data) {
    Held<CFMessagePortRef> port(CFMessagePortCreateRemote(nullptr, QenSubSDK::kEngineMessagePortName));
    // With no engine listening, the caller gets an error code instead of a crash, which lets a
    // sender carry on while the engine restarts.
    if (!port) return kCFMessagePortIsInvalid;
    return CFMessagePortSendRequest(port.get(), messageID, data, 10.0, 0.0, nullptr, nullptr);
}

std::string portSocketPath() {
    return qensub_engine::messagePortFolder() + "/com.qenvale.subsdk.messageport";
}

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied, so the zeroed address keeps its terminator.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Builds a 16-byte header: four letters, version and type with two bytes each, then message ID and
// length with four. Numbers go lowest byte first, so a length of 300 becomes 2C 01 00 00.
std::string frameHeader(std::uint16_t type, std::int32_t messageID, std::uint32_t length) {
    std::string header = "QMPF";
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(1, 2); // version
    put(type, 2);
    put(static_cast<std::uint32_t>(messageID), 4);
    put(length, 4);
    return header;
}

bool garbageClosesTheConnection(const std::string& socketPath) {
    const int fd = connectTo(socketPath);
    bool closed = false;
    if (fd >= 0) {
        const std::string garbage(64, '\xA5');
        if (send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(garbage.size())) {
            pollfd readable = {fd, POLLIN, 0};
            char byte = 0;
            // Both an orderly end (0) and a reset (-1) count as closed. A byte of answer, or ten
            // seconds of silence, does not.
            closed = poll(&readable, 1, 10000) == 1 && recv(fd, &byte, 1, 0) <= 0;
        }
    }
    if (fd >= 0) close(fd);
    return closed;
}

// Returns as soon as at least count requests are there. More also pass, so a test that needs an
// exact number compares the size afterwards.
bool waitForRequests(const qensub_test::RecordingServer& server, std::size_t count,
                     std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (server.requests().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The predicate gets the JSON as plain text, and the tests search it for parts such as "waiting":
// 1 with exactly that spacing. It is asked before the deadline is checked, so it runs at least
// once.
bool waitForStatus(const std::string& root, const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string output;
        qensub_test::runCommand(qensubPath() + " --root '" + root + "' status --json", &output);
        if (done(output)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool waitForDelivered(const std::string& root, long long count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The queue path follows the process-wide root, which stays set to this folder after the call.
    useRoot(root);
    const std::string path = qensub_engine::queuePath();
    for (;;) {
        std::string error;
        // The queue is read directly, without a new qensub process for each look. If it cannot be
        // opened, the next round tries again.
        auto queue = qensub_engine::SubmissionQueue::openForReading(path, error);
        if (queue) {
            const auto status = queue->status();
            const auto delivered = status.counters.find("delivered");
            if (delivered != status.counters.end() && delivered->second >= count) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Follows the dotted path through the status, so "dropped.consent" reads the key consent inside
// dropped. A key that is absent gives 0, which lets tests ask for counters that were never raised.
long long statusCounter(const std::string& root, const std::string& path) {
    std::string output;
    qensub_test::runCommand(qensubPath() + " --root '" + root +
                                "' status --json | python3 -c \"import json,sys\n"
                                "v=json.load(sys.stdin)\nfor k in '" +
                                path +
                                "'.split('.'):\n v=v.get(k,0) if isinstance(v,dict) else 0\n"
                                "print(v)\"",
                            &output);
    return std::atoll(output.c_str());
}

nlohmann::json statusDocument(const std::string& root, const std::string& uuid, int* exitStatus) {
    std::string output;
    const int status =
        qensub_test::runCommand(qensubPath() + " --root '" + root + "' status " + uuid + " --json", &output);
    if (exitStatus) *exitStatus = status;
    // Parsing without exceptions: output that is not JSON gives a discarded value, which the
    // caller's comparisons then fail on.
    return nlohmann::json::parse(output, nullptr, false);
}

// Runs body in a child that sees a file system of the given size at folder, so a full disk can be
// tested. The mount lives in the child's own namespace and vanishes with it.
qensub_test::NamespaceOutcome runWithSmallFolder(const std::string& folder, std::size_t bytes,
                                                 const std::function<void()>& body) {
    // Flushed before the fork, since text still in the buffers would be copied into the child and
    // written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return qensub_test::NamespaceOutcome::NotPermitted;
    if (pid == 0) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        // The order counts: first a mount namespace of its own, then private mounts so that
        // nothing spreads back to the parent's, and only then the small tmpfs. Without the rights
        // for this the child exits with 3, which is reported as NotPermitted.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !qensub_engine::makeFolders(folder, 0700) ||
            mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            _exit(3);
        body();
        std::fflush(nullptr);
        // Failures recorded in the child's memory never reach the parent, so the exit status
        // carries them over. _exit writes no buffers, hence the flush before it.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // A child ended by a signal has no exit status and counts as failed.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return qensub_test::NamespaceOutcome::Failed;
    switch (WEXITSTATUS(status)) {
    case 0:
        return qensub_test::NamespaceOutcome::Passed;
    case 3:
        return qensub_test::NamespaceOutcome::NotPermitted;
    default:
        return qensub_test::NamespaceOutcome::Failed;
    }
}

} // namespace engine_test
