/*
 * Drives HTTP read streams from a run loop and gathers what they deliver into plain fields that
 * tests can check. makeRequest builds the message, a Transfer opens a stream for it, and callBack
 * fills in the Transfer while runUntilFinished turns the current thread's run loop. Starting,
 * waiting and destroying must therefore happen on one thread. fetch does the whole sequence for a
 * request that needs no stream properties; otherwise setProperty comes between construction and
 * start.
 */
#include "StreamHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace cfnetwork_test {

Held<CFStringRef> str(const std::string& text) {
    return Held<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                     static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                     false));
}

std::string text(CFStringRef string) {
    if (string == nullptr) return "(null)";
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(size), '\0');
    CFStringGetCString(string, &out[0], size, kCFStringEncodingUTF8);
    // The buffer was sized for the worst case, so it is cut at the first zero byte; a string with
    // a zero character inside comes back shortened.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

Held<CFURLRef> url(const std::string& text) {
    return Held<CFURLRef>(CFURLCreateWithString(nullptr, str(text).get(), nullptr));
}

Held<CFHTTPMessageRef> makeRequest(const std::string& method, const std::string& address,
                                   const std::vector<std::pair<std::string, std::string>>& fields,
                                   const std::string* body, CFStringRef version) {
    Held<CFURLRef> u = url(address);
    Held<CFHTTPMessageRef> request(CFHTTPMessageCreateRequest(nullptr, str(method).get(), u.get(), version));
    for (const auto& [name, value] : fields)
        CFHTTPMessageSetHeaderFieldValue(request.get(), str(name).get(), str(value).get());
    if (body != nullptr) {
        Held<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(body->data()),
                                          static_cast<CFIndex>(body->size())));
        CFHTTPMessageSetBody(request.get(), data.get());
    }
    return request;
}

Transfer::Transfer(CFHTTPMessageRef request) : _stream(CFReadStreamCreateForHTTPRequest(nullptr, request)) {}

Transfer::~Transfer() {
    if (!_stream) return;
    // The client is cleared first: its info pointer is this object, and no event may reach
    // callBack once the object is gone.
    CFReadStreamSetClient(stream(), 0, nullptr, nullptr);
    CFReadStreamUnscheduleFromRunLoop(stream(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFReadStreamClose(stream());
}

bool Transfer::start() {
    // The null retain and release callbacks mean the stream does not keep this object alive, so it
    // must stay at the same address until its destructor runs.
    CFStreamClientContext context = {0, this, nullptr, nullptr, nullptr};
    CFOptionFlags events = kCFStreamEventOpenCompleted | kCFStreamEventHasBytesAvailable |
                           kCFStreamEventEndEncountered | kCFStreamEventErrorOccurred;
    CFReadStreamSetClient(stream(), events, callBack, &context);
    CFReadStreamScheduleWithRunLoop(stream(), CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    return CFReadStreamOpen(stream());
}

void Transfer::callBack(CFReadStreamRef stream, CFStreamEventType type, void* info) {
    Transfer* t = static_cast<Transfer*>(info);
    switch (type) {
    case kCFStreamEventOpenCompleted:
        t->opened = true;
        break;
    case kCFStreamEventHasBytesAvailable:
        while (CFReadStreamHasBytesAvailable(stream)) {
            UInt8 buffer[65536];
            CFIndex n = CFReadStreamRead(stream, buffer, sizeof buffer);
            // This leaves the read loop, not the switch. The end or the error is recorded when its
            // own event arrives.
            if (n <= 0) break;
            t->bodyBytes += static_cast<std::uint64_t>(n);
            if (t->keepBody) t->body.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
        if (!t->keepBody) t->peakResidentKiB = std::max(t->peakResidentKiB, residentKiB());
        break;
    case kCFStreamEventEndEncountered: {
        t->ended = true;
        ++t->endEvents;
        Held<CFHTTPMessageRef> response(static_cast<CFHTTPMessageRef>(
            const_cast<void*>(CFReadStreamCopyProperty(stream, kCFStreamPropertyHTTPResponseHeader))));
        t->status = response ? CFHTTPMessageGetResponseStatusCode(response.get()) : 0;
        break;
    }
    case kCFStreamEventErrorOccurred:
        t->failed = true;
        ++t->errorEvents;
        t->error = CFReadStreamGetError(stream);
        break;
    default:
        break;
    }
}

bool runUntilFinished(const std::vector<Transfer*>& transfers, double limitSeconds) {
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + limitSeconds;
    for (;;) {
        bool all = true;
        for (const Transfer* t : transfers)
            all = all && t->finished();
        if (all) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false); // late events would show as extra ones
            return true;
        }
        // The deadline is checked after the transfers, so one that finished in the last slice
        // still counts. Slices of at most 0.25 seconds keep the deadline in view when no events
        // come.
        if (CFAbsoluteTimeGetCurrent() > deadline) return false;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.25, true);
    }
}

std::unique_ptr<Transfer> fetch(CFHTTPMessageRef request, double limitSeconds) {
    auto t = std::make_unique<Transfer>(request);
    EXPECT_TRUE(t->stream() != nullptr);
    if (t->stream() == nullptr) return t;
    EXPECT_TRUE(t->start());
    EXPECT_TRUE(runUntilFinished({t.get()}, limitSeconds)) << "the transfer did not finish";
    return t;
}

std::uint64_t residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Characters 0 to 5 are the label; stoull skips the blanks after it and stops before the
        // unit. Without such a line the result is 0.
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

} // namespace cfnetwork_test
