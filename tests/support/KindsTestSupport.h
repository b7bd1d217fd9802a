// Fixtures of the submission-kind tests: a temporary root below which every file the kinds read lives
// (system version files, the data store, the registry, the data silo, the automation folder), a
// processor description for the sysctl stand-in, recorded failure reports, checks in fresh processes
// (the platform facts are cached per process), and the delivery order that a driver follows.
#pragma once

#include "CFTestSupport.h"
#include "ReportRecorder.h"
#include "TestSupport.h"

#include <QenSubmission/QenSubmission.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kinds_test {

using qensub_test::cfString;
using qensub_test::Held;
using qensub_test::ReportRecorder;
using qensub_test::text;

// Locations below the root (the build settings, given to the tests by the build).
inline const std::string kSystemVersionFile = QENSUB_SYSTEM_VERSION_FILE;
inline const std::string kOSReleaseFile = QENSUB_OS_RELEASE_FILE;
inline const std::string kOSReleaseFallbackFile = QENSUB_OS_RELEASE_FALLBACK_FILE;
inline const std::string kAutomationFolder = QENSUB_AUTOMATION_FOLDER;
inline const std::string kRegistryFolder = QENSUB_REGISTRY_FOLDER;
inline const std::string kSiloFolder = QENSUB_DATA_SILO_FOLDER;

// A test whose files live below a fresh temporary root: the persistent state, the system files, the
// registry and the silo, with the folders the system provides ("/var/tmp" world-writable, "/Library/
// Application Support"). The sysctl stand-in reads the root's "/proc/cpuinfo" (absent until written).
class KindsTest : public ::testing::Test {
protected:
    KindsTest();
    ~KindsTest() override;

    std::string path(const std::string& location) const { return _root.path() + location; }

    qensub_test::TemporaryFolder _root;
    ReportRecorder _reports;
};

// File helpers; they fail the test on error. writeFile makes the missing folders.
void writeFile(const std::string& path, const std::string& contents, unsigned mode = 0644);
void makeFolders(const std::string& path, unsigned mode = 0755);
std::string fixture(const std::string& name); // tests/fixtures/kinds/NAME
// Writes a property list with Python's plistlib: pythonValue is a Python expression ("{'a': 1}").
void writePlist(const std::string& path, const std::string& pythonValue);

// Runs body in a forked child (fresh caches of the platform facts and the "os" value); GoogleTest
// failures in the child fail the test. Returns false when the child failed or crashed.
bool inFreshProcess(const std::function<void()>& body);

// CF values.
Held<CFNumberRef> number(SInt64 value, CFNumberType type = kCFNumberSInt64Type);
Held<CFNumberRef> real(double value);
Held<CFURLRef> url(const std::string& text);

// The value under key in the submission data, as text ("<null>" when absent).
std::string dataText(const QenSubSDK::Submission& submission, const char* key);

// The keys of a submission's data, sorted.
std::vector<std::string> dataKeys(const QenSubSDK::Submission& submission);

// The parameters of a URL query (without "?") as Python's urllib.parse.parse_qsl decodes them
// (strict parsing; UTF-8). A repeated name keeps its last value.
std::map<std::string, std::string> decodeQuery(const std::string& query);

// What a driver does (initialize the transmission with the options, prepare, format every data
// value, finalize, beginSend on the current run loop) and the "done" notification's Result, or
// nothing when no notification came within boundSeconds.
std::optional<SInt32> deliver(QenSubSDK::Submission& submission, double boundSeconds = 60);

} // namespace kinds_test
