// RunLoopInbox: work handed to a run loop from any thread, run there in the order it was handed over,
// from a version-0 source over a locked list.
//
// Threads: post() from any thread; the constructor and destructor on the run loop's thread. Work not
// yet run when the inbox goes is dropped.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <mutex>
#include <vector>

namespace qensub_engine {

class RunLoopInbox {
public:
    // The inbox's source joins runLoop in the default mode.
    explicit RunLoopInbox(CFRunLoopRef runLoop);
    ~RunLoopInbox();
    RunLoopInbox(const RunLoopInbox&) = delete;
    RunLoopInbox& operator=(const RunLoopInbox&) = delete;

    void post(std::function<void()> work);

private:
    static void perform(void* info);

    CFRunLoopRef _runLoop;
    CFRunLoopSourceRef _source;
    std::mutex _lock;
    std::vector<std::function<void()>> _work; // under _lock
};

} // namespace qensub_engine
