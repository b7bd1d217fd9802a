// Threads with a run loop each, and work handed to them through an inbox.
#include "RunLoopThreads.h"

#include "RunLoopInbox.h"
#include "SignalFreeThread.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace qensub_engine {

struct RunLoopThreads::Thread {
    std::mutex lock;
    bool stopping = false;               // under lock: no more work is taken
    bool done = false;                   // on the thread: its last work ran
    std::unique_ptr<RunLoopInbox> inbox; // set before the constructor returns
    std::thread thread;

    void main(std::promise<void>& ready);
    // Hands work over; false when the thread takes no more.
    bool hand(std::function<void()> work, bool last);
};

void RunLoopThreads::Thread::main(std::promise<void>& ready) {
    inbox = std::make_unique<RunLoopInbox>(CFRunLoopGetCurrent());
    ready.set_value();
    while (!done)
        CFRunLoopRun();
    inbox.reset();
}

bool RunLoopThreads::Thread::hand(std::function<void()> work, bool last) {
    std::lock_guard<std::mutex> hold(lock); // the check and the hand-over as one
    if (stopping) return false;
    stopping = last;
    inbox->post(std::move(work));
    return true;
}

RunLoopThreads::RunLoopThreads(std::size_t count) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        auto thread = std::make_unique<Thread>();
        std::promise<void> ready;
        thread->thread = signalFreeThread(&Thread::main, thread.get(), std::ref(ready));
        ready.get_future().wait();
        _threads.push_back(std::move(thread));
    }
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
        each->hand(
            [each] {
                each->done = true;
                CFRunLoopStop(CFRunLoopGetCurrent());
            },
            true);
    }
    for (const auto& thread : _threads)
        if (thread->thread.joinable()) thread->thread.join();
}

} // namespace qensub_engine
