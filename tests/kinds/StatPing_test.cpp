// Statistics pings: filling values (standard, literal and positional), the default control file, the
// registry values, the machine identifier and the server URL rule.
#include "KindsTestSupport.h"

#include <QenSubmission/DataStoreDomain.h>
#include <QenSubmission/HTTPTransmission.h>
#include <QenSubmission/StatPing.h>

#include <QenBase/QenException.h>
#include <QenBase/ZSharedObject.h>

#include <QenSharedSettings2/Store.h>

#include <fstream>
#include <thread>

namespace kinds_test {
namespace {

using QenSubSDK::StatPing::Submission;

// Tests that need only one ping use _ping. Those that compare several fills make a new one for
// each, so that no values of an earlier fill can show.
class StatPing : public KindsTest {
protected:
    StatPing() : _ping(new Submission, false) {}

    // A dictionary of string keys to CF values.
    static Held<CFDictionaryRef> values(const std::vector<std::pair<const char*, CFTypeRef>>& entries) {
        // The callbacks make the dictionary retain its keys and values, so the temporary key
        // strings may go after each call, and callers may pass numbers that live only until the
        // end of their statement.
        Held<CFMutableDictionaryRef> dictionary(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto& [key, value] : entries)
            CFDictionarySetValue(dictionary.get(), cfString(key).get(), value);
        return Held<CFDictionaryRef>(dictionary.release());
    }

    // Takes the source text of a Python dictionary that maps module names to their contents, and
    // writes each entry as a property list. A later call overwrites modules of the same name and
    // leaves the others in the folder.
    void registryModules(const std::string& pythonFiles) {
        const std::string folder = path(kRegistryFolder);
        makeFolders(folder);
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before python3 reads it.
        std::ofstream(_root.file("registry.py"))
            << "import plistlib\nfor name, value in " << pythonFiles << ".items():\n"
            << "    plistlib.dump(value, open('" << folder << "/' + name + '.plist', 'wb'))\n";
        ASSERT_EQ(qensub_test::runCommand("python3 '" + _root.file("registry.py") + "'"), 0);
    }

    // A key without a standard value gives the text "<null>", which the tests compare with
    // directly.
    std::string standard(const char* key) {
        Held<CFStringRef> value(_ping->copyValueForStandardKey(cfString(key).get()));
        return text(value.get());
    }

    ZStSharedObject<Submission> _ping;
};

// Ends the positional values of setSubmissionDataValues. Reading goes on until this null pointer
// or until the letters run out at "z", so a shorter list must not leave it out.
const void* const kEnd = nullptr;

TEST_F(StatPing, AllStandardKeysAndTheModule) {
    // The star asks for the standard values, and one of them is "a" with "0". The positional "x"
    // therefore moves on to "b". "error" also has a standard value but is not covered by the star:
    // it has to be asked for by name.
    _ping->setSubmissionDataValues(values({{"*", kCFBooleanTrue}, {"module", CFSTR("Scan")}}).get(),
                                   CFSTR("x"), kEnd);
    EXPECT_EQ(dataKeys(*_ping), (std::vector<std::string>{"a", "b", "build", "language", "mid", "module",
                                                          "os", "product", "version"}));
    EXPECT_EQ(dataText(*_ping, "a"), "0");
    EXPECT_EQ(dataText(*_ping, "b"), "x");
    EXPECT_EQ(dataText(*_ping, "module"), "Scan");
    EXPECT_EQ(dataText(*_ping, "product"), "unknown"); // no registry module
}

TEST_F(StatPing, ValuesDictionaryCases) {
    // A key with false or null is left out and its letter stays free: with "a" false, x lands in
    // "a" even though the star is set. Letters given as text are taken, so with "a" and "b" given
    // x lands in "c". True for a key without a standard value, such as "Platform", adds nothing.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, CFTypeRef>> entries;
        std::vector<std::string> keys;
        const char* firstPositional; // where the positional value x lands
    } cases[] = {
        {"a false",
         {{"*", kCFBooleanTrue}, {"module", CFSTR("Scan")}, {"a", kCFBooleanFalse}},
         {"a", "build", "language", "mid", "module", "os", "product", "version"},
         "a"},
        {"os given",
         {{"*", kCFBooleanTrue}, {"module", CFSTR("Scan")}, {"os", CFSTR("10.9.5")}},
         {"a", "b", "build", "language", "mid", "module", "os", "product", "version"},
         "b"},
        {"explicit keys only",
         {{"version", kCFBooleanTrue}, {"error", kCFBooleanTrue}, {"module", CFSTR("Scan")}},
         {"a", "error", "module", "version"},
         "a"},
        {"b null", {{"b", kCFNull}, {"module", CFSTR("Scan")}}, {"a", "module"}, "a"},
        {"a and b given",
         {{"a", CFSTR("1")}, {"b", CFSTR("name")}, {"module", CFSTR("Scan")}},
         {"a", "b", "c", "module"},
         "c"},
        {"* false", {{"*", kCFBooleanFalse}, {"module", CFSTR("Scan")}}, {"a", "module"}, "a"},
        {"a non-standard key true",
         {{"Platform", kCFBooleanTrue}, {"module", CFSTR("Scan")}},
         {"a", "module"},
         "a"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ZStSharedObject<Submission> ping(new Submission, false);
        ping->setSubmissionDataValues(values(each.entries).get(), CFSTR("x"), kEnd);
        EXPECT_EQ(dataKeys(*ping), each.keys);
        EXPECT_EQ(dataText(*ping, each.firstPositional), "x");
    }
    ZStSharedObject<Submission> ping(new Submission, false);
    // With the star set, a text given for a standard key wins over the standard value, so "os"
    // keeps "10.9.5". Naming "error" with true brings in its standard value.
    ping->setSubmissionDataValues(values({{"*", kCFBooleanTrue},
                                          {"module", CFSTR("Scan")},
                                          {"os", CFSTR("10.9.5")},
                                          {"error", kCFBooleanTrue}})
                                      .get(),
                                  kEnd);
    EXPECT_EQ(dataText(*ping, "os"), "10.9.5");
    EXPECT_EQ(dataText(*ping, "error"), "0");
}

TEST_F(StatPing, PositionalValues) {
    // The null object is skipped without using up a letter, so y follows x directly in "b". The
    // key constant for the OS version is not stored as text but replaced by the standard value of
    // "os".
    _ping->setSubmissionDataValues(values({{"module", CFSTR("Scan")}}).get(), CFSTR("x"), kCFNull, CFSTR("y"),
                                   QenSubSDK::StatPing::kOSVersionSubmissionValueKey, CFSTR("z"), kEnd);
    EXPECT_EQ(dataText(*_ping, "a"), "x");
    EXPECT_EQ(dataText(*_ping, "b"), "y");
    EXPECT_EQ(dataText(*_ping, "c"),
              text(Held<CFStringRef>(_ping->copyValueForStandardKey(CFSTR("os"))).get()));
    EXPECT_EQ(dataText(*_ping, "d"), "z");

    // 30 values after "a" and "b": "c" to "z" take the first 24; the rest is not read (the list has no end).
    ZStSharedObject<Submission> ping(new Submission, false);
    // Owns the strings for as long as the plain pointers in v are in use.
    std::vector<Held<CFStringRef>> texts;
    for (int i = 0; i < 30; ++i)
        texts.push_back(cfString("v" + std::to_string(i)));
    const void* v[30];
    for (int i = 0; i < 30; ++i)
        v[i] = texts[i].get();
    ping->setSubmissionDataValues(
        values({{"a", CFSTR("1")}, {"b", CFSTR("2")}, {"module", CFSTR("Scan")}}).get(), v[0], v[1], v[2],
        v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17],
        v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26], v[27], v[28], v[29]);
    EXPECT_EQ(dataText(*ping, "c"), "v0");
    EXPECT_EQ(dataText(*ping, "z"), "v23");
    // The 26 letters and "module" make 27 keys, so the values v24 to v29 have left nothing behind.
    EXPECT_EQ(dataKeys(*ping).size(), 27u);
}

TEST_F(StatPing, WrongStarAndMissingModuleThrow) {
    try {
        // The star accepts only a boolean: even the number 1 is refused, and the message is the
        // text of the failed type check.
        _ping->setSubmissionDataValues(values({{"*", number(1).get()}, {"module", CFSTR("Scan")}}).get(),
                                       kEnd);
        ADD_FAILURE() << "no exception";
    } catch (const QenException::LogicError& error) {
        EXPECT_STREQ(error.what(), "::CFGetTypeID (theValues[i]) == ::CFBooleanGetTypeID()");
    }
    ZStSharedObject<Submission> ping(new Submission, false);
    // The module is mandatory, and its absence shows as BadAlloc. The standard values are set
    // before that check and the positional ones after it, which is why "a" is there below but "b"
    // is not.
    EXPECT_THROW(ping->setSubmissionDataValues(values({{"*", kCFBooleanTrue}}).get(), CFSTR("x"), kEnd),
                 QenException::BadAlloc);
    // The standard values stay; the positional list was not read.
    EXPECT_EQ(dataKeys(*ping),
              (std::vector<std::string>{"a", "build", "language", "mid", "os", "product", "version"}));
    ZStSharedObject<Submission> empty(new Submission, false);
    EXPECT_THROW(empty->setSubmissionDataValues(values({}).get(), kEnd), QenException::BadAlloc);
}

TEST_F(StatPing, RegistryValues) {
    // The first module is the product used when a ping names none. Its layout carries a name and a
    // language of its own, to show which of the two wins. The other products each leave something
    // out.
    registryModules(
        "{'com.qenvale.OrvikInternetSecurity': {'Type': 'Product', 'Name': 'Orvik', 'Version': '3.0F2', "
        "'Language': 'en', 'Layout': 'orvik.layout'},"
        " 'orvik.layout': {'Type': 'Layout', 'Name': 'Orvik Home', 'Language': 'fr', 'Channel': 'beta'},"
        " 'p1': {'Type': 'Product', 'Name': 'P1', 'Version': '4.2f7', 'Language': 'de'},"
        " 'p2': {'Type': 'Product', 'Version': '1.0d1', 'Layout': 'bare.layout'},"
        " 'bare.layout': {'Type': 'Layout'},"
        " 'p3': {'Type': 'Product', 'Version': '2.0d1f3'},"
        " 'p4': {'Type': 'Product', 'Version': '5.1'}}");
    // The layout's values win over the product's: "Orvik Home" and "fr". The first letter in a
    // version becomes a dot, so "3.0F2" gives "3.0.2", but "2.0d1f3" gives "2.0.1f3". A product
    // without a name gives null, one without a language "unknown", and one without a channel
    // "retail". If there is no such product, all four are "unknown".
    const struct {
        const char* identifier; // nullptr: the default product
        const char* product;
        const char* version;
        const char* language;
        const char* build;
    } cases[] = {
        {nullptr, "Orvik Home", "3.0.2", "fr", "beta"},
        {"p1", "P1", "4.2.7", "de", "retail"},
        {"p2", "<null>", "1.0.1", "unknown", "retail"},
        {"p3", "<null>", "2.0.1f3", "unknown", "retail"},
        {"p4", "<null>", "5.1", "unknown", "retail"},
        {"orvik.layout", "unknown", "unknown", "unknown", "unknown"}, // a layout is no product
        {"missing", "unknown", "unknown", "unknown", "unknown"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.identifier != nullptr ? each.identifier : "default");
        // A null identifier selects the default product. The same ping serves all cases, so each
        // lookup must follow the property as it is now.
        _ping->setProperty(QenSubSDK::StatPing::kQenSubmissionProductRegistryIdentifierPropertyKey,
                           each.identifier != nullptr ? cfString(each.identifier).get() : nullptr);
        EXPECT_EQ(standard("product"), each.product);
        EXPECT_EQ(standard("version"), each.version);
        EXPECT_EQ(standard("language"), each.language);
        EXPECT_EQ(standard("build"), each.build);
    }
    // An identifier that is not a string counts as no product, and does not fall back to the
    // default one.
    _ping->setProperty(QenSubSDK::StatPing::kQenSubmissionProductRegistryIdentifierPropertyKey,
                       kCFBooleanTrue);
    EXPECT_EQ(standard("product"), "unknown");
    // These keys have no standard value, not even "b", although its neighbour "a" has one.
    for (const char* none : {"module", "b", "Platform", "*", "x"})
        EXPECT_EQ(standard(none), "<null>") << none;
    EXPECT_EQ(standard("error"), "0");
    EXPECT_EQ(standard("a"), "0");
}

// Each fill reads the registry afresh, so a product changed between two pings shows in the second;
// the values of one fill agree with each other.
TEST_F(StatPing, EachFillReadsTheRegistryAgain) {
    // Returns product, version, language and build of a newly filled ping as one text, so that a
    // mix of old and new registry values would show in a single comparison.
    const auto fill = [this] {
        ZStSharedObject<Submission> ping(new Submission, false);
        ping->setSubmissionDataValues(values({{"*", kCFBooleanTrue}, {"module", CFSTR("Scan")}}).get(), kEnd);
        return dataText(*ping, "product") + " " + dataText(*ping, "version") + " " +
               dataText(*ping, "language") + " " + dataText(*ping, "build");
    };
    EXPECT_EQ(fill(), "unknown unknown unknown unknown");
    registryModules(
        "{'com.qenvale.OrvikInternetSecurity': {'Type': 'Product', 'Name': 'Orvik', "
        "'Version': '3.0F2', 'Layout': 'orvik.layout'},"
        " 'orvik.layout': {'Type': 'Layout', 'Name': 'Orvik Home', 'Language': 'fr', 'Channel': 'beta'}}");
    EXPECT_EQ(fill(), "Orvik Home 3.0.2 fr beta");
    // The layout module from the call before is still in the folder, but this product no longer
    // names it. Name and language therefore come from the product, and the build falls back to
    // "retail".
    registryModules("{'com.qenvale.OrvikInternetSecurity': {'Type': 'Product', 'Name': 'Orvik', "
                    "'Version': '3.1F1', 'Language': 'de'}}");
    EXPECT_EQ(fill(), "Orvik 3.1.1 de retail");
    // A ping that was made before the registry changed reads the new version as well.
    EXPECT_EQ(standard("version"), "3.1.1");
}

TEST_F(StatPing, MachineIDFromTheDataStoreOrAReport) {
    std::shared_ptr<QenSubSDK::DataStoreDomain> domain;
    // The domain uses the same store folder as the ping, so the GUID read here is the one that
    // "mid" must show.
    ASSERT_EQ(QenSubSDK::DataStoreDomain::Create(domain, false), QenSS::ErrorCode::kSuccess);
    std::shared_ptr<QenSS::IUUID> guid;
    ASSERT_EQ(domain->GetMachineGUID(guid), QenSS::ErrorCode::kSuccess);
    Held<CFStringRef> expected(guid->CreateString());
    EXPECT_EQ(standard("mid"), text(expected.get()));
    // Lets go of the test's own store before the folder is changed.
    domain.reset();

    // A plain file stands where the path needs a folder, so no store can be made below it.
    writeFile(path("/not-a-folder"), "");
    QenSS::SetStoreFolder(path("/not-a-folder/settings"));
    EXPECT_EQ(standard("mid"), "<null>");
    const auto reports = _reports.withCode("SPDS");
    // Exactly one report: the failed request made it, and the successful one before it made none.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].severity, 1);
    // Stops the test before failures[0] is read from an empty list. Only the first of the two
    // entries is compared.
    ASSERT_EQ(reports[0].failures.size(), 2u);
    EXPECT_EQ(reports[0].failures[0].where, "DataStoreDomain::Create");
    EXPECT_EQ(reports[0].failures[0].domain, "StatPingDataStoreDomainError");
    EXPECT_EQ(reports[0].failures[0].message, "Failed to create DataStore domain");
}

// Stores uuid as the machine GUID of the store in the current store folder.
void storeMachineGUID(const char* uuid) {
    // The assertions leave only this function, so after a failure the caller goes on and fails at
    // its own comparison of the GUID.
    std::shared_ptr<QenSubSDK::DataStoreDomain> domain;
    ASSERT_EQ(QenSubSDK::DataStoreDomain::Create(domain, false), QenSS::ErrorCode::kSuccess);
    std::shared_ptr<QenSS::IUUID> guid;
    ASSERT_EQ(QenSS::UUIDFactory::Create(guid, std::string(uuid)), QenSS::ErrorCode::kSuccess);
    ASSERT_EQ(domain->SetCommit(QenSubSDK::kMachineGUIDKey, guid), QenSS::ErrorCode::kSuccess);
}

TEST_F(StatPing, MachineIDFollowsTheStoreFolder) {
    // Remembered so that the test can come back to this store after the broken one.
    const std::string first = QenSS::GetStoreFolder();
    storeMachineGUID("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(standard("mid"), "11111111-2222-4333-8444-555555555555");

    // The same ping is asked again after the folder has changed, so an identifier kept from the
    // first store would show up as the wrong GUID.
    QenSS::SetStoreFolder(path("/other-settings"));
    storeMachineGUID("BBBBBBBB-CCCC-4DDD-8EEE-FFFFFFFFFFFF");
    EXPECT_EQ(standard("mid"), "BBBBBBBB-CCCC-4DDD-8EEE-FFFFFFFFFFFF");

    // A store that cannot be opened is reported at every request, and is no reason to forget
    // the GUID of a store that can.
    writeFile(path("/not-a-folder"), "");
    QenSS::SetStoreFolder(path("/not-a-folder/settings"));
    EXPECT_EQ(standard("mid"), "<null>");
    EXPECT_EQ(standard("mid"), "<null>");
    // Two requests, two reports: a failure is neither remembered nor reported only once.
    EXPECT_EQ(_reports.withCode("SPDS").size(), 2u);
    QenSS::SetStoreFolder(first);
    EXPECT_EQ(standard("mid"), "11111111-2222-4333-8444-555555555555");

    // Pings filled on several threads at once all carry it.
    QenSS::SetStoreFolder(path("/other-settings"));
    // Has its full size before the first thread starts and never grows, so the references stay
    // valid. Each thread writes only its own element, so no lock is needed.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::string& each : seen)
        threads.emplace_back([&each] {
            ZStSharedObject<Submission> ping(new Submission, false);
            Held<CFStringRef> mid(
                ping->copyValueForStandardKey(QenSubSDK::StatPing::kMachineIDSubmissionValueKey));
            each = text(mid.get());
        });
    // All threads must have ended before seen is read and goes out of scope.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& each : seen)
        EXPECT_EQ(each, "BBBBBBBB-CCCC-4DDD-8EEE-FFFFFFFFFFFF");
    // Still the two reports from the broken folder: neither the return to the first store nor the
    // eight threads added one.
    EXPECT_EQ(_reports.withCode("SPDS").size(), 2u);
}

// One server's values for the URL rule; nullptr leaves a value out.
struct ServerValues {
    // The fields take CF objects of whatever type, so that the cases can also put a boolean or a
    // number where a string belongs.
    CFTypeRef server;
    CFTypeRef uri;
    CFTypeRef proto;
    CFTypeRef port;
};

Held<CFDictionaryRef> serverEntry(const ServerValues& values) {
    Held<CFMutableDictionaryRef> entry(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
    const std::pair<CFStringRef, CFTypeRef> pairs[] = {
        {QenSubSDK::kQenSubSDKSubmissionServerNameKey, values.server},
        {QenSubSDK::kQenSubSDKSubmissionServerURIKey, values.uri},
        {QenSubSDK::kQenSubSDKSubmissionServerProtocolKey, values.proto},
        {QenSubSDK::kQenSubSDKSubmissionServerPortKey, values.port}};
    // A null must not reach the dictionary, whose callbacks would try to retain it. Leaving the
    // key out is also what makes the ping fall back to its default.
    for (const auto& [key, value] : pairs)
        if (value != nullptr) CFDictionarySetValue(entry.get(), key, value);
    return Held<CFDictionaryRef>(entry.release());
}

// The services of one copyServicesForUploadingSubmission call, released at scope end.
struct Services {
    Services() = default;
    // A copy would release the same transmission and formatter a second time.
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;
    ~Services() {
        // On a refused call the pointers are still null, and the checks skip them. As this is the
        // destructor, the services are released even if an assertion leaves the test early.
        if (transmission != nullptr) transmission->Release();
        if (formatter != nullptr) formatter->Release();
    }
    bool result = false;
    QenSubSDK::Transmission* transmission = nullptr;
    QenSubSDK::Formatter* formatter = nullptr;
    Held<CFDictionaryRef> options;
};

void copyServices(Submission& ping, Services& services) {
    // The call needs the address of a plain pointer. The reference it returns goes to
    // services.options straight afterwards, which releases it at the end of the scope.
    CFDictionaryRef options = nullptr;
    services.result =
        ping.copyServicesForUploadingSubmission(&services.transmission, &services.formatter, &options);
    services.options.reset(options);
    // A refusal must hand out nothing at all, otherwise the caller would not know that there is
    // something to release.
    if (!services.result) {
        EXPECT_EQ(services.transmission, nullptr);
        EXPECT_EQ(services.formatter, nullptr);
        EXPECT_EQ(options, nullptr);
    }
}

// The type is checked before the cast, so a null, a list or some other object gives a readable
// mismatch instead of a wrong cast.
std::string urlText(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFURLGetTypeID()
               ? text(CFURLGetString(static_cast<CFURLRef>(value)))
               : "<no URL>";
}

TEST_F(StatPing, TheDefaultControlFileIsAppliedOnlyWithoutAControlID) {
    // Without the file (or without an entry for the ping in it) the ping still gets the identity that
    // the file would give it, so that it can be handed over under its binding.
    ZStSharedObject<Submission> unmatched(new Submission, false);
    // The first ping is filled while there is no control file. The end of that pass writes one
    // without entries, so the second ping covers the other case. The repeated write in the second
    // pass changes nothing.
    for (Submission* ping : {_ping.Get(), unmatched.Get()}) {
        ping->setSubmissionDataValues(values({{"module", CFSTR("Scan")}}).get(), kEnd);
        EXPECT_EQ(text(ping->getProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey)),
                  "StatPing{79B3F2EA-A8C0-4667-968C-F272BCB757CB}");
        EXPECT_EQ(text(ping->getProperty(QenSubSDK::kQenSubSDKSubmissionControlProductKey)), "Macintosh");
        EXPECT_EQ(text(ping->getProperty(QenSubSDK::kQenSubSDKSubmissionControlComponentKey)), "QenSubSDK");
        // The daily limit would come from a control file, so null shows that only the identity was
        // filled in.
        EXPECT_EQ(ping->getProperty(QenSubSDK::kQenSubSDKSubmissionDailyLimitKey), nullptr);
        Held<CFDictionaryRef> serialized(static_cast<CFDictionaryRef>(ping->copySerializedData(false)));
        ASSERT_TRUE(serialized);
        // The binding joins control ID, product and component with slashes.
        EXPECT_EQ(text(CFDictionaryGetValue(serialized.get(), CFSTR("Binding"))),
                  "StatPing{79B3F2EA-A8C0-4667-968C-F272BCB757CB}/Macintosh/QenSubSDK");
        writeFile(path(kSiloFolder + "/Submissions/StatPing.xml"), "<controlSettings/>");
    }

    std::string control;
    ASSERT_EQ(qensub_test::runCommand("cat '" + fixture("statping/StatPing.xml") + "'", &control), 0);
    // Replaces the empty settings with a file that has an entry for the ping. It is read during
    // the fill below, so it must be in place by then.
    writeFile(path(kSiloFolder + "/Submissions/StatPing.xml"), control);
    ZStSharedObject<Submission> ping(new Submission, false);
    ping->setSubmissionDataValues(values({{"module", CFSTR("Scan")}}).get(), kEnd);
    Held<CFStringRef> limit(
        CFCopyDescription(ping->getProperty(QenSubSDK::kQenSubSDKSubmissionDailyLimitKey)));
    EXPECT_EQ(text(limit.get()), "3");
    EXPECT_EQ(text(ping->getProperty(QenSubSDK::kQenSubSDKSubmissionServerNameKey)), "stats.example.test");
    Services services;
    copyServices(*ping, services);
    ASSERT_TRUE(services.result);
    // The URL is built from the server properties that the control file gave the ping, which shows
    // that they are used and not just stored.
    EXPECT_EQ(urlText(CFDictionaryGetValue(services.options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey)),
              "http://stats.example.test:8080/stats/p");

    ZStSharedObject<Submission> configured(new Submission, false);
    // Set before the fill. The control file is still in place, yet its daily limit must not reach
    // this ping.
    configured->setProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey, CFSTR("mine"));
    configured->setSubmissionDataValues(values({{"module", CFSTR("Scan")}}).get(), kEnd);
    EXPECT_EQ(text(configured->getProperty(QenSubSDK::kQenSubSDKSubmissionControlIDKey)), "mine");
    EXPECT_EQ(configured->getProperty(QenSubSDK::kQenSubSDKSubmissionDailyLimitKey), nullptr);
}

TEST_F(StatPing, ServerURLRule) {
    // The two forms of -25536 both stand for port 40000, because 40000 - 65536 = -25536; one is a
    // 16-bit number, the other has the type it has after a hand-over. The last two lie just
    // outside the accepted range of -32768 to 65535.
    Held<CFNumberRef> p443 = number(443), p8443 = number(8443), p8080 = number(8080), p80 = number(80),
                      p40000 = number(40000), pControl = number(-25536, kCFNumberSInt16Type),
                      pHandedOver = number(-25536), p65536 = number(65536), pNegative = number(-32769);
    // Port 443 without a protocol gives https. An unknown protocol such as ftp gives http, while
    // "HTTPS" keeps its spelling. The ports 80 and 443 are not written into the URL, not even 80
    // with https, but a missing port appears as 0. A slash or @ in the server name, or a URI that
    // does not begin with a slash, could make the URL point to another host and is refused.
    const struct {
        const char* name;
        ServerValues values;
        const char* url; // nullptr: refused with false
    } cases[] = {
        {"nothing", {nullptr, nullptr, nullptr, nullptr}, "http://statping.qenvale.invalid:0/n/p"},
        {"port 443", {CFSTR("H"), CFSTR("/P"), nullptr, p443.get()}, "https://H/P"},
        {"HTTPS 8443", {CFSTR("H"), CFSTR("/P"), CFSTR("HTTPS"), p8443.get()}, "HTTPS://H:8443/P"},
        {"ftp 8080", {CFSTR("H"), CFSTR("/P"), CFSTR("ftp"), p8080.get()}, "http://H:8080/P"},
        {"https 80", {CFSTR("H"), CFSTR("/P"), CFSTR("https"), p80.get()}, "https://H/P"},
        {"port 40000", {CFSTR("H"), CFSTR("/P"), nullptr, p40000.get()}, "http://H:40000/P"},
        {"port 40000 from a control file",
         {CFSTR("H"), CFSTR("/P"), nullptr, pControl.get()},
         "http://H:40000/P"},
        // A control file's 16-bit number comes back 64-bit from every binary property list.
        {"port 40000 from a control file, after a hand-over",
         {CFSTR("H"), CFSTR("/P"), nullptr, pHandedOver.get()},
         "http://H:40000/P"},
        {"server with a path", {CFSTR("evil.example/x"), CFSTR("/P"), nullptr, nullptr}, nullptr},
        {"server with user info", {CFSTR("H@evil.example"), CFSTR("/P"), nullptr, nullptr}, nullptr},
        {"uri without a slash", {CFSTR("H"), CFSTR("x.example/P"), nullptr, nullptr}, nullptr},
        {"server not a string", {kCFBooleanTrue, CFSTR("/P"), nullptr, nullptr}, nullptr},
        {"uri not a string", {CFSTR("H"), p80.get(), nullptr, nullptr}, nullptr},
        {"proto not a string", {CFSTR("H"), CFSTR("/P"), p80.get(), nullptr}, nullptr},
        {"port not a number", {CFSTR("H"), CFSTR("/P"), nullptr, CFSTR("80")}, nullptr},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ZStSharedObject<Submission> ping(new Submission, false);
        Held<CFDictionaryRef> entry = serverEntry(each.values);
        ping->setProperties(entry.get());
        Services services;
        copyServices(*ping, services);
        // Has to hold before the options are read, since a refused call leaves them null.
        ASSERT_EQ(services.result, each.url != nullptr);
        if (each.url == nullptr) continue;
        EXPECT_EQ(
            urlText(CFDictionaryGetValue(services.options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey)),
            each.url);
    }
    // A port that fits neither the signed nor the unsigned 16-bit range is not refused with false,
    // like a port of the wrong type, but throws.
    for (CFNumberRef outside : {p65536.get(), pNegative.get()}) {
        ZStSharedObject<Submission> ping(new Submission, false);
        Held<CFDictionaryRef> entry = serverEntry({CFSTR("H"), CFSTR("/P"), nullptr, outside});
        ping->setProperties(entry.get());
        Services services;
        try {
            copyServices(*ping, services);
            ADD_FAILURE() << "no exception";
        } catch (const QenException::LogicError& error) {
            EXPECT_STREQ(error.what(), "::CFNumberGetValue( inPortRef, kCFNumberSInt16Type, &thePortNum )");
        }
    }
}

TEST_F(StatPing, ServerListsPassOverUnusableEntries) {
    // The temporary number lives until the end of this statement, by which time the entry has
    // retained it.
    Held<CFDictionaryRef> good = serverEntry({CFSTR("one.example"), CFSTR("/a"), nullptr, number(80).get()});
    Held<CFDictionaryRef> badHost = serverEntry({CFSTR("x@evil.example"), CFSTR("/a"), nullptr, nullptr});
    Held<CFDictionaryRef> badType = serverEntry({kCFNull, CFSTR("/a"), nullptr, nullptr});
    Held<CFDictionaryRef> second = serverEntry({CFSTR("two.example"), nullptr, CFSTR("https"), nullptr});
    // Three unusable entries stand between two good ones: one is no dictionary, one has a host
    // with an @, and one has a server that is not a string. Each must be skipped without ending
    // the search.
    const void* entries[] = {good.get(), CFSTR("not a dictionary"), badHost.get(), badType.get(),
                             second.get()};
    Held<CFArrayRef> list(CFArrayCreate(nullptr, entries, 5, &kCFTypeArrayCallBacks));
    _ping->setProperty(QenSubSDK::kQenSubSDKSubmissionServerListKey, list.get());
    Services services;
    copyServices(*_ping, services);
    ASSERT_TRUE(services.result);
    auto urls = static_cast<CFArrayRef>(
        CFDictionaryGetValue(services.options.get(), QenSubSDK::kQenSubSDKSubmissionURLKey));
    ASSERT_EQ(CFGetTypeID(urls), CFArrayGetTypeID());
    // Only the usable entries remain, in their old order. The second one names neither port nor
    // URI, so it gets the defaults, port 0 and /n/p.
    ASSERT_EQ(CFArrayGetCount(urls), 2);
    EXPECT_EQ(urlText(CFArrayGetValueAtIndex(urls, 0)), "http://one.example/a");
    EXPECT_EQ(urlText(CFArrayGetValueAtIndex(urls, 1)), "https://two.example:0/n/p");

    // With no usable entry left, or with a property that is not a list at all, the whole call is
    // refused rather than falling back to the default server.
    const void* unusable[] = {CFSTR("x"), badHost.get()};
    Held<CFArrayRef> none(CFArrayCreate(nullptr, unusable, 2, &kCFTypeArrayCallBacks));
    for (CFTypeRef servers : {static_cast<CFTypeRef>(none.get()), static_cast<CFTypeRef>(CFSTR("servers"))}) {
        ZStSharedObject<Submission> ping(new Submission, false);
        ping->setProperty(QenSubSDK::kQenSubSDKSubmissionServerListKey, servers);
        Services refused;
        copyServices(*ping, refused);
        EXPECT_FALSE(refused.result);
    }
}

TEST_F(StatPing, OptionsHoldTheFixedHeadersAndTheFormatterCompletesThem) {
    Services services;
    // The ping has no values and no server properties, and the call still succeeds, because the
    // default server is used.
    copyServices(*_ping, services);
    ASSERT_TRUE(services.result);
    // The call returns base class pointers; the casts check which concrete classes stand behind
    // them.
    EXPECT_NE(dynamic_cast<QenSubSDK::HTTPTransmission*>(services.transmission), nullptr);
    EXPECT_NE(dynamic_cast<QenSubSDK::StatPing::Formatter*>(services.formatter), nullptr);
    CFDictionaryRef options = services.options.get();
    EXPECT_EQ(text(CFDictionaryGetValue(options, QenSubSDK::kQenHTTPTransmissionOptionsMethodKey)), "GET");
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(options, QenSubSDK::kQenHTTPTransmissionOptionsVersionKey),
                        kCFHTTPVersion1_1));
    auto headers = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(options, QenSubSDK::kQenHTTPTransmissionOptionsHeadersKey));
    ASSERT_NE(headers, nullptr);
    // The count catches an added or lost header, even though only two of the five are compared by
    // text here.
    EXPECT_EQ(CFDictionaryGetCount(headers), 5);
    EXPECT_EQ(text(CFDictionaryGetValue(headers, CFSTR("User-Agent"))),
              "Mac Submission Engine 1.0d1 StatPing");
    EXPECT_EQ(text(CFDictionaryGetValue(headers, CFSTR("Cache-Control"))), "no-cache, no-transform");

    QenSubSDK::Transmission* transmission = nullptr;
    QenSubSDK::Formatter* formatter = nullptr;
    CFDictionaryRef none = nullptr;
    // Each call leaves out one of the three result pointers. All must be refused, and the pointers
    // that were passed must stay null, since nobody would release a service handed out by a
    // refused call.
    EXPECT_FALSE(_ping->copyServicesForUploadingSubmission(nullptr, &formatter, &none));
    EXPECT_FALSE(_ping->copyServicesForUploadingSubmission(&transmission, nullptr, &none));
    EXPECT_FALSE(_ping->copyServicesForUploadingSubmission(&transmission, &formatter, nullptr));
    EXPECT_EQ(transmission, nullptr);
    EXPECT_EQ(formatter, nullptr);
}

} // namespace
} // namespace kinds_test
