// DIS submissions: detection reports (DIS::Detection, one "X-" request header per value) and sample
// reports (DIS::Sample, "key: value" body lines), sent with an HTTP POST to one server, and the
// platform facts every new DIS submission carries.
//
// A new Detection or Sample stores the platform facts at once (GUID, enterprise ID, system, processor,
// country and language, creation date, checksum method); a client adds details with
// setSubmissionDataValue(DataKey, value); prepareForTransmission adds the control-file sequence, the
// retry count and the submission date. A rebuilt submission takes its form from its "controlid":
// kDISPingServiceName uploads as a detection, kDISSubmissionServiceName as a sample, any other one is
// not uploaded (copyServicesForUploadingSubmission answers false).
//
// Platform facts: computed once per process and then served from caches (get rule: the returned
// strings are borrowed and live until the process ends); failures are reported (QenBase failure
// reports) and replaced by fallbacks. The country number and language name are computed again while
// the country is unknown (-1); that cache is guarded, so any thread may call.
// Ownership: reference counted through ZSharedObject (Submission.h). Threads: one submission is used
// by one thread at a time; the platform-fact operations may be called from any thread.
// Errors: setSubmissionDataValue throws QenException::LogicError("inTypeRef") for a key without a
// name; the constructors let QenException::LogicError("inTypeRef") from a CF object that cannot be made
// pass; copyServicesForUploadingSubmission answers false for missing or unusable server values.
#pragma once

#include <QenSubmission/Export.h>
#include <QenSubmission/Submission.h>

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

namespace QenSubSDK {
namespace DIS {

// The control IDs of the two kinds in serialized data.
QENSUB_EXPORT extern const CFStringRef kDISPingServiceName;       // "DIS_Ping_{DE95C124-...}": detection
QENSUB_EXPORT extern const CFStringRef kDISSubmissionServiceName; // "DIS_Submission_{DE95C124-...}": sample

// The submission data keys; each named number stands for the header name ("X-...") under which its
// value is stored. 15 to 25, 29, 30, 39 to 43, 46 and 49 have no name.
enum DataKey : int32_t {
    kDataKeyPlatformGUID = 0,
    kDataKeyPlatformEnterpriseID = 1,
    kDataKeyPlatformCorrelator = 2,
    kDataKeyPlatformSystem = 3,
    kDataKeyPlatformLanguage = 4,
    kDataKeyPlatformCountry = 5,
    kDataKeyPlatformProcessor = 6,
    kDataKeyPlatformScanner = 7,
    kDataKeyScanTechnology = 8,
    kDataKeyScanEngineVersion = 9,
    kDataKeyClientSCDSequence = 10,
    kDataKeyDateCreated = 11,
    kDataKeyDateModified = 12,
    kDataKeyDateQuarantined = 13,
    kDataKeyDateDetected = 14,
    kDataKeySampleCategory = 26,
    kDataKeyDateSubmitted = 27,
    kDataKeySampleChecksum = 28,
    kDataKeySubmissionRetryCount = 31,
    kDataKeyChecksumMethod = 32,
    kDataKeyContentChecksum = 33,
    kDataKeyScanSignaturesSequence = 34,
    kDataKeyScanSignaturesVersion = 35,
    kDataKeyClientScanSignaturesSequence = 36,
    kDataKeyClientScanSignaturesVersion = 37,
    kDataKeyClientScanTechnology = 38,
    kDataKeyScanSubEngine = 44,
    kDataKeyClientScanSubEngine = 45,
    kDataKeyScanThreatCategories = 47,
    kDataKeyClientScanThreatCategories = 48,
    kDataKeyCustomerType = 50,
    kDataKeyCustomerName = 51,
    kDataKeyCustomerIdentifier = 52,
    kDataKeyCustomerContactName = 53,
    kDataKeyCustomerContactEmail = 54,
    kDataKeyCustomerContactTelephone = 55,
};

class QENSUB_EXPORT Base : public Submission {
public:
    ~Base() override;

    // Transmission, formatter and options of the upload: a POST to the "completeUrl" property, or to
    // the URL made of "proto", "server", "port" and "uri". False (nothing created) when neither is
    // usable, an out-argument is NULL, a port lies outside 0 to 65535, "server" holds "/", "@", "?" or
    // "#", "uri" does not start with "/", or the submission is of neither kind (*outFormatter NULL then).
    bool copyServicesForUploadingSubmission(Transmission** outTransmission, Formatter** outFormatter,
                                            CFDictionaryRef* outOptions) override;
    // Adds "X-Client-SCD-Sequence", "X-SubmissionRetry-Count" (from the properties, when present) and
    // "X-Date-Submitted"; always true.
    bool prepareForTransmission(Transmission* transmission, Formatter* formatter) override;

    // The header name of key (create rule), or NULL for a number above 55 or without a name.
    static CFStringRef copyKeyNameForID(unsigned int key);
    // Stores value under the key's header name (NULL removes it).
    void setSubmissionDataValue(DataKey key, const void* value);
    using Submission::setSubmissionDataValue;

    // Platform facts (borrowed, cached per process).
    // "{GUID}" of the machine, or "{0000-0000-0000-0000}".
    static CFStringRef getPlatformGUID();
    // "{stored enterprise identifier}", or NULL.
    static CFStringRef getEnterpriseID();
    // The MD5 hex text of the enterprise ID's UTF-8 bytes, or NULL.
    static CFStringRef getPlatformEnterpriseId();
    // "ProductName ProductVersion ProductBuildVersion" of the system, or "Unknown".
    static CFStringRef getPlatformVersion();
    // The processor description, or "Unknown".
    static CFStringRef getPlatformCPU();
    // The English name of the user's language (NULL when it has none) and, in country, the country
    // number (a calling code, 2 for Canada; 1 without a region; -1 for a region outside the table).
    static CFStringRef getPlatformCountryCode(int& country);

protected:
    // A new submission of the kind (0 sample, 1 detection) with the platform facts stored.
    explicit Base(int kind);
    // A rebuilt submission (Submission.h); the kind comes from its "controlid".
    explicit Base(const void* serialized);

private:
    int32_t _kind;
};

class QENSUB_EXPORT Detection : public Base {
public:
    Detection();
    explicit Detection(const void* serialized);
    ~Detection() override;
};

class QENSUB_EXPORT Sample : public Base {
public:
    Sample();
    explicit Sample(const void* serialized);
    ~Sample() override;
};

} // namespace DIS
} // namespace QenSubSDK
