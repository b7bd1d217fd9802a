// The default notifications of stream observers: nothing happens.
#include <QenDaemon/StreamObserver.h>

namespace QenDaemon {

StreamObserver::~StreamObserver() {}

void StreamObserver::streamOpenCompleted() {}

void StreamObserver::streamErrorOccurred(CFStreamError) {}

void StreamObserver::streamEndEncountered() {}

} // namespace QenDaemon
