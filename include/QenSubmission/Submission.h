// Submission: the record every report is made of, its property keys, binding and serialized form.
//
// A submission holds two CF dictionaries: the properties (string keys, copied on insertion; values of
// any CF type) that steer handling and delivery, and the submission data (any CF keys and values)
// that a formatter turns into a request. Both are created on first write and owned by the submission.
//
// Ownership: reference counted through ZSharedObject; the creator holds the first reference, and
// deserialize hands the factory's reference to its caller. Getters return borrowed CF objects;
// copy... and create... results follow the create rule.
// Threads: no lock; one submission is used by one thread at a time.
// Errors: the setters throw QenException::BadAlloc when a dictionary cannot be created; the
// rebuilding constructor throws QenException::RuntimeError on bad input; copySerializedData(true)
// throws QenException::LogicError on stream failures; deserialize reports bad input through a CFError
// in the domain "com.qenvale.submissions" (code 0: input missing or malformed, code 1: no usable
// binding or the factory produced nothing) and lets a factory's exceptions pass through.
#pragma once

#include <QenSubmission/Export.h>

#include <CoreFoundation/CoreFoundation.h>
#include <QenBase/ZSharedObject.h>

#include <boost/intrusive_ptr.hpp>

namespace QenSubSDK {

class Transmission;
class Formatter;

// Property keys.
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionURLKey;                 // "completeUrl"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionRetryLimitDaysKey;      // "retryLimitDays"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionRetryIntervalKey;       // "retryFrequencyMinHours"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionMaxRetriesKey;          // "maxretries"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionMaxSizeKey;             // "maxSize"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionDelayKey;               // "submissionDelay"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionProbabilityKey;         // "probability"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionDailyLimitKey;          // "dailyLimit"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionServerListKey;          // "servers"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionServerNameKey;          // "server"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionServerURIKey;           // "uri"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionServerPortKey;          // "port"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionServerProtocolKey;      // "proto"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionUniqueIDKey;            // "uuid"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionCountKey;               // "retryCount"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionControlIDKey;           // "controlid"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionControlComponentKey;    // "component"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionControlProductKey;      // "product"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionControlFileVersionKey;  // "scdVersion"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionControlFileSequenceKey; // "scdSequence"
QENSUB_EXPORT extern const CFStringRef kQenSubSDKSubmissionPriorityKey;            // "priority"

class QENSUB_EXPORT Submission : public ZSharedObject {
public:
    virtual ~Submission();

    // Delivery hooks, called by whoever drives the delivery.
    virtual bool copyServicesForUploadingSubmission(Transmission** outTransmission, Formatter** outFormatter,
                                                    CFDictionaryRef* outOptions) = 0;
    virtual bool prepareForTransmission(Transmission* transmission, Formatter* formatter);
    virtual void finalize(bool);

    // Properties. A NULL value removes the key.
    void setProperty(CFStringRef key, const void* value);
    void setProperties(CFDictionaryRef properties);
    const void* getProperty(CFStringRef key) const;
    CFIndex copyAllProperties(const void**& keys, const void**& values) const;

    // Submission data. add keeps an existing value, set replaces it; a NULL value removes the key.
    void addSubmissionDataValue(const void* key, const void* value);
    void setSubmissionDataValue(const void* key, const void* value);
    const void* getSubmissionDataValue(const void* key) const;
    CFIndex copyAllSubmissionData(const void**& keys, const void**& values) const;

    // The serialized form: a CFDictionaryRef (asData false) or a binary property list CFDataRef.
    // NULL without submission data or without "controlid", "product" and "component".
    const void* copySerializedData(bool asData);

    // Rebuilds a serialized submission (CFDataRef or CFDictionaryRef) through the factory that
    // ServicesManager::get() holds for its binding.
    static Submission* deserialize(const void* serialized, CFErrorRef* outError);

    // "service/product/component".
    static CFStringRef copyBindingFromComponents(const char* service, const char* product,
                                                 const char* component);
    static CFStringRef copyBindingFromComponents(CFStringRef service, CFStringRef product,
                                                 CFStringRef component);

    // Two submissions are the same report when their "uuid" properties are equal. != is not the
    // negation of ==: when either side has no "uuid" (or the argument is NULL), both are false.
    bool operator==(const Submission* other) const;
    bool operator==(const Submission& other) const;
    bool operator==(boost::intrusive_ptr<Submission>& other) const;
    bool operator==(CFStringRef uuid) const;
    bool operator!=(const Submission* other) const;
    bool operator!=(const Submission& other) const;
    bool operator!=(boost::intrusive_ptr<Submission>& other) const;
    bool operator!=(CFStringRef uuid) const;

    Submission(const Submission&) = delete;
    Submission& operator=(const Submission&) = delete;

protected:
    // A new submission whose only property is a fresh canonical "uuid".
    Submission();
    // Rebuilds both dictionaries from a serialized form; the "Binding" entry is ignored.
    explicit Submission(const void* serialized);

private:
    CFMutableDictionaryRef _properties;
    CFMutableDictionaryRef _submissionData;
};

} // namespace QenSubSDK
