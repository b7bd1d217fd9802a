// The platform facts of DIS submissions from fixture files: processors, system versions, locales and
// the data store. Every check runs in a fresh process, since the facts are cached per process; no test
// of this program computes a fact in its own process.
#include "KindsTestSupport.h"
#include "Servers.h"

#include <QenSubmission/DIS.h>
#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/StatPing.h>

#include <QenBase/ZSharedObject.h>
#include <QenSharedSettings2/Store.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace kinds_test {
namespace {

using QenSubSDK::DIS::Base;

// Arranges the inputs (files below the path() folder, LC_ALL, the settings store), then reads the
// resulting facts in a callable passed to inFreshProcess and compares them with literal text. The
// table tests run one fresh process per row but share the same folder, so a row must clear or
// overwrite what the row before it left. Some facts must stay fixed after the first call, while an
// unknown country must be worked out again, and the tests pin both. The later tests check that the
// facts reach new submissions, delivered requests and StatPing values.
class PlatformFacts : public KindsTest {};

struct ProcessorCase {
    const char* fixture; // nullptr: no processor description at all
    const char* expected;
    // Number of "DIS " reports the row must produce: 0 when the description could be read, even if
    // nothing in it was usable, and 1 when there is none.
    int sysctlReports;
};

// The Intel row expects a family text and the AMD row the brand string. The ARM row shows that a
// readable description with no usable entry gives "Unknown" without a report, while a missing
// description gives the same text with one.
TEST_F(PlatformFacts, ProcessorFromTheFamilyTableOrTheBrandString) {
    const ProcessorCase cases[] = {
        {"cpuinfo/intel-sandy-bridge.txt", "x86 Family 6 Model 42 Stepping 7", 0},
        {"cpuinfo/amd-ryzen.txt", "AMD Ryzen 7 3700X 8-Core Processor", 0},
        {"cpuinfo/arm-cortex.txt", "Unknown", 0},
        {nullptr, "Unknown", 1},
    };
    for (const ProcessorCase& each : cases) {
        SCOPED_TRACE(each.fixture != nullptr ? each.fixture : "no /proc/cpuinfo");
        std::string contents;
        if (each.fixture != nullptr) {
            ASSERT_EQ(qensub_test::runCommand("cat '" + fixture(each.fixture) + "'", &contents), 0);
            writeFile(path("/proc/cpuinfo"), contents);
        } else {
            // The rows before this one wrote the file, so it has to go. The result is ignored
            // because it may already be absent.
            std::remove(path("/proc/cpuinfo").c_str());
        }
        EXPECT_TRUE(inFreshProcess([&] {
            EXPECT_EQ(text(Base::getPlatformCPU()), each.expected);
            // Cached: the same object on the next call.
            EXPECT_EQ(Base::getPlatformCPU(), Base::getPlatformCPU());
            const auto reports = _reports.withCode("DIS ");
            // An ASSERT here returns from the callable only, which is enough to keep reports[0]
            // below from being read when the count is wrong.
            ASSERT_EQ(static_cast<int>(reports.size()), each.sysctlReports);
            if (each.sysctlReports == 0) return;
            ASSERT_EQ(reports[0].failures.size(), 1u);
            EXPECT_EQ(reports[0].failures[0].where, "sysctlbyname");
            // The missing description surfaces as ENOENT under the name sysctlbyname, and the
            // report's one data item names the key that was asked for.
            EXPECT_EQ(reports[0].failures[0].number, ENOENT);
            ASSERT_EQ(reports[0].data.size(), 1u);
            EXPECT_EQ(reports[0].data[0].name, "sysctl");
            EXPECT_EQ(reports[0].data[0].value, "hw.cpufamily");
        }));
    }
}

struct VersionCase {
    const char* name;
    const char* plist;     // a Python value for plistlib, "" for no file, "garbage" for bytes that are none
    const char* osRelease; // a fixture, or nullptr for no file
    const char* expected;
    // True where exactly one "DIS " report with a CFError is expected, false where there must be
    // none.
    bool reported;
};

// An existing property list decides the result even when it is unusable: the array and garbage
// rows have a good os-release beside them and still give "Unknown". The text is name, version and
// build joined by spaces, and a missing part shows as "(null)", so a list without a build gives
// "Mac OS X 10.9.5 (null)". With neither file the answer is "Unknown" and nothing is reported.
TEST_F(PlatformFacts, SystemVersionFromThePropertyListOrOSRelease) {
    const char* full =
        "{'ProductName': 'Mac OS X', 'ProductVersion': '10.9.5', 'ProductBuildVersion': '13F34'}";
    const VersionCase cases[] = {
        {"property list", full, "os-release/debian.txt", "Mac OS X 10.9.5 13F34", false},
        {"missing build", "{'ProductName': 'Mac OS X', 'ProductVersion': '10.9.5'}", nullptr,
         "Mac OS X 10.9.5 (null)", false},
        {"top level array", "['Mac OS X', '10.9.5']", "os-release/debian.txt", "Unknown", true},
        {"not a property list", "garbage", "os-release/debian.txt", "Unknown", true},
        {"os-release with a code name", "", "os-release/debian.txt", "Debian GNU/Linux 12 bookworm", false},
        {"os-release with a build", "", "os-release/rolling-with-build.txt",
         "Rolling Linux 2024.05 rolling \"r1\"", false},
        {"os-release without fields", "", "os-release/bare.txt", "Linux (null) (null)", false},
        {"os-release with CRLF line ends", "", "os-release/crlf.txt", "Debian GNU/Linux 12 bookworm", false},
        {"os-release with white space around", "", "os-release/trailing-spaces.txt", "Spaced Linux 3.1 b 7",
         false},
        {"os-release in Latin-1", "", "os-release/latin1.txt", "Linux 5 plain", false},
        {"os-release with NUL bytes", "", "os-release/embedded-nul.txt", "Linux 7 seven", false},
        {"os-release with malformed lines and shell quoting", "", "os-release/malformed-lines.txt",
         "Shell Linux 1$`\\q it's", false},
        {"neither file", "", nullptr, "Unknown", false},
    };
    for (const VersionCase& each : cases) {
        SCOPED_TRACE(each.name);
        // Both files must go before each row. A property list left by an earlier row would win
        // over os-release and hide what the row is about.
        std::remove(path(kSystemVersionFile).c_str());
        std::remove(path(kOSReleaseFile).c_str());
        // The XML breaks off inside the dict, so it has to be written as raw bytes; writePlist
        // takes a value and is used for the well-formed rows.
        if (std::string(each.plist) == "garbage") {
            writeFile(path(kSystemVersionFile), "<?xml version=\"1.0\"?><plist><dict><key>x</key>");
        } else if (each.plist[0] != '\0') {
            writePlist(path(kSystemVersionFile), each.plist);
        }
        if (each.osRelease != nullptr) {
            std::string contents;
            ASSERT_EQ(qensub_test::runCommand("cat '" + fixture(each.osRelease) + "'", &contents), 0);
            writeFile(path(kOSReleaseFile), contents);
        }
        EXPECT_TRUE(inFreshProcess([&] {
            EXPECT_EQ(text(Base::getPlatformVersion()), each.expected);
            const auto reports = _reports.withCode("DIS ");
            ASSERT_EQ(reports.size(), each.reported ? 1u : 0u);
            if (!each.reported) return;
            EXPECT_EQ(reports[0].severity, 0);
            ASSERT_EQ(reports[0].failures.size(), 1u);
            // Both bad lists, the one that parses to an array and the one that does not parse,
            // must be reported under this same call and as a CFError.
            EXPECT_EQ(reports[0].failures[0].where, "CFPropertyListCreateFromStream");
            EXPECT_EQ(reports[0].failures[0].kind, QenErrFailureItem::kCFError);
        }));
    }
}

// The fallback file counts only when nothing at all stands in the first place. A FIFO or a folder
// there ends the search with "Unknown" instead of passing on to the fallback.
TEST_F(PlatformFacts, OSReleaseIsFoundWhereOSReleaseSaysAndNeverWaitedFor) {
    const std::string etc = path(kOSReleaseFile);
    const std::string usrLib = path(kOSReleaseFallbackFile);
    // A failed ASSERT leaves only this lambda, so the row goes on without the file, but the test
    // is already marked as failed.
    const auto copyFixture = [&](const std::string& name, const std::string& to) {
        std::string contents;
        ASSERT_EQ(qensub_test::runCommand("cat '" + fixture(name) + "'", &contents), 0);
        writeFile(to, contents);
    };
    const struct {
        const char* name;
        // Kept as a function so that the row's files are made after the clean-up in the loop, not
        // while the table is being built.
        std::function<void()> arrange;
        const char* expected;
    } cases[] = {
        {"only the vendor's file", [&] { copyFixture("os-release/usr-lib.txt", usrLib); },
         "Vendor Linux 9 vendor"},
        {"both: the machine's own wins",
         [&] {
             copyFixture("os-release/usr-lib.txt", usrLib);
             copyFixture("os-release/debian.txt", etc);
         },
         "Debian GNU/Linux 12 bookworm"},
        {"a FIFO in its place is not waited for and hides the vendor's file",
         [&] {
             copyFixture("os-release/usr-lib.txt", usrLib);
             // mkfifo does not create parent folders, so the one that holds the file must exist
             // first.
             makeFolders(etc.substr(0, etc.rfind('/')));
             // Nothing ever opens this FIFO for writing, so a plain blocking open for reading
             // would hang the process instead of giving a wrong text.
             ASSERT_EQ(mkfifo(etc.c_str(), 0644), 0) << std::strerror(errno);
         },
         "Unknown"},
        {"a folder in its place", [&] { makeFolders(etc); }, "Unknown"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The rows leave regular files, a FIFO or a folder behind; rm -rf removes them all and
        // also succeeds when nothing is there.
        ASSERT_EQ(qensub_test::runCommand("rm -rf '" + etc + "' '" + usrLib + "'"), 0);
        each.arrange();
        EXPECT_TRUE(inFreshProcess([&] { EXPECT_EQ(text(Base::getPlatformVersion()), each.expected); }));
    }
}

struct LocaleCase {
    const char* locale;
    // The country number expected through the reference argument, or -1 when the region has none.
    int country;
    const char* language;
};

// A locale without a region gives country 1 whatever its language: "de" gives 1 and "German",
// while "de_DE" gives 49 and "German". "C" counts as English.
TEST_F(PlatformFacts, CountryNumberAndLanguageFromTheUserLocale) {
    const LocaleCase cases[] = {
        {"en_US.UTF-8", 1, "English"}, {"de_DE", 49, "German"}, {"fr_CA", 2, "French"},
        {"C", 1, "English"},           {"de", 1, "German"},     {"ja_JP", 81, "Japanese"},
    };
    for (const LocaleCase& each : cases) {
        SCOPED_TRACE(each.locale);
        EXPECT_TRUE(inFreshProcess([&] {
            // Set inside the callable so that the locale stays in that process and does not reach
            // later rows. LC_ALL overrides LANG and the other LC_ variables, so the machine's own
            // settings do not matter.
            setenv("LC_ALL", each.locale, 1);
            int country = 0;
            EXPECT_EQ(text(Base::getPlatformCountryCode(country)), each.language);
            EXPECT_EQ(country, each.country);
            // Known: fixed for the process even when the locale changes.
            setenv("LC_ALL", "fr_FR", 1);
            // A fact computed again here would give "French" for the rows in other languages, so
            // this shows that the first answer was kept.
            EXPECT_EQ(text(Base::getPlatformCountryCode(country)), each.language);
            EXPECT_EQ(country, each.country);
        }));
    }
}

// Languages whose English names are not ASCII; the names are made ASCII where they are made, since
// the header and body formatters refuse anything else. Expected texts as uconv -x "Any-Latin;
// Latin-ASCII" gives them.
TEST_F(PlatformFacts, LanguageNamesThatAreNotASCIIAreTransliterated) {
    // Accented letters lose their marks, as in "Bokmal", and typographic apostrophes become plain
    // ones, as in "K'iche'". The name does not depend on the country: "nqo_GN" gives -1 and still
    // has its language name, and "vo" has no region and gives 1.
    const LocaleCase cases[] = {
        {"nb_NO.UTF-8", 47, "Norwegian Bokmal"},
        {"mi_NZ", 64, "Maori"},
        {"vo", 1, "Volapuk"},
        {"quc_GT", 502, "K'iche'"},
        {"nqo_GN", -1, "N'Ko"},
        {"vro_EE", 372, "Voro"},
    };
    for (const LocaleCase& each : cases) {
        SCOPED_TRACE(each.locale);
        EXPECT_TRUE(inFreshProcess([&] {
            setenv("LC_ALL", each.locale, 1);
            int country = 0;
            EXPECT_EQ(text(Base::getPlatformCountryCode(country)), each.language);
            EXPECT_EQ(country, each.country);
        }));
    }
}

// A language name outside ASCII must not stop a delivery. The two submission types carry the name
// differently, the sample in the request body and the detection in a request header, so both ways
// are checked.
TEST_F(PlatformFacts, SamplesAndDetectionsFromANorwegianMachineAreDelivered) {
    // Created before the fresh process, so its address is known there and the recorded requests
    // can be read here afterwards.
    qensub_test::RecordingServer server;
    EXPECT_TRUE(inFreshProcess([&] {
        setenv("LC_ALL", "nb_NO.UTF-8", 1);
        ZStSharedObject<QenSubSDK::DIS::Sample> sample(new QenSubSDK::DIS::Sample, false);
        ZStSharedObject<QenSubSDK::DIS::Detection> detection(new QenSubSDK::DIS::Detection, false);
        // The casts to the common base let both pointers share one list. The list's order is also
        // the order of delivery, which makes requests[0] the sample and requests[1] the detection.
        for (QenSubSDK::Submission* each : {static_cast<QenSubSDK::Submission*>(sample.Get()),
                                            static_cast<QenSubSDK::Submission*>(detection.Get())}) {
            each->setProperty(QenSubSDK::kQenSubSDKSubmissionURLKey, url(server.url("/dis")).get());
            EXPECT_EQ(deliver(*each), 0);
        }
    }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("X-Platform-Language"), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[0].body.find("Norwegian Bokmal"), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[1].header("X-Platform-Language"), "Norwegian Bokmal");
}

// The counterpart of the fixed locale facts: a result with country -1 is not kept. "en_NU" gives
// -1 and "English", and after the change to "de_DE" the next call gives 49 and "German".
TEST_F(PlatformFacts, RegionOutsideTheTableIsComputedAgainOnTheNextCall) {
    EXPECT_TRUE(inFreshProcess([] {
        setenv("LC_ALL", "en_NU", 1);
        int country = 0;
        // The name is used without being released, and it is read once more after the second call.
        // Releasing the old name when a new one is computed would leave this pointer dangling.
        CFStringRef english = Base::getPlatformCountryCode(country);
        EXPECT_EQ(country, -1);
        EXPECT_EQ(text(english), "English");
        setenv("LC_ALL", "de_DE", 1);
        CFStringRef german = Base::getPlatformCountryCode(country);
        EXPECT_EQ(country, 49);
        EXPECT_EQ(text(german), "German");
        // The name handed out first is still alive.
        EXPECT_EQ(text(english), "English");
    }));
}

// With "en_NU" the country never becomes known, so none of the 1600 calls can settle the fact and
// the threads keep recomputing it side by side. A name released by one thread while another still
// reads it would show up as a crash or a wrong text.
TEST_F(PlatformFacts, ConcurrentCallsWhileTheCountryIsUnknownKeepEveryNameAlive) {
    EXPECT_TRUE(inFreshProcess([] {
        setenv("LC_ALL", "en_NU", 1);
        std::vector<std::thread> threads;
        // One set per thread, with the vector sized before the threads start, so they need no lock
        // and no element moves while they run.
        std::vector<std::set<std::string>> seen(8);
        for (size_t t = 0; t < seen.size(); ++t) {
            // t is captured by value because the loop changes it while the thread may still be
            // starting.
            threads.emplace_back([t, &seen] {
                for (int i = 0; i < 200; ++i) {
                    int country = 0;
                    CFStringRef name = Base::getPlatformCountryCode(country);
                    seen[t].insert(text(name) + "/" + std::to_string(country));
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // The set folds 200 equal answers into one entry, so a single differing name or number in
        // any thread fails the comparison.
        for (const auto& names : seen)
            EXPECT_EQ(names, std::set<std::string>{"English/-1"});
    }));
}

// The store is filled here and read in the fresh process. The GUID must match the one obtained
// here, so it has to come from the store and cannot be made anew by each process.
TEST_F(PlatformFacts, GUIDAndEnterpriseIDFromTheDataStore) {
    std::shared_ptr<QenSubSDK::DataStoreDomain> domain;
    ASSERT_EQ(QenSubSDK::DataStoreDomain::Create(domain, false), QenSS::ErrorCode::kSuccess);
    ASSERT_EQ(domain->SetCommit(QenSubSDK::kEnterpriseIDkey, std::string("abc")), QenSS::ErrorCode::kSuccess);
    std::shared_ptr<QenSS::IUUID> guid;
    ASSERT_EQ(domain->GetMachineGUID(guid), QenSS::ErrorCode::kSuccess);
    std::string guidText;
    ASSERT_EQ(guid->ToString(guidText), QenSS::ErrorCode::kSuccess);
    EXPECT_TRUE(inFreshProcess([&] {
        EXPECT_EQ(text(Base::getPlatformGUID()), "{" + guidText + "}");
        // The stored "abc" comes back in braces, and the MD5 below is taken over the braced text,
        // so a change to the braces would change the hashed ID too.
        EXPECT_EQ(text(Base::getEnterpriseID()), "{abc}");
        // hashlib.md5(b"{abc}").hexdigest()
        EXPECT_EQ(text(Base::getPlatformEnterpriseId()), "e5e3716d4dbe845c6ba9b01f8050427f");
        EXPECT_TRUE(_reports.withCode("DISB").empty());
    }));
}

// An ID that was never stored is a normal state, unlike a store that cannot be opened: both
// getters give null and no "DISB" report is made.
TEST_F(PlatformFacts, NoEnterpriseIDStoredGivesNullWithoutAReport) {
    EXPECT_TRUE(inFreshProcess([&] {
        EXPECT_EQ(Base::getEnterpriseID(), nullptr);
        EXPECT_EQ(Base::getPlatformEnterpriseId(), nullptr);
        EXPECT_TRUE(_reports.withCode("DISB").empty());
    }));
}

TEST_F(PlatformFacts, DataStoreThatCannotBeOpenedGivesFallbacksAndOneReportPerBlock) {
    // A regular file stands where a parent folder is needed, so no settings folder can exist below
    // it and opening the store has to fail.
    writeFile(path("/not-a-folder"), "");
    QenSS::SetStoreFolder(path("/not-a-folder/settings"));
    EXPECT_TRUE(inFreshProcess([&] {
        // Several threads ask at once; each block runs once.
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([] {
                EXPECT_EQ(text(Base::getPlatformGUID()), "{0000-0000-0000-0000}");
                EXPECT_EQ(Base::getEnterpriseID(), nullptr);
                EXPECT_EQ(Base::getPlatformEnterpriseId(), nullptr);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        const auto reports = _reports.withCode("DISB");
        // Four threads make twelve calls to three functions, yet only two reports may appear. More
        // would mean that a failed block ran again or that the hashed ID reported the same failure
        // a second time.
        ASSERT_EQ(reports.size(), 2u);
        for (const QenErrReport& report : reports) {
            EXPECT_EQ(report.severity, 1);
            ASSERT_EQ(report.failures.size(), 2u);
            EXPECT_EQ(report.failures[0].where, "DataStoreDomain::Create");
            EXPECT_EQ(report.failures[0].domain, "DISBaseDataStoreDomainError");
            EXPECT_EQ(report.failures[0].message, "Failed to create DataStore domain");
            // Only the kind of the second item is checked; its number is left open.
            EXPECT_EQ(report.failures[1].kind, QenErrFailureItem::kInt);
        }
    }));
}

// Runs the facts together through a newly made sample, with no property set on it. The processor
// text comes from the "model name" line of the description written here.
TEST_F(PlatformFacts, ANewSubmissionHoldsThePlatformFacts) {
    writeFile(path("/proc/cpuinfo"), "processor\t: 0\nmodel name\t: Test CPU\n\n");
    writePlist(path(kSystemVersionFile), "{'ProductName': 'Mac OS X', 'ProductVersion': '10.9.5', "
                                         "'ProductBuildVersion': '13F34'}");
    EXPECT_TRUE(inFreshProcess([] {
        setenv("LC_ALL", "de_DE", 1);
        // Taken before the sample is made, so that its creation date can be held between this
        // moment and the time of the check.
        const CFAbsoluteTime before = CFAbsoluteTimeGetCurrent();
        ZStSharedObject<QenSubSDK::DIS::Sample> sample(new QenSubSDK::DIS::Sample, false);
        // The list is exact, so a key that is added or dropped fails here as well as a renamed
        // one.
        EXPECT_EQ(dataKeys(*sample),
                  (std::vector<std::string>{"X-Checksum-Method", "X-Date-Created", "X-Platform-Country",
                                            "X-Platform-GUID", "X-Platform-Language", "X-Platform-Processor",
                                            "X-Platform-System"}));
        EXPECT_EQ(dataText(*sample, "X-Checksum-Method"), "md5");
        EXPECT_EQ(dataText(*sample, "X-Platform-System"), "Mac OS X 10.9.5 13F34");
        EXPECT_EQ(dataText(*sample, "X-Platform-Processor"), "Test CPU");
        EXPECT_EQ(dataText(*sample, "X-Platform-Language"), "German");
        auto country = static_cast<CFNumberRef>(sample->getSubmissionDataValue(CFSTR("X-Platform-Country")));
        ASSERT_NE(country, nullptr);
        // Pins the stored number type as well as the value, since CFNumberGetValue would also
        // convert from another type.
        EXPECT_EQ(CFNumberGetType(country), kCFNumberSInt32Type);
        SInt32 number = 0;
        CFNumberGetValue(country, kCFNumberSInt32Type, &number);
        EXPECT_EQ(number, 49);
        auto created = static_cast<CFDateRef>(sample->getSubmissionDataValue(CFSTR("X-Date-Created")));
        ASSERT_NE(created, nullptr);
        // The static_cast checks nothing, so the type must be confirmed before the CFDate calls
        // below use the object.
        ASSERT_EQ(CFGetTypeID(created), CFDateGetTypeID());
        EXPECT_GE(CFDateGetAbsoluteTime(created), before);
        EXPECT_LE(CFDateGetAbsoluteTime(created), CFAbsoluteTimeGetCurrent());
    }));
}

// This value is the bare version, not the joined text of the DIS fact. A property list without a
// version gives "unknown" and does not fall back to the "12" in os-release; that file counts only
// when there is no list.
TEST_F(PlatformFacts, StatPingOSVersionIsReadOncePerProcess) {
    const struct {
        const char* name;
        const char* plist;     // a Python value, "" for no file
        const char* osRelease; // a fixture, nullptr for none
        const char* expected;
    } cases[] = {
        {"property list", "{'ProductVersion': '10.9.5'}", "os-release/debian.txt", "10.9.5"},
        {"property list without a version", "{'ProductName': 'Mac OS X'}", "os-release/debian.txt",
         "unknown"},
        {"os-release", "", "os-release/debian.txt", "12"},
        {"neither", "", nullptr, "unknown"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::remove(path(kSystemVersionFile).c_str());
        std::remove(path(kOSReleaseFile).c_str());
        if (each.plist[0] != '\0') writePlist(path(kSystemVersionFile), each.plist);
        if (each.osRelease != nullptr) {
            std::string contents;
            ASSERT_EQ(qensub_test::runCommand("cat '" + fixture(each.osRelease) + "'", &contents), 0);
            writeFile(path(kOSReleaseFile), contents);
        }
        EXPECT_TRUE(inFreshProcess([&] {
            ZStSharedObject<QenSubSDK::StatPing::Submission> ping(new QenSubSDK::StatPing::Submission, false);
            // Sized up front so that each thread writes its own slot without a lock. The four
            // first calls race, and all must see the same text.
            std::vector<std::string> seen(4);
            std::vector<std::thread> threads;
            for (size_t i = 0; i < seen.size(); ++i) {
                // Everything is shared by reference except i, which the loop changes while threads
                // are starting.
                threads.emplace_back([&, i] {
                    Held<CFStringRef> os(ping->copyValueForStandardKey(CFSTR("os")));
                    seen[i] = text(os.get());
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            EXPECT_EQ(seen, std::vector<std::string>(4, each.expected));
            // Never read again in this process, even when the file changes.
            writePlist(path(kSystemVersionFile), "{'ProductVersion': '99'}");
            // A property list takes precedence over os-release, so a second read would now give
            // "99" in every row, including those that began without a list.
            Held<CFStringRef> again(ping->copyValueForStandardKey(CFSTR("os")));
            EXPECT_EQ(text(again.get()), each.expected);
        }));
    }
}

} // namespace
} // namespace kinds_test
