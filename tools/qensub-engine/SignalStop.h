// SignalStop: SIGTERM and SIGINT stop the run loop they are watched on (through a signalfd served by
// that run loop), so the engine ends between two events and leaves its queue consistent.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace qensub_engine {

class SignalStop {
public:
    SignalStop() = default;
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // Blocks the two signals for the process (call before any thread starts) and watches them.
    bool start(CFRunLoopRef runLoop);

private:
    static void signalled(CFFileDescriptorRef descriptor, CFOptionFlags, void* info);

    CFRunLoopRef _runLoop = nullptr;
    CFFileDescriptorRef _descriptor = nullptr;
    CFRunLoopSourceRef _source = nullptr;
};

} // namespace qensub_engine
