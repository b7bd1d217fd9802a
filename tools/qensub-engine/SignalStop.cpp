// Stopping the engine's run loop on SIGTERM and SIGINT.
#include "SignalStop.h"

#include "EngineLog.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace qensub_engine {

// Turns SIGTERM and SIGINT into a readable descriptor whose callback ends the run loop, with the
// destructor invalidating that descriptor, which also closes the signalfd.
SignalStop::~SignalStop() {
    if (_source) CFRelease(_source);
    if (_descriptor) {
        CFFileDescriptorInvalidate(_descriptor);
        CFRelease(_descriptor);
    }
}

bool SignalStop::start(CFRunLoopRef runLoop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocking must come first: an unblocked signal would take its default action and end the
    // process instead of waiting in the signalfd.
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return false;
    _runLoop = runLoop;
    CFFileDescriptorContext context = {0, this, nullptr, nullptr, nullptr};
    _descriptor = CFFileDescriptorCreate(kCFAllocatorDefault, fd, true, signalled, &context);
    if (!_descriptor) {
        close(fd);
        return false;
    }
    _source = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, _descriptor, 0);
    if (!_source) return false;
    CFRunLoopAddSource(runLoop, _source, kCFRunLoopDefaultMode);
    // Read callbacks start out disabled and are switched off again after each one. signalled()
    // does not enable them again, so one signal is served per start().
    CFFileDescriptorEnableCallBacks(_descriptor, kCFFileDescriptorReadCallBack);
    return true;
}

void SignalStop::signalled(CFFileDescriptorRef descriptor, CFOptionFlags, void* info) {
    auto* self = static_cast<SignalStop*>(info);
    signalfd_siginfo signal{};
    if (read(CFFileDescriptorGetNativeDescriptor(descriptor), &signal, sizeof signal) == sizeof signal)
        logLine("stopping on signal %u", signal.ssi_signo);
    CFRunLoopStop(self->_runLoop);
}

} // namespace qensub_engine
