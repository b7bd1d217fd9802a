/*
 * Runs ConfigManager::applyConfiguration over fixture files and files written on the spot, then
 * reads the outcome back as properties of the submission that was passed in. Tests of a single
 * request go through Apply, which pairs a new submission with the call's result, so what is found
 * there can only come from that call. The helper functions turn CoreFoundation values into plain
 * strings, numbers and counts. Tests that call the manager directly may reuse one submission, and
 * there the order of the calls matters.
 */
#include <QenSubmission/ConfigManager.h>
#include <QenSubmission/Submission.h>

#include "CFTestSupport.h"
#include "HeapCounter.h"
#include "SubmissionTestKinds.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

using namespace QenSubSDK;

namespace {

using submission_test::newTestSubmission;
using submission_test::SubmissionPtr;

std::string fixture(const std::string& name) {
    return qensub_test::sourceDir() + "/tests/fixtures/scd/" + name;
}

// The temporary CF string behind the key lives until the end of the full expression, so it is
// still valid while getProperty and text run.
std::string stringProperty(const Submission& s, const char* key) {
    return qensub_test::text(s.getProperty(qensub_test::cfString(key).get()));
}

// The integer value of a number property, or -999999 when absent.
long long numberProperty(const Submission& s, CFStringRef key) {
    // The type is checked before the cast because getProperty returns an untyped pointer. A value
    // of another type therefore also gives -999999; tests that must tell it from an absent one
    // look at the raw pointer.
    const void* value = s.getProperty(key);
    long long number = -999999;
    if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &number);
    }
    return number;
}

// copyAllProperties hands over two new[] arrays whose elements are retained, so each key and value
// is released before the arrays are deleted. A new submission gives 1, which is how tests
// recognise one that was left untouched.
CFIndex propertyCount(const Submission& s) {
    const void** keys = nullptr;
    const void** values = nullptr;
    CFIndex count = s.copyAllProperties(keys, values);
    for (CFIndex i = 0; i < count; ++i) {
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
    delete[] keys;
    delete[] values;
    return count;
}

// Makes one request in its constructor. The submission's member initializer runs before the
// constructor body, so it exists when the manager needs it. The manager is gone when the
// constructor returns, so the properties read afterwards have to outlive it.
struct Apply {
    SubmissionPtr submission = newTestSubmission();
    bool applied = false;
    Apply(const std::string& path, const char* service, const char* product, const char* component) {
        ConfigManager manager(path.c_str());
        applied = manager.applyConfiguration(service, product, component, submission.get());
    }
};

TEST(ConfigManager, AppliesTheMatchingEntryUnderTheRightControl) {
    Apply a(fixture("basic.xml"), "S", "Macintosh", "QenSubSDK");
    ASSERT_TRUE(a.applied);
    const Submission& s = *a.submission;
    EXPECT_EQ(stringProperty(s, "controlid"), "S");
    EXPECT_EQ(stringProperty(s, "product"), "Macintosh");
    EXPECT_EQ(stringProperty(s, "component"), "QenSubSDK");
    EXPECT_EQ(stringProperty(s, "scdVersion"), "3.1"); // the first "scd" of the document
    EXPECT_EQ(stringProperty(s, "scdSequence"), "42");
    // The path is stored exactly as it was given to the manager, so the fixture path compares
    // equal.
    EXPECT_EQ(stringProperty(s, "framework.scd_file"), fixture("basic.xml"));
    // The first match by name sits under another control type and must not leak in.
    EXPECT_EQ(numberProperty(s, kQenSubSDKSubmissionDailyLimitKey), -999999); // 0 writes nothing
    EXPECT_EQ(numberProperty(s, kQenSubSDKSubmissionMaxSizeKey), 2048);
    EXPECT_EQ(numberProperty(s, kQenSubSDKSubmissionRetryLimitDaysKey), 7);
    EXPECT_EQ(numberProperty(s, kQenSubSDKSubmissionRetryIntervalKey), 7200);
    EXPECT_EQ(numberProperty(s, kQenSubSDKSubmissionDelayKey), 3);       // rounded down
    EXPECT_EQ(numberProperty(s, kQenSubSDKSubmissionProbabilityKey), 0); // written even when 0
    // Exactly one usable server becomes top-level properties.
    EXPECT_EQ(stringProperty(s, "server"), "collect.example.test");
    EXPECT_EQ(stringProperty(s, "uri"), "/submit");
    EXPECT_EQ(stringProperty(s, "proto"), "https");
    // numberProperty widens to long long and would hide the stored width, so the type is checked
    // on the raw value.
    const void* port = s.getProperty(kQenSubSDKSubmissionServerPortKey);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(port)), kCFNumberSInt16Type);
    EXPECT_EQ(numberProperty(s, kQenSubSDKSubmissionServerPortKey), 8080);
    // A single server is written flat, so the list key must stay absent; two servers or none give
    // the list instead.
    EXPECT_EQ(s.getProperty(kQenSubSDKSubmissionServerListKey), nullptr);
}

TEST(ConfigManager, ServerListsKeepDocumentOrderAndEmptyListIsWritten) {
    Apply two(fixture("basic.xml"), "S", "Macintosh", "TwoServers");
    ASSERT_TRUE(two.applied);
    // The array is borrowed from the submission and not released here, so it may be used only
    // while `two` is alive.
    auto servers = static_cast<CFArrayRef>(two.submission->getProperty(kQenSubSDKSubmissionServerListKey));
    ASSERT_NE(servers, nullptr);
    ASSERT_EQ(CFArrayGetCount(servers), 2);
    auto first = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(servers, 0));
    auto second = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(servers, 1));
    EXPECT_TRUE(
        CFEqual(CFDictionaryGetValue(first, kQenSubSDKSubmissionServerNameKey), CFSTR("a.example.test")));
    // A server without a port has no port key at all, not a zero, so readers must check for NULL
    // before they read the number.
    EXPECT_EQ(CFDictionaryGetValue(first, kQenSubSDKSubmissionServerPortKey), nullptr);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(second, kQenSubSDKSubmissionServerURIKey), CFSTR("/b")));
    SInt16 port = 0;
    CFNumberGetValue(
        static_cast<CFNumberRef>(CFDictionaryGetValue(second, kQenSubSDKSubmissionServerPortKey)),
        kCFNumberSInt16Type, &port);
    // The low 16 bits of 70000 are 4464, which is positive as an SInt16, so no sign change is
    // involved here.
    EXPECT_EQ(port, static_cast<SInt16>(70000 - 65536)); // kept in 16 bits
    EXPECT_EQ(two.submission->getProperty(kQenSubSDKSubmissionServerNameKey), nullptr);

    Apply none(fixture("basic.xml"), "S", "Macintosh", "NoServers");
    ASSERT_TRUE(none.applied);
    // No servers gives an empty array, which is not the same as a missing key. The entry's other
    // settings are still applied, as the 55 below shows.
    auto empty = static_cast<CFArrayRef>(none.submission->getProperty(kQenSubSDKSubmissionServerListKey));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CFArrayGetCount(empty), 0);
    EXPECT_EQ(numberProperty(*none.submission, kQenSubSDKSubmissionProbabilityKey), 55);
}

// Unreadable numbers do not make the request fail: the entry is applied and just these settings
// are left out. That differs from a readable 0, which the first test finds written for the
// probability.
TEST(ConfigManager, TextThatIsNoNumberWritesNoLimit) {
    Apply a(fixture("basic.xml"), "S", "Macintosh", "NotNumbers");
    ASSERT_TRUE(a.applied);
    for (CFStringRef key : {kQenSubSDKSubmissionDailyLimitKey, kQenSubSDKSubmissionMaxSizeKey,
                            kQenSubSDKSubmissionRetryLimitDaysKey, kQenSubSDKSubmissionDelayKey,
                            kQenSubSDKSubmissionProbabilityKey, kQenSubSDKSubmissionRetryIntervalKey}) {
        // The raw pointer is compared because numberProperty would also give its absent value for
        // a property of the wrong type.
        EXPECT_EQ(a.submission->getProperty(key), nullptr);
    }
}

// One request and its expected result. The file is a name inside the fixture folder, so an empty
// one leads to the folder itself.
struct MatchCase {
    const char* file;
    const char* service;
    const char* product;
    const char* component;
    bool applied;

    // GoogleTest finds this through argument-dependent lookup and prints the request when a case
    // fails, where it would otherwise print the raw bytes of the struct.
    friend void PrintTo(const MatchCase& c, std::ostream* os) {
        *os << c.file << " " << c.service << " " << c.product << " " << c.component;
    }
};

class ConfigManagerMatching : public testing::TestWithParam<MatchCase> {};

TEST_P(ConfigManagerMatching, AppliesOnlyWhatMatches) {
    const MatchCase& c = GetParam();
    Apply a(fixture(c.file), c.service, c.product, c.component);
    EXPECT_EQ(a.applied, c.applied);
    if (a.applied) {
        // The stored name is the requested one with its version suffix, so a request for
        // "Macintosh[1.2]" must read back with the brackets.
        EXPECT_EQ(stringProperty(*a.submission, "product"), c.product);
        EXPECT_EQ(stringProperty(*a.submission, "component"), c.component);
    } else {
        // A request that does not match must write nothing, not even the names it asked for.
        EXPECT_EQ(propertyCount(*a.submission), 1); // only "uuid"
    }
}

// The rows show that versions are matched in one direction. Plain "Macintosh" finds the entry that
// "Macintosh[1.2]" also finds, but a request with a version does not find a product that has none.
// Another major or minor, a missing bracket and a version that is not numeric all fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigManagerMatching,
    testing::Values(MatchCase{"basic.xml", "T", "Macintosh", "QenSubSDK", false},
                    MatchCase{"basic.xml", "S", "Macintosh[1.2]", "QenSubSDK", true},
                    MatchCase{"basic.xml", "S", "Macintosh[1.3]", "QenSubSDK", false},
                    MatchCase{"basic.xml", "S", "Macintosh[2.2]", "QenSubSDK", false},
                    MatchCase{"basic.xml", "S", "Macintosh[1.2", "QenSubSDK", false},
                    MatchCase{"basic.xml", "S", "Macintosh[x.y]", "QenSubSDK", false},
                    MatchCase{"unversioned-product.xml", "S", "Macintosh[1.2]", "QenSubSDK", false},
                    MatchCase{"unversioned-product.xml", "S", "Macintosh", "QenSubSDK", true},
                    MatchCase{"basic.xml", "S", "Macintosh", "QenSubSDK[4.0]", true},
                    MatchCase{"basic.xml", "S", "Macintosh", "QenSubSDK[4.1]", false},
                    // A name holding a quote matches exactly that name and cannot widen the query.
                    MatchCase{"basic.xml", "S", "Macintosh", "Quote\"Name", true},
                    MatchCase{"basic.xml", "S", "Macintosh", "x\"] | //component[@component=\"QenSubSDK",
                              false},
                    MatchCase{"basic.xml", "S", "Macintosh\" or \"1\"=\"1", "QenSubSDK", false},
                    MatchCase{"missing.xml", "S", "Macintosh", "QenSubSDK", false},
                    MatchCase{"truncated.xml", "S", "Macintosh", "QenSubSDK", false},
                    MatchCase{"junk.bin", "S", "Macintosh", "QenSubSDK", false},
                    MatchCase{"", "S", "Macintosh", "QenSubSDK", false}));

TEST(ConfigManager, NumericVersionsFormatTheSuffix) {
    SubmissionPtr s = newTestSubmission();
    ConfigManager manager(fixture("basic.xml").c_str());
    // 0xFFFF stands for a version part that is not given. A minor without a major finds nothing,
    // whether it belongs to the product, as here, or to the component, as in the next call.
    EXPECT_FALSE(
        manager.applyConfiguration("S", "Macintosh", 0xFFFF, 3, "QenSubSDK", 0xFFFF, 0xFFFF, s.get()));
    EXPECT_FALSE(
        manager.applyConfiguration("S", "Macintosh", 0xFFFF, 0xFFFF, "QenSubSDK", 0xFFFF, 1, s.get()));
    // Major with no minor asks for "[1.65535]": the file's 1.2 does not match.
    EXPECT_FALSE(
        manager.applyConfiguration("S", "Macintosh", 1, 0xFFFF, "QenSubSDK", 0xFFFF, 0xFFFF, s.get()));
    // With both parts given the suffix becomes "[1.2]", while 0xFFFF twice leaves the component
    // name bare. The three calls before this one failed on the same submission, so the names read
    // below come from this call.
    ASSERT_TRUE(manager.applyConfiguration("S", "Macintosh", 1, 2, "QenSubSDK", 0xFFFF, 0xFFFF, s.get()));
    EXPECT_EQ(stringProperty(*s, "product"), "Macintosh[1.2]");
    EXPECT_EQ(stringProperty(*s, "component"), "QenSubSDK");
}

TEST(ConfigManager, FileMinorZeroMatchesARequestWithoutMinor) {
    qensub_test::TemporaryFolder folder;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the manager reads the file.
    std::ofstream(folder.file("v.xml"))
        << "<controlSettings><scd><control type=\"S\">"
           "<product product=\"P\" productversion=\"3.0\"><component component=\"C\"/>"
           "</product></control></scd></controlSettings>";
    SubmissionPtr s = newTestSubmission();
    ConfigManager manager(folder.file("v.xml").c_str());
    // A missing minor matches 0 in the file but not another number: 3 with 0xFFFF finds "3.0"
    // here, while 1 with 0xFFFF misses "1.2" in the test above. An explicit minor of 1 does not
    // match 0 either.
    EXPECT_TRUE(manager.applyConfiguration("S", "P", 3, 0xFFFF, "C", 0xFFFF, 0xFFFF, s.get()));
    EXPECT_FALSE(manager.applyConfiguration("S", "P", 3, 1, "C", 0xFFFF, 0xFFFF, s.get()));
    EXPECT_EQ(stringProperty(*s, "scdVersion"), ""); // absent attributes read as empty
}

TEST(ConfigManager, EntitiesAreNeverExpanded) {
    Apply a(fixture("entity-bomb.xml"), "S", "Macintosh", "QenSubSDK");
    ASSERT_TRUE(a.applied);
    EXPECT_EQ(numberProperty(*a.submission, kQenSubSDKSubmissionProbabilityKey),
              7); // the entry's own setting
    // Only the length is bounded, so the test holds whatever stands in place of the entity, as
    // long as it is not the expanded text.
    EXPECT_LT(stringProperty(*a.submission, "scdVersion").size(), 100u);
    EXPECT_EQ(stringProperty(*a.submission, "scdSequence").find("root"), std::string::npos); // no file read
    EXPECT_EQ(a.submission->getProperty(kQenSubSDKSubmissionDailyLimitKey), nullptr);
    EXPECT_EQ(a.submission->getProperty(kQenSubSDKSubmissionServerNameKey), nullptr);
}

TEST(ConfigManager, HostileFilesGiveAResultWithoutCrashing) {
    qensub_test::TemporaryFolder folder;
    // This entry is the one that the requests below ask for. Each file holds it, so a refusal
    // comes from the file around it and not from a missing match.
    const std::string entry = "<control type=\"S\"><product product=\"P\"><component component=\"C\">"
                              "<dailyLimit>9</dailyLimit></component></product></control>";
    {
        // Each stream has its own block, because leaving the block flushes and closes the file
        // before a manager opens it.
        std::ofstream many(folder.file("many.xml"));
        many << "<controlSettings><scd>";
        // The 100000 controls of another type come first, so the search has to get past all of
        // them to reach the match.
        for (int i = 0; i < 100000; ++i)
            many << "<control type=\"X\"><product product=\"P\"><component "
                    "component=\"C\"/></product></control>";
        many << entry << "</scd></controlSettings>";
    }
    {
        std::ofstream deep(folder.file("deep.xml"));
        // The elements are never closed, so the file is malformed as well as nested 100000 levels
        // deep.
        for (int i = 0; i < 100000; ++i)
            deep << "<a>";
        deep << entry;
    }
    {
        std::ofstream big(folder.file("big.xml"));
        // The filler is 50 * 1048576 = 52428800 bytes. It is built before the heap measurement
        // starts, so this string does not count towards the peak.
        big << "<controlSettings><scd><!-- " << std::string(50u << 20, 'x') << " -->" << entry
            << "</scd></controlSettings>";
    }
    SubmissionPtr s = newTestSubmission();
    EXPECT_TRUE(ConfigManager(folder.file("many.xml").c_str()).applyConfiguration("S", "P", "C", s.get()));
    EXPECT_EQ(numberProperty(*s, kQenSubSDKSubmissionDailyLimitKey), 9);
    EXPECT_FALSE(ConfigManager(folder.file("deep.xml").c_str()).applyConfiguration("S", "P", "C", s.get()));
    // libxml2 refuses text nodes beyond its limit of 10 MB: the file cannot be parsed, and the 50 MB are
    // never held at once.
    SubmissionPtr untouched = newTestSubmission();
    // The peak is copied out here because the measurement ends with the block below.
    long long peak = 0;
    {
        submission_test::HeapMeasurement heap;
        EXPECT_FALSE(
            ConfigManager(folder.file("big.xml").c_str()).applyConfiguration("S", "P", "C", untouched.get()));
        peak = heap.peak();
    }
    EXPECT_EQ(propertyCount(*untouched), 1); // only "uuid"
    // Where the heap is not counted the peak stays 0 and the comparison would prove nothing. The
    // bound is 25 * 1048576 = 26214400 bytes, half the size of the comment in the file.
    if (submission_test::heapIsCounted()) {
        EXPECT_LT(peak, 25ll << 20);
    }
    // A path that names a folder gives false like a file that cannot be parsed.
    EXPECT_FALSE(ConfigManager(folder.path().c_str()).applyConfiguration("S", "P", "C", s.get()));
}

} // namespace
