// StreamObserver: the notifications a stream's observer receives.
//
// Every notification does nothing by default; subclasses override the ones they need. Derive
// virtually: read and write observers share this base.
// Threads: notifications arrive on the thread of the run loop the stream is scheduled on.
#pragma once

#include <QenDaemon/QenDaemonExport.h>

#include <CoreFoundation/CoreFoundation.h>

namespace QenDaemon {

class QENDAEMON_EXPORT StreamObserver {
public:
    StreamObserver() = default;
    StreamObserver(const StreamObserver&) = delete;
    StreamObserver& operator=(const StreamObserver&) = delete;
    virtual ~StreamObserver();

    virtual void streamOpenCompleted();
    virtual void streamErrorOccurred(CFStreamError error);
    virtual void streamEndEncountered();
};

} // namespace QenDaemon
