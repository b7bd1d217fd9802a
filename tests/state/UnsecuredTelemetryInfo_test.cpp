// The endpoint ID: its two file locations, migration, bad files in its place, and its input checks.
#include "StateTestSupport.h"

#include <QenSubmission/UnsecuredTelemetryInfo.h>

#include <QenBase/ZCFObject.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace state_test;

namespace {

const std::string kValidID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const std::string kOtherID = "11111111-2222-3333-4444-555555555555";

std::string endpointIDOf(CFDictionaryRef info) {
    if (!info) return "(null)";
    CFTypeRef value = CFDictionaryGetValue(info, UnsecuredTelemetryInfo::kUnsecuredTelemetryEndpointIDKey);
    if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return "(not a string)";
    char text[64] = "";
    CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingUTF8);
    return text;
}

std::string createdID() {
    ZCFObject<CFDictionaryRef> info(UnsecuredTelemetryInfo::CreateUnsecuredTelemetryInfo());
    return endpointIDOf(info);
}

ZCFObject<CFDictionaryRef> infoWith(CFTypeRef value) {
    const void* keys[] = {UnsecuredTelemetryInfo::kUnsecuredTelemetryEndpointIDKey};
    const void* values[] = {value};
    return ZCFObject<CFDictionaryRef>(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                         &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks));
}

ZCFObject<CFStringRef> cfString(const std::string& text) {
    return ZCFObject<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
}

// The data value named `name` in the reports, or "(none)".
std::string dataValue(const std::vector<QenErrReport>& reports, const std::string& name) {
    for (const QenErrReport& report : reports)
        for (const QenErrDatum& datum : report.data)
            if (datum.name == name) return datum.value;
    return "(none)";
}

bool hasStringFailure(const std::vector<QenErrReport>& reports, const std::string& where,
                      const std::string& message) {
    for (const QenErrReport& report : reports)
        for (const QenErrFailureItem& failure : report.failures)
            if (failure.kind == QenErrFailureItem::kString && failure.where == where &&
                failure.message == message && !failure.hasDomain && report.codeText == "UTif")
                return true;
    return false;
}

// The group that the build setting QENSUB_DAEMON_FOLDER_GROUP names: a number, or a group name that
// the system's group database knows.
std::optional<gid_t> settingGroup() {
    const std::string setting = QENSUB_DAEMON_FOLDER_GROUP;
    if (!setting.empty() && setting.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<gid_t>(std::stoul(setting));
    const struct group* entry = getgrnam(setting.c_str());
    return entry ? std::optional<gid_t>(entry->gr_gid) : std::nullopt;
}

class UnsecuredTelemetryInfoTest : public StateTest {};

TEST_F(UnsecuredTelemetryInfoTest, CreatesStoresAndKeepsANewID) {
    const mode_t mask = umask(022);
    umask(mask);
    const std::string id = createdID();
    EXPECT_TRUE(isUpperCaseUUIDText(id)) << id;
    EXPECT_EQ(readFile(endpointFile()), id);
    EXPECT_FALSE(exists(fallbackFile()));
    EXPECT_TRUE(_reports.reports().empty());

    // The modes of the build settings less the umask; mkdir leaves out the set-group-ID bit, which
    // the Daemon folder gets all the same, so that the file takes the folder's group.
    struct stat folder;
    ASSERT_EQ(stat(path(kDaemonFolder).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777,
              (QENSUB_ENDPOINT_FOLDER_MODE & 0777 & ~mask) | (QENSUB_ENDPOINT_FOLDER_MODE & S_ISGID));
    const std::optional<gid_t> group = settingGroup();
    if (group && getgid() != *group) {
        EXPECT_EQ(folder.st_gid, *group);
    } else {
        EXPECT_EQ(folder.st_gid, getegid()); // no such group, or ours: the folder's group is left alone
    }
    struct stat file;
    ASSERT_EQ(stat(endpointFile().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, QENSUB_ENDPOINT_FILE_MODE & ~mask);
    if (QENSUB_ENDPOINT_FOLDER_MODE & S_ISGID) {
        EXPECT_EQ(file.st_gid, folder.st_gid);
    }

    // Later calls answer from memory: the file is not read again.
    ASSERT_EQ(unlink(endpointFile().c_str()), 0);
    EXPECT_EQ(createdID(), id);
    EXPECT_EQ(UnsecuredTelemetryInfo::GetUnsecuredEndpointID(nullptr), id);
    EXPECT_FALSE(exists(endpointFile()));
}

TEST_F(UnsecuredTelemetryInfoTest, ThreadsCreatingAtOnceShareOneID) {
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (std::string& id : ids)
        threads.emplace_back([&id] { id = createdID(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(isUpperCaseUUIDText(ids[0])) << ids[0];
    for (const std::string& id : ids)
        EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(readFile(endpointFile()), ids[0]);
}

TEST_F(UnsecuredTelemetryInfoTest, ReadsTheFirstLocation) {
    makeFolders(path(kDaemonFolder));
    writeFile(endpointFile(), kValidID);
    EXPECT_EQ(UnsecuredTelemetryInfo::GetUnsecuredEndpointID(nullptr), kValidID);
    EXPECT_EQ(createdID(), kValidID);
    EXPECT_TRUE(_reports.reports().empty());
}

TEST_F(UnsecuredTelemetryInfoTest, MovesAnIDFromTheSecondLocationToTheFirst) {
    writeFile(fallbackFile(), kValidID);
    EXPECT_EQ(createdID(), kValidID);
    EXPECT_EQ(readFile(endpointFile()), kValidID);
    EXPECT_FALSE(exists(fallbackFile()));
}

TEST_F(UnsecuredTelemetryInfoTest, UsesAMalformedIDOfTheRightLengthAfterReportingIt) {
    makeFolders(path(kDaemonFolder));
    std::string malformed = kValidID;
    malformed[8] = '+';
    writeFile(endpointFile(), malformed);
    EXPECT_EQ(UnsecuredTelemetryInfo::GetUnsecuredEndpointID(nullptr), malformed);
    EXPECT_EQ(dataValue(_reports.reports(), "Bad endpointID"), malformed);
    EXPECT_EQ(_reports.reports().at(0).severity, 0);
    EXPECT_EQ(_reports.reports().at(0).codeText, "UTif");
    EXPECT_EQ(_reports.reports().at(0).module, "Framework");
}

// Files of a wrong length in the first location: the length is reported and a new ID replaces them.
TEST_F(UnsecuredTelemetryInfoTest, ReplacesAFileOfTheWrongLength) {
    for (const size_t length : {size_t{0}, size_t{35}}) {
        SCOPED_TRACE(length);
        QenSubSDK::SetPersistentStateRoot(_root.path().c_str());
        _reports.clear();
        makeFolders(path(kDaemonFolder));
        writeFile(endpointFile(), kValidID.substr(0, length));
        const std::string id = createdID();
        EXPECT_TRUE(isUpperCaseUUIDText(id)) << id;
        EXPECT_EQ(readFile(endpointFile()), id);
        EXPECT_EQ(dataValue(_reports.reports(), "bytesRead"), std::to_string(length));
    }
}

// Longer files: only the first 36 bytes are read, and a large file costs no more than a small one.
TEST_F(UnsecuredTelemetryInfoTest, ReadsOnlyTheFirst36BytesOfALongerFile) {
    struct Case {
        std::string contents;
        std::string expectedID;
        bool reported;
    };
    const Case cases[] = {
        {kValidID + "\n", kValidID, false},
        {std::string(10 * 1024 * 1024, 'x'), std::string(36, 'x'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.size());
        QenSubSDK::SetPersistentStateRoot(_root.path().c_str());
        _reports.clear();
        makeFolders(path(kDaemonFolder));
        writeFile(endpointFile(), c.contents);
        EXPECT_EQ(UnsecuredTelemetryInfo::GetUnsecuredEndpointID(nullptr), c.expectedID);
        EXPECT_EQ(dataValue(_reports.reports(), "Bad endpointID") != "(none)", c.reported);
        EXPECT_EQ(readFile(endpointFile()).size(), c.contents.size());
    }
}

TEST_F(UnsecuredTelemetryInfoTest, NeverOpensAFIFOInTheFilesPlace) {
    makeFolders(path(kDaemonFolder));
    ASSERT_EQ(mkfifo(endpointFile().c_str(), 0666), 0);
    const std::string id = createdID(); // would block on a FIFO opened for reading without O_NONBLOCK
    EXPECT_TRUE(isUpperCaseUUIDText(id)) << id;
    struct stat info;
    ASSERT_EQ(lstat(endpointFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    ZCFObject<CFDictionaryRef> replacement(infoWith(cfString(kOtherID)));
    EXPECT_EQ(UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(replacement), EINVAL);
    EXPECT_EQ(UnsecuredTelemetryInfo::GetUnsecuredEndpointID(nullptr), kOtherID); // kept in memory
}

// A link planted in either location is neither read nor written through. In the first location it
// makes the write fail with the open's ELOOP; in the second it is removed like any copy there once
// the first location holds the ID.
TEST_F(UnsecuredTelemetryInfoTest, NeverFollowsASymbolicLink) {
    const std::string victim = path("/victim");
    struct Case {
        std::string location;
        int writeResult;
    };
    for (const Case& c : {Case{kEndpointFile, ELOOP}, Case{kFallbackFile, 0}}) {
        const std::string& location = c.location;
        SCOPED_TRACE(location);
        QenSubSDK::SetPersistentStateRoot(_root.path().c_str());
        makeFolders(path(kDaemonFolder));
        unlink(endpointFile().c_str());
        unlink(fallbackFile().c_str());
        writeFile(victim, kOtherID);
        ASSERT_EQ(symlink(victim.c_str(), path(location).c_str()), 0);

        const std::string id = createdID();
        EXPECT_TRUE(isUpperCaseUUIDText(id)) << id;
        EXPECT_NE(id, kOtherID);
        EXPECT_EQ(readFile(victim), kOtherID);
        ZCFObject<CFDictionaryRef> replacement(infoWith(cfString(kValidID)));
        EXPECT_EQ(UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(replacement), c.writeResult);
        EXPECT_EQ(readFile(victim), kOtherID);
        if (c.writeResult == 0) {
            EXPECT_EQ(readFile(endpointFile()), kValidID);
            EXPECT_FALSE(exists(fallbackFile()));
        }
    }
}

// When the first location's file cannot be opened (something other than a regular file is in its
// place), an ID found in the second location stays there, so the next process finds it again.
TEST_F(UnsecuredTelemetryInfoTest, AnIDThatCannotBeMovedStaysInTheSecondLocation) {
    const std::string victim = path("/victim");
    writeFile(victim, kOtherID);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> occupy;
    };
    const Case cases[] = {
        {"a folder", [](const std::string& file) { makeFolders(file); }},
        {"a FIFO", [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); }},
        {"a symbolic link",
         [&victim](const std::string& file) { ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QenSubSDK::SetPersistentStateRoot(_root.path().c_str());
        std::error_code ignored;
        std::filesystem::remove_all(endpointFile(), ignored);
        makeFolders(path(kDaemonFolder));
        c.occupy(endpointFile());
        writeFile(fallbackFile(), kValidID);

        EXPECT_EQ(createdID(), kValidID);
        EXPECT_EQ(readFile(fallbackFile()), kValidID);
        QenSubSDK::SetPersistentStateRoot(_root.path().c_str()); // as a new process
        EXPECT_EQ(createdID(), kValidID);
        EXPECT_EQ(readFile(fallbackFile()), kValidID);
    }
    EXPECT_EQ(readFile(victim), kOtherID);
}

TEST_F(UnsecuredTelemetryInfoTest, NeverWritesIntoAFileWithAnotherLink) {
    const std::string victim = path("/victim");
    writeFile(victim, kOtherID);
    makeFolders(path(kDaemonFolder));
    ASSERT_EQ(link(victim.c_str(), endpointFile().c_str()), 0);
    ZCFObject<CFDictionaryRef> replacement(infoWith(cfString(kValidID)));
    EXPECT_EQ(UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(replacement), EINVAL);
    EXPECT_EQ(readFile(victim), kOtherID);
}

TEST_F(UnsecuredTelemetryInfoTest, WritesAValidIDAndRemovesTheSecondLocation) {
    writeFile(fallbackFile(), kOtherID);
    const std::string lowerCase = "abcdef01-2345-6789-abcd-ef0123456789";
    ZCFObject<CFDictionaryRef> info(infoWith(cfString(lowerCase)));
    EXPECT_EQ(UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(info), 0);
    EXPECT_EQ(readFile(endpointFile()), lowerCase);
    EXPECT_FALSE(exists(fallbackFile()));
    EXPECT_EQ(UnsecuredTelemetryInfo::GetUnsecuredEndpointID(nullptr), lowerCase);
}

TEST_F(UnsecuredTelemetryInfoTest, RefusesBadInput) {
    std::string digitAt8 = kValidID;
    digitAt8[8] = '7';
    const int fortyTwo = 42;
    ZCFObject<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &fortyTwo));
    struct Case {
        const char* name;
        ZCFObject<CFDictionaryRef> info;
        const char* failure; // a string failure, or NULL for the "Invalid EndpointID String" data
    };
    Case cases[] = {
        {"NULL", ZCFObject<CFDictionaryRef>(), "No input dict"},
        {"empty",
         ZCFObject<CFDictionaryRef>(CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0,
                                                       &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks)),
         "No endpoint ID"},
        {"35 characters", infoWith(cfString(kValidID.substr(0, 35))), nullptr},
        {"37 characters", infoWith(cfString(kValidID + "0")), nullptr},
        {"digit at 8", infoWith(cfString(digitAt8)), nullptr},
        {"not a string", infoWith(number.get()), nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        _reports.clear();
        EXPECT_EQ(UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(c.info), EINVAL);
        if (c.failure) {
            EXPECT_TRUE(hasStringFailure(_reports.reports(), "WriteUnsecuredTelemetryInfo", c.failure));
        } else {
            EXPECT_NE(dataValue(_reports.reports(), "Invalid EndpointID String"), "(none)");
        }
        EXPECT_EQ(_reports.reports().size(), 1u);
    }
    EXPECT_FALSE(exists(endpointFile()));
    EXPECT_FALSE(exists(path(kDaemonFolder)));
}

TEST_F(UnsecuredTelemetryInfoTest, ReadingAGivenPathCreatesNothing) {
    EXPECT_STREQ(UnsecuredTelemetryInfo::GetUnsecuredEndpointID(path("/missing").c_str()), "");
    EXPECT_FALSE(exists(path(kDaemonParentFolder)));
    EXPECT_FALSE(exists(fallbackFile()));

    writeFile(path("/given"), kValidID);
    EXPECT_EQ(UnsecuredTelemetryInfo::GetUnsecuredEndpointID(path("/given").c_str()), kValidID);
    EXPECT_FALSE(exists(path(kDaemonParentFolder)));
}

// Without root's privileges the first location cannot be written: the second one is used, also for
// the rest of the process.
TEST_F(UnsecuredTelemetryInfoTest, FallsBackToTheSecondLocationWhenPermissionIsDenied) {
    makeFolders(path(kDaemonParentFolder), 0755);
    bool skipped = false;
    const std::string failure = runUnprivileged(
        [this]() -> std::string {
            const std::string id = createdID();
            if (!isUpperCaseUUIDText(id)) return "no ID: " + id;
            if (readFile(fallbackFile()) != id) return "the second location does not hold the ID";
            if (exists(endpointFile())) return "the first location was written";
            ZCFObject<CFDictionaryRef> replacement(infoWith(cfString(kValidID)));
            const int result = UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(replacement);
            if (result != 0) return "WriteUnsecuredTelemetryInfo failed: " + std::to_string(result);
            if (readFile(fallbackFile()) != kValidID)
                return "the later write did not use the second location";
            return "";
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "cannot drop root's privileges here";
    EXPECT_EQ(failure, "");
}

// The folder exists but the file cannot be created in it: the open falls back.
TEST_F(UnsecuredTelemetryInfoTest, FallsBackWhenTheFileCannotBeCreated) {
    makeFolders(path(kDaemonFolder), 0755);
    bool skipped = false;
    const std::string failure = runUnprivileged(
        [this]() -> std::string {
            ZCFObject<CFDictionaryRef> info(infoWith(cfString(kValidID)));
            const int result = UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(info);
            if (result != 0) return "WriteUnsecuredTelemetryInfo failed: " + std::to_string(result);
            if (readFile(fallbackFile()) != kValidID) return "the second location does not hold the ID";
            return "";
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "cannot drop root's privileges here";
    EXPECT_EQ(failure, "");
}

// A link planted in the world-writable second location by another user is not written through.
TEST_F(UnsecuredTelemetryInfoTest, UnprivilegedFallbackRefusesAPlantedLink) {
    makeFolders(path(kDaemonParentFolder), 0755);
    const std::string victim = path("/victim");
    writeFile(victim, kOtherID);
    chmod(victim.c_str(), 0666);
    ASSERT_EQ(symlink(victim.c_str(), fallbackFile().c_str()), 0);
    bool skipped = false;
    const std::string failure = runUnprivileged(
        [&]() -> std::string {
            const std::string id = createdID();
            if (!isUpperCaseUUIDText(id)) return "no ID in memory: " + id;
            ZCFObject<CFDictionaryRef> info(infoWith(cfString(kValidID)));
            const int result = UnsecuredTelemetryInfo::WriteUnsecuredTelemetryInfo(info);
            if (result != ELOOP) return "WriteUnsecuredTelemetryInfo gave " + std::to_string(result);
            return "";
        },
        &skipped);
    if (skipped) GTEST_SKIP() << "cannot drop root's privileges here";
    EXPECT_EQ(failure, "");
    EXPECT_EQ(readFile(victim), kOtherID);
}

} // namespace
