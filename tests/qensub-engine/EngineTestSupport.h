// Peers for the engine's tests: the qensub-engine program run in a temporary root, and submissions
// built and handed to it over the message port the way a product does.
#pragma once

#include "CFTestSupport.h"
#include "Servers.h"
#include "TestSupport.h"

#include <QenSubmission/QenSubmission.h>

#include <boost/intrusive_ptr.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace engine_test {

using qensub_test::Held;

// qensub-engine --root ROOT [arguments], its standard error kept in ROOT/engine.log.
class EngineProcess {
public:
    explicit EngineProcess(const std::string& root) : _root(root) {}
    ~EngineProcess() { kill(); }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Starts the engine and waits until it serves the port; false when it did not.
    bool start(const std::vector<std::string>& arguments = {});
    // The engines started afterwards get this listening socket as a service manager hands it over
    // (descriptor 3, LISTEN_FDS and LISTEN_PID); the caller keeps it across their restarts.
    void handOver(int listenFD) { _handedOver = listenFD; }
    // Starts the process without waiting for anything.
    bool spawn(const std::vector<std::string>& arguments = {});
    // SIGKILL, then waits for the process.
    void kill();
    // SIGTERM; the exit status, or -1 when it did not end within the time limit.
    int stop(std::chrono::milliseconds limit);
    // Waits for the process to end by itself; its exit status, or -1.
    int wait(std::chrono::milliseconds limit);
    std::string log() const;
    pid_t pid() const { return _pid; }

private:
    std::string _root;
    pid_t _pid = -1;
    int _handedOver = -1;
};

std::string enginePath();
std::string qensubPath();

// Puts this test process's persistent state (settings store, message-port folder) below root.
void useRoot(const std::string& root);

// A detection with the completeUrl given and one scan header; extra properties set on it.
boost::intrusive_ptr<QenSubSDK::Submission>
detectionSubmission(const std::string& url,
                    const std::function<void(QenSubSDK::Submission&)>& adjust = nullptr);
// The same, serialized (message 1's bytes).
Held<CFDataRef> detection(const std::string& url,
                          const std::function<void(QenSubSDK::Submission&)>& adjust = nullptr,
                          std::string* uuid = nullptr);
// A detection whose scan-technology header carries a text the test can find it by.
Held<CFDataRef> tagged(const std::string& url, const std::string& tag,
                       const std::function<void(QenSubSDK::Submission&)>& adjust = nullptr);
// Message 1 or 2 to the engine's port; the send's result code (0 confirmed).
SInt32 sendToEngine(SInt32 messageID, CFDataRef data);
Held<CFDataRef> bytes(const std::string& text);
Held<CFNumberRef> number(int value);

// The engine's socket below the current root.
std::string portSocketPath();
// A Unix stream socket connected to path; -1 when it cannot connect.
int connectTo(const std::string& path);
// The 16-byte header of a message-port frame (written out here from the protocol's layout).
std::string frameHeader(std::uint16_t type, std::int32_t messageID, std::uint32_t length);

// Writes bytes that are no frame to the socket; true when the server then closes the connection.
bool garbageClosesTheConnection(const std::string& socketPath);

// Waits until the server recorded at least count requests; false after the limit.
bool waitForRequests(const qensub_test::RecordingServer& server, std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
// Waits until `qensub --root ROOT status --json` satisfies the predicate (given its text).
bool waitForStatus(const std::string& root, const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
// Waits until the engine's queue (read directly) counts at least count submissions delivered.
bool waitForDelivered(const std::string& root, long long count, std::chrono::milliseconds limit);

// A counter of `qensub status --json` by its dotted path ("delivered", "dropped.consent"); 0 when absent.
long long statusCounter(const std::string& root, const std::string& path);

// `qensub --root ROOT status [UUID] --json` parsed (discarded when it printed no JSON); its exit
// status in *exitStatus when given.
nlohmann::json statusDocument(const std::string& root, const std::string& uuid = "",
                              int* exitStatus = nullptr);

// Runs body in a child process inside a private mount namespace (mounts propagate to nobody else),
// with a tmpfs of `bytes` bytes mounted over folder. Assertions in the body fail the outcome.
// NotPermitted when the namespace or the mount cannot be made here.
qensub_test::NamespaceOutcome runWithSmallFolder(const std::string& folder, std::size_t bytes,
                                                 const std::function<void()>& body);

} // namespace engine_test
