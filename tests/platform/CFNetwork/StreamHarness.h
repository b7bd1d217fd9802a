// Drives HTTP read streams on the current thread's run loop for the CFNetwork tests.
#pragma once

#include <CFNetwork/CFNetwork.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cfnetwork_test {

struct Releaser {
    void operator()(CFTypeRef cf) const { CFRelease(cf); }
};
template <class Ref> using Held = std::unique_ptr<std::remove_pointer_t<Ref>, Releaser>;

Held<CFStringRef> str(const std::string& text);
std::string text(CFStringRef string);
Held<CFURLRef> url(const std::string& text);

// A request with header fields and an optional body.
Held<CFHTTPMessageRef> makeRequest(const std::string& method, const std::string& url,
                                   const std::vector<std::pair<std::string, std::string>>& fields = {},
                                   const std::string* body = nullptr,
                                   CFStringRef version = kCFHTTPVersion1_1);

// One stream with a client that reads every body byte as it comes.
class Transfer {
public:
    explicit Transfer(CFHTTPMessageRef request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CFReadStreamRef stream() const { return _stream.get(); }
    bool setProperty(CFStringRef name, CFTypeRef value) {
        return CFReadStreamSetProperty(stream(), name, value);
    }
    // Schedules on the current run loop (default mode) and opens; false when open refused.
    bool start();
    bool finished() const { return ended || failed; }

    bool keepBody = true; // false: bytes are counted and thrown away
    bool opened = false, ended = false, failed = false;
    int endEvents = 0, errorEvents = 0;
    CFStreamError error = {0, 0};
    std::string body;
    std::uint64_t bodyBytes = 0;
    CFIndex status = 0; // of the response header at the end
    std::uint64_t peakResidentKiB = 0;

private:
    static void callBack(CFReadStreamRef stream, CFStreamEventType type, void* info);
    Held<CFReadStreamRef> _stream;
};

// Runs the current run loop until every transfer finished; false when that takes more than
// limitSeconds (a safety net against hangs, not a measurement).
bool runUntilFinished(const std::vector<Transfer*>& transfers, double limitSeconds = 60);

// A GET (or the given request) run to its end on the current run loop.
std::unique_ptr<Transfer> fetch(CFHTTPMessageRef request, double limitSeconds = 60);

std::uint64_t residentKiB();

} // namespace cfnetwork_test
