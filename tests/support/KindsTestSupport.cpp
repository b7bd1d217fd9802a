#include "KindsTestSupport.h"

#include <QenBase/ZSharedObject.h>
#include <sysctl/sysctl_seam.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kinds_test {

using qensub_test::TemporaryFolder;

namespace {

// The folder above the endpoint ID's folder and its parent, which the endpoint code creates.
std::string endpointGrandparentFolder() {
    // Two cuts at the last slash: "/a/b/c" gives "/a/b" and then "/a". The setting must not end in
    // a slash, or the first cut would remove just that slash.
    const std::string folder = QENSUB_ENDPOINT_FOLDER;
    const std::string parent = folder.substr(0, folder.rfind('/'));
    return parent.substr(0, parent.rfind('/'));
}

} // namespace

KindsTest::KindsTest() {
    chmod(_root.path().c_str(), 0755);
    makeFolders(path("/var/tmp"));
    // Set with chmod because the umask limits the modes of newly created folders. 01777 is
    // world-writable with the sticky bit.
    chmod(path("/var/tmp").c_str(), 01777);
    makeFolders(path(endpointGrandparentFolder()));
    QenSubSDK::SetPersistentStateRoot(_root.path().c_str());
    _sysctl_set_cpuinfo_path(path("/proc/cpuinfo").c_str());
}

KindsTest::~KindsTest() {
    // The destructor body runs before the members are destroyed, so both settings are reset while
    // _root still exists.
    _sysctl_set_cpuinfo_path(nullptr);
    QenSubSDK::SetPersistentStateRoot(nullptr);
}

// The mode goes to the last folder alone; parents created on the way get the default one. An
// existing folder is no error, but its mode is set again. ASSERT macros return from the function,
// which is why these helpers return void.
void makeFolders(const std::string& path, unsigned mode) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
    chmod(path.c_str(), mode);
}

void writeFile(const std::string& path, const std::string& contents, unsigned mode) {
    makeFolders(std::filesystem::path(path).parent_path().string());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
    // The mode given to open applies only to a new file and is reduced by the umask; chmod makes
    // it exact in both cases.
    chmod(path.c_str(), mode);
}

std::string fixture(const std::string& name) {
    return qensub_test::sourceDir() + "/tests/fixtures/kinds/" + name;
}

void writePlist(const std::string& path, const std::string& pythonValue) {
    makeFolders(std::filesystem::path(path).parent_path().string());
    // The expression stands inside double quotes for the shell, so it must use single quotes for
    // Python strings and contain no double quote, dollar sign or backtick. The path is in single
    // quotes and must not contain one.
    const std::string command = "python3 -c \"import plistlib,sys; plistlib.dump(" + pythonValue +
                                ", open(sys.argv[1], 'wb'))\" '" + path + "'";
    ASSERT_EQ(qensub_test::runCommand(command), 0) << command;
}

bool inFreshProcess(const std::function<void()>& body) {
    // Text still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        body();
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent, hence
        // the flush before it. The exit code is how failures reach the parent, since the child
        // records them in its own copy of the test state.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // A child killed by a signal has not exited normally, so a crash gives false as well.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Held<CFNumberRef> number(SInt64 value, CFNumberType type) {
    // Every integer type is read from a 64-bit value of the same number.
    switch (type) {
    case kCFNumberSInt16Type: {
        // CFNumberCreate reads as many bytes as the type says, so it needs a variable of that
        // width. A value out of range is cut: 70000 becomes 4464 as a 16-bit number.
        const SInt16 narrow = static_cast<SInt16>(value);
        return Held<CFNumberRef>(CFNumberCreate(nullptr, type, &narrow));
    }
    case kCFNumberSInt32Type: {
        const SInt32 narrow = static_cast<SInt32>(value);
        return Held<CFNumberRef>(CFNumberCreate(nullptr, type, &narrow));
    }
    default:
        return Held<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
    }
}

Held<CFNumberRef> real(double value) {
    return Held<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberDoubleType, &value));
}

Held<CFURLRef> url(const std::string& value) {
    return Held<CFURLRef>(CFURLCreateWithString(nullptr, cfString(value).get(), nullptr));
}

std::string dataText(const QenSubSDK::Submission& submission, const char* key) {
    CFTypeRef value = submission.getSubmissionDataValue(cfString(key).get());
    // Null and strings go straight to text; other types are shown by their CF description, which
    // is owned here and so held.
    if (value == nullptr || CFGetTypeID(value) == CFStringGetTypeID()) return text(value);
    Held<CFStringRef> description(CFCopyDescription(value));
    return text(description.get());
}

std::vector<std::string> dataKeys(const QenSubSDK::Submission& submission) {
    const void** keys = nullptr;
    const void** values = nullptr;
    const CFIndex count = submission.copyAllSubmissionData(keys, values);
    std::vector<std::string> names;
    for (CFIndex i = 0; i < count; ++i) {
        names.push_back(text(keys[i]));
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
    delete[] keys;
    delete[] values;
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> decodeQuery(const std::string& query) {
    // The query travels in a file, which spares it shell quoting. The inner block closes the
    // stream, so the text is on disk before Python opens it.
    TemporaryFolder folder;
    { std::ofstream(folder.file("query")) << query; }
    std::string output;
    // Names and values are printed in hex because they may contain spaces or newlines themselves.
    // "a=1&b=" comes back as the lines "61 31" and "62 ", the second with an empty value after its
    // space.
    const std::string command =
        "python3 -c \"import sys, urllib.parse as u; "
        "[print(k.encode().hex(), v.encode().hex()) for k, v in "
        "u.parse_qsl(open(sys.argv[1]).read(), keep_blank_values=True, strict_parsing=True)]\" '" +
        folder.file("query") + "'";
    EXPECT_EQ(qensub_test::runCommand(command, &output), 0) << query;
    auto fromHex = [](const std::string& hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    };
    std::map<std::string, std::string> parameters;
    for (size_t start = 0; start < output.size();) {
        const size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        const size_t space = line.find(' ');
        parameters[fromHex(line.substr(0, space))] = fromHex(line.substr(space + 1));
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return parameters;
}

namespace {

void recordResult(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                  CFDictionaryRef info) {
    auto* result = static_cast<std::optional<SInt32>*>(observer);
    // -1 means that a notification came without a readable number; an empty optional means that
    // none came.
    SInt32 value = -1;
    auto number =
        static_cast<CFNumberRef>(CFDictionaryGetValue(info, QenSubSDK::kQenSubmissionResultNotificationKey));
    if (number != nullptr) CFNumberGetValue(number, kCFNumberSInt32Type, &value);
    *result = value;
}

} // namespace

std::optional<SInt32> deliver(QenSubSDK::Submission& submission, double boundSeconds) {
    QenSubSDK::Transmission* rawTransmission = nullptr;
    QenSubSDK::Formatter* rawFormatter = nullptr;
    CFDictionaryRef rawOptions = nullptr;
    if (!submission.copyServicesForUploadingSubmission(&rawTransmission, &rawFormatter, &rawOptions)) {
        ADD_FAILURE() << "copyServicesForUploadingSubmission refused";
        return std::nullopt;
    }
    ZStSharedObject<QenSubSDK::Transmission> transmission(rawTransmission, false);
    ZStSharedObject<QenSubSDK::Formatter> formatter(rawFormatter, false);
    Held<CFDictionaryRef> options(rawOptions);

    std::optional<SInt32> result;
    // Registered before beginSend, so that a result posted during that call is not missed. The
    // address of result serves as the observer and is how recordResult finds it.
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &result, recordResult,
                                    QenSubSDK::kQenSubmissionDoneNotificationName, nullptr,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    transmission->initializeWithOptions(options.get());
    submission.prepareForTransmission(transmission, formatter);
    const void** keys = nullptr;
    const void** values = nullptr;
    const CFIndex count = submission.copyAllSubmissionData(keys, values);
    for (CFIndex i = 0; i < count; ++i) {
        formatter->formatSubmissionValue(keys[i], values[i], transmission);
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
    delete[] keys;
    delete[] values;
    formatter->finalize(transmission);
    EXPECT_TRUE(transmission->beginSend(&submission, CFRunLoopGetCurrent()));
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + boundSeconds;
    // Short slices of 0.05 s let the loop notice a result soon after it arrives. The thread must
    // be the one whose run loop was given to beginSend.
    while (!result && CFAbsoluteTimeGetCurrent() < end)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
    // The center keeps the plain address of result, so the observer has to go before this function
    // returns.
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &result);
    return result;
}

} // namespace kinds_test
