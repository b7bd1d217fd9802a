// Work handed to a run loop from other threads.
#include "RunLoopInbox.h"

#include <utility>

namespace qensub_engine {

RunLoopInbox::RunLoopInbox(CFRunLoopRef runLoop) : _runLoop(runLoop) {
    CFRunLoopSourceContext context = {0,       this,    nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, perform};
    _source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(runLoop, _source, kCFRunLoopDefaultMode);
}

RunLoopInbox::~RunLoopInbox() {
    CFRunLoopSourceInvalidate(_source);
    CFRelease(_source);
}

void RunLoopInbox::post(std::function<void()> work) {
    bool signal = false;
    {
        std::lock_guard<std::mutex> hold(_lock);
        // A signal is pending while the list holds work: the perform that clears it takes this too.
        signal = _work.empty();
        _work.push_back(std::move(work));
    }
    if (signal) {
        CFRunLoopSourceSignal(_source);
        CFRunLoopWakeUp(_runLoop);
    }
}

void RunLoopInbox::perform(void* info) {
    auto* self = static_cast<RunLoopInbox*>(info);
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> hold(self->_lock);
        work.swap(self->_work);
    }
    for (std::function<void()>& each : work)
        each();
}

} // namespace qensub_engine
