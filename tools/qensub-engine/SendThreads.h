// SendThreads: runs the engine's sends on a few threads of their own, so that the transport's work
// (the request's header fields, curl, the sockets) stays off the engine's run loop.
//
// send() hands a submission to the thread with the fewest sends in flight, which begins its delivery
// on its own run loop: the transmission's stream, curl's driver and the thread's cache of kept-alive
// connections all live there, so the thread's next sends reuse its connections. The "done"
// notification is posted on that thread: what the transmission saw (the answer's status and status
// line, or the stream's error) is read there while the stream exists, the transmission is released
// there, and only the outcome crosses back, through a locked inbox and a version-0 source on the
// engine's run loop, whose perform hands it to the callback given to start(). A send that cannot begin
// comes back the same way, as an attempt without an answer.
//
// offload() runs other work of the engine on a send thread (the rebuild of rows due next): what it
// returns runs on the engine's run loop, through the same inbox.
//
// stop() cancels the sends in flight on their threads and joins the threads; no outcome is handed
// over after it (the sends stay queued).
//
// Threads: start(), send(), stop() and the destructor on the engine's run loop's thread; the callback
// runs there too. Nothing of the engine's run loop is touched from a send thread.
#pragma once

#include "RunLoopInbox.h"
#include "RunLoopThreads.h"
#include "SendOutcome.h"

#include <QenSubmission/Submission.h>

#include <boost/intrusive_ptr.hpp>

#include <CoreFoundation/CoreFoundation.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qensub_engine {

class SendThreads {
public:
    using Ended = std::function<void(SendOutcome&&)>;

    explicit SendThreads(std::size_t threads);
    ~SendThreads();
    SendThreads(const SendThreads&) = delete;
    SendThreads& operator=(const SendThreads&) = delete;

    // Outcomes are handed to ended on runLoop.
    void start(CFRunLoopRef runLoop, Ended ended);
    // Begins the send of the submission (its attempt number for the log); one send per "uuid" at once.
    void send(const std::string& uuid, int attempt, boost::intrusive_ptr<QenSubSDK::Submission> submission);
    // Runs work on the send thread with the fewest sends in flight; the function it returns runs on
    // the engine's run loop. Neither runs after stop().
    void offload(std::function<std::function<void()>()> work);
    void stop();

private:
    struct Running;
    struct Thread;

    static void doneNotification(CFNotificationCenterRef center, void* observer, CFNotificationName name,
                                 const void* object, CFDictionaryRef userInfo);
    // On a send thread.
    void begin(Thread& thread, const std::string& uuid, int attempt,
               boost::intrusive_ptr<QenSubSDK::Submission> submission);
    void handBack(const Thread& thread, SendOutcome outcome);
    std::size_t leastBusy() const;

    // The send thread the calling code runs on, so that a "done" notification finds its sends.
    static thread_local Thread* tThread;

    std::vector<std::unique_ptr<Thread>> _threads; // each used only on its own thread
    std::vector<std::size_t> _inFlight;            // per thread, on the engine's thread
    RunLoopThreads _loops;
    std::unique_ptr<RunLoopInbox> _back; // on the engine's run loop, from start() to stop()
    Ended _ended;
    bool _stopped = false;
};

} // namespace qensub_engine
