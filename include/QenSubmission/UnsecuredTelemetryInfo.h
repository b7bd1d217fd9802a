// UnsecuredTelemetryInfo: the machine's endpoint ID, a UUID-shaped text kept in a small file outside the
// secured data store ("Data2.chk" in the Daemon folder, or in "/var/tmp" for processes that may not
// write there), created the first time one is needed.
//
// Everything is static; the class has no instances. The ID text lives in a process-wide buffer owned by
// this class and guarded by endpointMutex, so the three operations may be called from any thread. Two
// processes writing the files at the same time are not coordinated.
//
// Errors: nothing throws. WriteUnsecuredTelemetryInfo returns errno values (0 on success, EINVAL for bad
// input); the other two fall back (second location, a new ID, an empty result) and report failures
// through QenBase's failure reports (component 'UTif').
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <QenSubmission/Export.h>

#include <pthread.h>

class QENSUB_EXPORT UnsecuredTelemetryInfo {
public:
    UnsecuredTelemetryInfo() = delete;

    // Key of the endpoint ID in the dictionaries of this class: "endpointID".
    static const CFStringRef kUnsecuredTelemetryEndpointIDKey;

    // Guards the endpoint ID held in memory and the choice of location; initialized statically and
    // destroyed at process exit.
    static pthread_mutex_t endpointMutex;

    // Makes sure an endpoint ID exists (read from its file, or created and stored) and returns a new
    // dictionary {"endpointID": ID} (create rule); NULL when no ID can be had.
    static CFDictionaryRef CreateUnsecuredTelemetryInfo();

    // path NULL: makes sure an endpoint ID exists, as above. With a path: when no ID is held yet, only
    // reads that file (nothing is created or written). The result always points to the process-wide
    // buffer (valid for the life of the process); it is empty when no ID can be had, and may hold a
    // file's text that is not a well-formed ID.
    static const char* GetUnsecuredEndpointID(const char* path);

    // Takes info's "endpointID" entry (36 characters, 8-4-4-4-12 hexadecimal) as the new endpoint ID and
    // stores it. Returns 0, EINVAL for bad input, or the errno value of a failed file operation; the new
    // ID is kept in memory even when storing it fails.
    static int WriteUnsecuredTelemetryInfo(CFDictionaryRef info);
};
