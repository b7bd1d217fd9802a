// Fixtures of the persistent-state tests: a temporary root that holds every location of the state
// (endpoint ID folders, settings store), failure reports read through QenBase's sink, and running a
// check in a child process without root's privileges.
#pragma once

#include "ReportRecorder.h"
#include "TestSupport.h"

#include <QenSubmission/StatePaths.h>

#include <QenBase/QenErrReporting.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace state_test {

// The endpoint ID's locations below the root (the build settings, given to this program by the build):
// its folder, the folder above that one which the endpoint code creates too, and the one above both,
// which the fixture makes.
inline const std::string kDaemonFolder = QENSUB_ENDPOINT_FOLDER;
inline const std::string kDaemonParentFolder = kDaemonFolder.substr(0, kDaemonFolder.rfind('/'));
inline const std::string kDaemonGrandparentFolder =
    kDaemonParentFolder.substr(0, kDaemonParentFolder.rfind('/'));
inline const std::string kEndpointFile = kDaemonFolder + "/Data2.chk";
inline const std::string kFallbackFolder = QENSUB_ENDPOINT_FALLBACK_FOLDER;
inline const std::string kFallbackFile = kFallbackFolder + "/Data2.chk";
// The settings store's folder below the root.
inline const std::string kStoreFolder = QENSS_STORE_FOLDER;

using qensub_test::ReportRecorder;

// Every fault-level trace message logged while it is alive.
class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::vector<std::string> messages() const;

private:
    static void capture(unsigned char type, const char* subsystem, const char* category, const char* message,
                        void* context);
    mutable std::mutex _mutex;
    std::vector<std::string> _messages;
};

// A test whose persistent state (endpoint ID and settings store) lives below a fresh temporary root
// (mode 0755, holding the folders that the system provides: a world-writable "/var/tmp" and
// the Daemon folder's grandparent), with its reports recorded.
class StateTest : public ::testing::Test {
protected:
    StateTest();
    ~StateTest() override;

    std::string path(const std::string& location) const { return _root.path() + location; }
    std::string endpointFile() const { return path(kEndpointFile); }
    std::string fallbackFile() const { return path(kFallbackFile); }

    qensub_test::TemporaryFolder _root;
    ReportRecorder _reports;
};

// File helpers; they fail the test on error.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool exists(const std::string& path);
void makeFolders(const std::string& path, unsigned mode = 0755);

// Runs check in a forked child that has given up root (user and group "nobody"); check returns ""
// on success or a description of what went wrong. Returns that description, or "" on success. When
// the process cannot drop its privileges, sets *skipped.
std::string runUnprivileged(const std::function<std::string()>& check, bool* skipped);

// Runs body in n forked children at once; returns how many of them exited with status 0.
int runInChildren(int n, const std::function<bool()>& body);

// Runs body in n forked children that start it together: child i runs prepare(i), then waits until the
// parent has forked them all and closes a barrier pipe. Returns what each body returned, in order, ""
// for a child that did not exit normally.
std::vector<std::string> runTogetherInChildren(int n, const std::function<void(int)>& prepare,
                                               const std::function<std::string()>& body);

// True when text is 36 characters of the 8-4-4-4-12 upper-case hexadecimal form.
bool isUpperCaseUUIDText(const std::string& text);

} // namespace state_test
