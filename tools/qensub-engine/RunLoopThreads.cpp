// Threads with a run loop each, and work handed to them through an inbox.
#include "RunLoopThreads.h"

#include <algorithm>
#include <csignal>
#include <future>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

namespace qensub_engine {

struct RunLoopThreads::Thread {
    std::mutex lock;
    std::vector<std::function<void()>> inbox; // under lock
    bool stopping = false;                    // under lock: no more work is taken
    bool done = false;                        // on the thread: its last work ran
    CFRunLoopRef runLoop = nullptr;           // set before the constructor returns
    CFRunLoopSourceRef source = nullptr;
    std::thread thread;

    void main(std::promise<void>& ready);
    static void perform(void* info);
    // Hands work over; false when the thread takes no more.
    bool hand(std::function<void()> work, bool last);
};

void RunLoopThreads::Thread::main(std::promise<void>& ready) {
    runLoop = CFRunLoopGetCurrent();
    CFRunLoopSourceContext context = {0,       this,    nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, perform};
    source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(runLoop, source, kCFRunLoopDefaultMode);
    ready.set_value();
    while (!done)
        CFRunLoopRun();
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
}

void RunLoopThreads::Thread::perform(void* info) {
    auto* self = static_cast<Thread*>(info);
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> hold(self->lock);
        work.swap(self->inbox);
    }
    for (std::function<void()>& each : work)
        each();
    if (self->done) CFRunLoopStop(self->runLoop);
}

bool RunLoopThreads::Thread::hand(std::function<void()> work, bool last) {
    bool signal = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping) return false;
        stopping = last;
        // A signal is pending while the inbox holds work: the perform that clears it takes this too.
        signal = inbox.empty();
        inbox.push_back(std::move(work));
    }
    if (signal) {
        CFRunLoopSourceSignal(source);
        CFRunLoopWakeUp(runLoop);
    }
    return true;
}

RunLoopThreads::RunLoopThreads(std::size_t count) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        auto thread = std::make_unique<Thread>();
        std::promise<void> ready;
        thread->thread = std::thread(&Thread::main, thread.get(), std::ref(ready));
        ready.get_future().wait();
        _threads.push_back(std::move(thread));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

RunLoopThreads::~RunLoopThreads() {
    stop();
}

void RunLoopThreads::run(std::size_t index, std::function<void()> work) {
    _threads.at(index)->hand(std::move(work), false);
}

void RunLoopThreads::stop() {
    for (const auto& thread : _threads) {
        Thread* each = thread.get();
        each->hand([each] { each->done = true; }, true);
    }
    for (const auto& thread : _threads)
        if (thread->thread.joinable()) thread->thread.join();
}

} // namespace qensub_engine
