// Engine: the client process's handle on the submission engine.
//
// One instance per process: an engine implementation living in the process registers itself by
// constructing its Engine part with registerInstance true; otherwise copyConnection makes the
// connection to the engine process (a message-port connection) on demand. copyConnection hands the
// instance only to callers that the base library's trusted-caller service trusts; the service's own
// image must first pass the code-signing check against this build's requirement (once per process).
// When the engine process cannot be reached, delayed attempts follow 120 seconds apart, a bounded
// number of times per process (every chain of attempts shares the count).
//
// Ownership: reference counted through ZSharedObject; copyConnection adds one reference for its
// caller, who drops it with Release. The published instance keeps the reference it was made with.
// Threads: any, except that copyConnection, the constructor with registerInstance true and the
// destructor wait for the engine queue "com.qenvale.subsdk.engine" and so must not be called from
// work running on it (other than this library's own). The destructor unpublishes only its own object.
// Errors: copyConnection never throws; failures are reported through the base library's failure
// reports ('Qsse' untrusted caller and exhausted attempts, 'SEng' exceptions) in the domain
// QenSubSDKEngineErrorDomain.
//
// The "done" notification constants belong with the transmission that posts them (HTTPTransmission.h).
#pragma once

#include <QenSubmission/Export.h>
#include <QenSubmission/HTTPTransmission.h>
#include <QenSubmission/Submission.h>

#include <CoreFoundation/CoreFoundation.h>
#include <QenBase/ZSharedObject.h>
#include <dispatch/dispatch.h>

#include <atomic>

namespace QenSubSDK {

// The component codes of the engine connection's failure reports: 'Qsse' (untrusted caller, exhausted
// attempts) and 'Rmot' (a message the engine process did not confirm).
inline constexpr UInt32 kEngineCallerReportCode = 0x51737365; // 'Qsse'
inline constexpr UInt32 kEngineRemoteReportCode = 0x526d6f74; // 'Rmot'

// "QenSubSDKEngineErrorDomain": the domain of the engine's string failures (no numeric codes).
QENSUB_EXPORT extern const CFStringRef QenSubSDKEngineErrorDomain;

class QENSUB_EXPORT Engine : public virtual ZSharedObject {
public:
    virtual ~Engine() = 0;

    // Sends the submission to the engine; failures are reported, not returned. Throws
    // QenException::LogicError("inTypeRef") when the submission cannot be serialized.
    virtual void sendSubmission(Submission* submission) = 0;
    // Sends only the submission's "uuid"; true when the engine confirmed it. Throws
    // QenException::LogicError("inTypeRef") when the identifier cannot be encoded.
    virtual bool sendSubmissionID(Submission* submission) = 0;
    virtual bool isConnected() = 0;

    // The process-wide instance with one reference added for the caller, or NULL when the caller is
    // not trusted or no instance exists (yet).
    static Engine* copyConnection() noexcept;

    // Schedules one delayed connection attempt, 120 seconds from now, holding a reference to this
    // object until the attempt has run.
    void retryConnection();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

protected:
    // registerInstance true publishes the new object as the instance (waiting for the engine queue).
    explicit Engine(bool registerInstance);

private:
    // Work run on _instanceQueue.
    static void createInstance(void* context);
    static void publishInstance(void* context);
    static void unpublishInstance(void* context);
    static void attemptConnection(void* context);

    static std::atomic<Engine*> _instance;  // the process-wide instance, holding its creator's reference
    static dispatch_queue_t _instanceQueue; // serial "com.qenvale.subsdk.engine"
};

} // namespace QenSubSDK
