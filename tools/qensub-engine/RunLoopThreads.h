// RunLoopThreads: a few threads, each running a CFRunLoop of its own until stopped, and work handed
// to a chosen one of them: it runs on that thread's run loop, in the order it was handed over, from a
// version-0 source over a locked inbox. The threads take no signal, so that SIGTERM and SIGINT stay
// with the thread that waits for them.
//
// Threads: run() may be called from any thread; stop() and the destructor from any thread but these.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace qensub_engine {

class RunLoopThreads {
public:
    // Starts count threads (at least one) and returns once each runs its loop.
    explicit RunLoopThreads(std::size_t count);
    ~RunLoopThreads();
    RunLoopThreads(const RunLoopThreads&) = delete;
    RunLoopThreads& operator=(const RunLoopThreads&) = delete;

    std::size_t size() const { return _threads.size(); }
    // Runs work on the run loop of thread index, after the work handed to it before; work handed over
    // after stop() is dropped.
    void run(std::size_t index, std::function<void()> work);
    // Lets every thread run the work it was given, then ends its run loop and joins it.
    void stop();

private:
    struct Thread;
    std::vector<std::unique_ptr<Thread>> _threads;
};

} // namespace qensub_engine
