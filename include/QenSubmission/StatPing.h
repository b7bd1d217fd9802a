// Statistics pings: StatPing::Submission, a short report sent as the query string of an HTTP GET, and
// StatPing::Formatter, which turns its data into query parameters.
//
// A client creates a Submission, may set the property "StatPing.QenRegistryID" (the registry module
// whose product values are reported), and calls setSubmissionDataValues once: a values dictionary
// (a key with true asks for its standard value, "*" = true for all of the standard set, other values
// are stored as they are) and a list of positional values stored under "a" to "z". Without a
// "controlid" the call also gives the ping its binding and applies the default control file from the
// product data silo. copyServicesForUploadingSubmission gives an HTTPTransmission, a Formatter and the
// options: a GET to the "servers" list or to the URL of "proto", "server", "port" and "uri" (the
// default host and "/n/p" when absent). The Formatter appends every value, and the entries of the
// automation file "StatPing.json" (read only when no other user can change it), to that URL.
//
// Ownership: reference counted through ZSharedObject (Submission.h, Formatter.h); services come with
// their creation's reference. copyValueForStandardKey follows the create rule.
// Threads: one submission or formatter is used by one thread at a time; the operating system version
// is cached once per process under a once-guard.
// Errors: setSubmissionDataValues throws QenException::LogicError for a "*" that is no boolean and
// QenException::BadAlloc without a "module" value; copyServicesForUploadingSubmission throws
// QenException::LogicError for a port outside 0 to 65535 and answers false for unusable server
// values; Formatter::finalize throws QenException::LogicError for missing or mistyped URLs.
#pragma once

#include <QenSubmission/Export.h>
#include <QenSubmission/Formatter.h>
#include <QenSubmission/Submission.h>

#include <CoreFoundation/CoreFoundation.h>

#include <cstdarg>

namespace QenSubSDK {
namespace StatPing {

QENSUB_EXPORT extern const CFStringRef kAllStandardKeysKey;               // "*"
QENSUB_EXPORT extern const CFStringRef kProductNameSubmissionValueKey;    // "product"
QENSUB_EXPORT extern const CFStringRef kProductVersionSubmissionValueKey; // "version"
QENSUB_EXPORT extern const CFStringRef kProductLanguageSubmissionValueKey; // "language"
QENSUB_EXPORT extern const CFStringRef kProductBuildSubmissionValueKey;   // "build"
QENSUB_EXPORT extern const CFStringRef kOSVersionSubmissionValueKey;      // "os"
QENSUB_EXPORT extern const CFStringRef kMachineIDSubmissionValueKey;      // "mid"
QENSUB_EXPORT extern const CFStringRef kIsStartPingSubmissionValueKey;    // "a"
QENSUB_EXPORT extern const CFStringRef kErrorIDSubmissionValueKey;        // "error"
QENSUB_EXPORT extern const CFStringRef kModuleIDSubmissionValueKey;       // "module"
QENSUB_EXPORT extern const CFStringRef kModuleNameSubmissionValueKey;     // "b"
QENSUB_EXPORT extern const CFStringRef kProductPlatformSubmissionValueKey; // "Platform"
// A property key: the registry identifier of the product module.
QENSUB_EXPORT extern const CFStringRef kQenSubmissionProductRegistryIdentifierPropertyKey; // "StatPing.QenRegistryID"

QENSUB_EXPORT extern const char kServiceBinding[];               // "StatPing{79B3F2EA-...}"
QENSUB_EXPORT extern const char kProductNameBinding[];           // "Macintosh"
QENSUB_EXPORT extern const char kComponentBinding[];             // "QenSubSDK"
QENSUB_EXPORT extern const char kDefaultConfigurationSiloPath[]; // "Submissions/StatPing.xml"

class QENSUB_EXPORT Submission : public QenSubSDK::Submission {
public:
    Submission();
    explicit Submission(const void* serialized);
    ~Submission() override;

    // Fills the data from values and the positional list that follows, ended by a NULL pointer. End
    // the list with static_cast<const void*>(NULL): a bare NULL or nullptr as the only argument after
    // values selects the va_list form instead.
    void setSubmissionDataValues(CFDictionaryRef values, ...);
    void setSubmissionDataValues(CFDictionaryRef values, va_list args);

    // The standard value of key (create rule), or NULL.
    virtual CFStringRef copyValueForStandardKey(CFStringRef key);

    bool copyServicesForUploadingSubmission(Transmission** outTransmission, QenSubSDK::Formatter** outFormatter,
                                            CFDictionaryRef* outOptions) override;
};

class QENSUB_EXPORT Formatter : public QenSubSDK::Formatter {
public:
    // options: the transmission options whose "completeUrl" finalize completes (retained; not NULL).
    explicit Formatter(CFMutableDictionaryRef options);
    ~Formatter() override;
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    // Records one query parameter: strings as they are, numbers rendered (integer types as decimal
    // text, floating types with six decimals), booleans as "1" and "0" (recorded, yet false).
    // False for a key that is not a string and for other values.
    bool formatSubmissionValue(const void* key, const void* value, Transmission* transmission) override;
    // Merges the automation file's entries, appends the parameters to the URL or URLs of the options
    // and initializes transmission with them.
    void finalize(Transmission* transmission) override;

private:
    CFMutableDictionaryRef options;
    CFMutableDictionaryRef values;
};

} // namespace StatPing
} // namespace QenSubSDK
