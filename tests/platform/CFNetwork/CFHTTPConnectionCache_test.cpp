// Kept-alive connections against nginx, which logs the serial number of the connection each request
// came on: a thread's persistent streams share their connections whatever drives them, parallel
// streams reuse those of the last pass, other streams open their own, and threads keep theirs apart.
#include "Servers.h"
#include "StreamHarness.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

using namespace cfnetwork_test;
using qensub_test::NginxServer;

namespace {

// What drives a stream: a run loop in its default mode or in a mode of its own, or blocking reads.
enum class Drive { DefaultMode, OtherMode, BlockingReads };

// What the client does with the persistent-connection property.
enum class Persistence { Untouched, True, False, Cleared };

// One per stream, reached through the client context's info pointer. An error sets done alone, so
// the wait stops while ended still tells failure from a complete response.
struct Progress {
    bool done = false;
    bool ended = false;
};

void onEvent(CFReadStreamRef stream, CFStreamEventType type, void* info) {
    Progress* progress = static_cast<Progress*>(info);
    if (type == kCFStreamEventHasBytesAvailable) {
        UInt8 buffer[4096];
        // The availability check goes before each read because CFReadStreamRead blocks when
        // nothing has arrived, and a block here would stall the other streams on the same run
        // loop. The bytes are dropped; reading them is what lets the stream reach its end event.
        while (CFReadStreamHasBytesAvailable(stream) && CFReadStreamRead(stream, buffer, sizeof buffer) > 0) {
        }
    } else if (type == kCFStreamEventEndEncountered) {
        progress->done = progress->ended = true;
    } else if (type == kCFStreamEventErrorOccurred) {
        progress->done = true;
    }
}

Held<CFReadStreamRef> streamFor(const std::string& address, Persistence persistence) {
    Held<CFHTTPMessageRef> request = makeRequest("GET", address);
    Held<CFReadStreamRef> stream(CFReadStreamCreateForHTTPRequest(nullptr, request.get()));
    if (!stream) return stream;
    // Untouched leaves the property at its default, while Cleared sets it to null; the tests
    // expect different reuse from the two, so Cleared must not be folded into Untouched.
    if (persistence != Persistence::Untouched) {
        CFTypeRef value = persistence == Persistence::True    ? kCFBooleanTrue
                          : persistence == Persistence::False ? kCFBooleanFalse
                                                              : nullptr;
        EXPECT_TRUE(
            CFReadStreamSetProperty(stream.get(), kCFStreamPropertyHTTPAttemptPersistentConnection, value));
    }
    return stream;
}

// Streams scheduled in mode, all opened before the run loop runs; true when every one ended.
bool getOnRunLoop(const std::vector<std::string>& addresses, CFStringRef mode, Persistence persistence) {
    std::vector<Held<CFReadStreamRef>> streams;
    // Sized once before the loop, since each stream is given the address of its element and a
    // growing vector would move them.
    std::vector<Progress> progress(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        streams.push_back(streamFor(addresses[i], persistence));
        if (!streams.back()) return false;
        CFStreamClientContext context = {0, &progress[i], nullptr, nullptr, nullptr};
        CFReadStreamSetClient(streams.back().get(),
                              kCFStreamEventHasBytesAvailable | kCFStreamEventEndEncountered |
                                  kCFStreamEventErrorOccurred,
                              onEvent, &context);
        // Client and scheduling come before the open, so the events that follow from opening have
        // a receiver and a run loop to arrive on.
        CFReadStreamScheduleWithRunLoop(streams.back().get(), CFRunLoopGetCurrent(), mode);
        if (!CFReadStreamOpen(streams.back().get())) return false;
    }
    const CFAbsoluteTime bound = CFAbsoluteTimeGetCurrent() + 60; // against a hang, not a measurement
    auto allDone = [&] {
        for (const Progress& p : progress)
            if (!p.done) return false;
        return true;
    };
    // Returning after one handled source lets allDone be tested again soon after each event; 0.25
    // s only limits a quiet wait, so the bound is still looked at when nothing arrives.
    while (!allDone() && CFAbsoluteTimeGetCurrent() < bound)
        CFRunLoopRunInMode(mode, 0.25, true);
    bool ended = true;
    for (size_t i = 0; i < streams.size(); ++i) {
        ended = ended && progress[i].ended;
        // The client goes first because its info points into progress, which dies with this call.
        // Unscheduling names the same run loop and mode as the scheduling did. Streams that failed
        // or ran out of time pass through here too.
        CFReadStreamSetClient(streams[i].get(), 0, nullptr, nullptr);
        CFReadStreamUnscheduleFromRunLoop(streams[i].get(), CFRunLoopGetCurrent(), mode);
        CFReadStreamClose(streams[i].get());
    }
    return ended;
}

bool getByReading(const std::string& address, Persistence persistence) {
    Held<CFReadStreamRef> stream = streamFor(address, persistence);
    if (!stream || !CFReadStreamOpen(stream.get())) return false;
    UInt8 buffer[4096];
    CFIndex n;
    while ((n = CFReadStreamRead(stream.get(), buffer, sizeof buffer)) > 0) {
    }
    // A read gives 0 at the end and a negative count on an error, so the loop stops for both and
    // only the first, confirmed by the stream's status, counts as ended.
    const bool ended = n == 0 && CFReadStreamGetStatus(stream.get()) == kCFStreamStatusAtEnd;
    CFReadStreamClose(stream.get());
    return ended;
}

bool get(const std::string& address, Drive drive, Persistence persistence = Persistence::True) {
    switch (drive) {
    case Drive::DefaultMode:
        return getOnRunLoop({address}, kCFRunLoopDefaultMode, persistence);
    case Drive::OtherMode:
        return getOnRunLoop({address}, CFSTR("qensub.test.mode"), persistence);
    case Drive::BlockingReads:
        return getByReading(address, persistence);
    }
    return false;
}

// "/ok?tag" for a request tag.
std::string okPath(const std::string& tag) {
    return "/ok?" + tag;
}

// nginx's connection number of each request tag, read from the access log once every tag is there.
std::vector<std::string> connectionsOf(const NginxServer& nginx, const std::vector<std::string>& tags) {
    std::vector<std::string> connections;
    for (const std::string& tag : tags) {
        // The text after the tag closes it off: with tag "p1" the line must go on with " HTTP/1.1
        // 200 ", so a request for "p10" does not match, nor does one answered with another status.
        const std::string start = "GET " + okPath(tag) + " HTTP/1.1 200 ";
        std::istringstream log(nginx.accessLog(start));
        std::string line, connection;
        while (std::getline(log, line)) {
            // The connection number is the last field of the line, taken from behind the last
            // space: a line ending in "200 17" gives "17". Should a tag be logged twice, the later
            // line wins.
            if (line.compare(0, start.size(), start) == 0) connection = line.substr(line.rfind(' ') + 1);
        }
        // The placeholder keeps the result in step with tags, index by index, and holds the tag so
        // that it equals no other entry and names the missing request in the failure message.
        connections.push_back(connection.empty() ? "(not logged: " + tag + ")" : connection);
    }
    return connections;
}

std::vector<std::string> tagsFrom(const std::string& prefix, int count) {
    std::vector<std::string> tags;
    for (int i = 0; i < count; ++i)
        tags.push_back(prefix + std::to_string(i));
    return tags;
}

} // namespace

TEST(CFHTTPConnectionCache, AThreadsPersistentStreamsShareOneConnectionWhateverDrivesThem) {
    NginxServer nginx;
    // The order makes each kind of drive take over from another: of the six possible handovers
    // between different kinds, five occur, all but OtherMode to DefaultMode. Each get closes its
    // stream before the next starts, so one connection is enough.
    const Drive drives[] = {Drive::DefaultMode, Drive::OtherMode,     Drive::BlockingReads,
                            Drive::DefaultMode, Drive::BlockingReads, Drive::OtherMode};
    std::vector<std::string> tags;
    for (Drive drive : drives) {
        tags.push_back("seq" + std::to_string(tags.size()));
        ASSERT_TRUE(get(nginx.url(okPath(tags.back())), drive)) << tags.back();
    }
    const std::vector<std::string> connections = connectionsOf(nginx, tags);
    for (size_t i = 1; i < connections.size(); ++i)
        EXPECT_EQ(connections[i], connections[0]) << tags[i];
}

TEST(CFHTTPConnectionCache, OnlyStreamsThatKeepTheirConnectionAliveReuseOne) {
    struct Case {
        Persistence persistence;
        bool reused;
    };
    const Case cases[] = {
        {Persistence::Untouched, true},
        {Persistence::True, true},
        {Persistence::False, false},
        {Persistence::Cleared, false},
    };
    for (const Case& c : cases) {
        // A server for each case gives each its own log, so the tags p0, p1 and p2 can be used
        // again without matching lines of an earlier case.
        NginxServer nginx;
        const std::vector<std::string> tags = tagsFrom("p", 3);
        for (const std::string& tag : tags)
            ASSERT_TRUE(get(nginx.url(okPath(tag)), Drive::DefaultMode, c.persistence));
        const std::vector<std::string> connections = connectionsOf(nginx, tags);
        const std::set<std::string> distinct(connections.begin(), connections.end());
        // Three requests give one distinct number when the connection is reused and three when
        // each stream opens its own. The message prints the enum's position, 0 for Untouched to 3
        // for Cleared.
        EXPECT_EQ(distinct.size(), c.reused ? 1u : tags.size()) << static_cast<int>(c.persistence);
    }
}

TEST(CFHTTPConnectionCache, ParallelStreamsReuseTheConnectionsOfTheLastPass) {
    NginxServer nginx;
    constexpr int kParallel = 8;
    std::vector<std::set<std::string>> passes;
    for (const char* pass : {"a", "b", "c"}) {
        const std::vector<std::string> tags = tagsFrom(pass, kParallel);
        std::vector<std::string> addresses;
        for (const std::string& tag : tags)
            addresses.push_back(nginx.url(okPath(tag)));
        // All eight streams are open before the run loop runs, and all are closed on return, so
        // the next pass starts with none of them active.
        ASSERT_TRUE(getOnRunLoop(addresses, kCFRunLoopDefaultMode, Persistence::True)) << pass;
        const std::vector<std::string> connections = connectionsOf(nginx, tags);
        passes.emplace_back(connections.begin(), connections.end());
    }
    for (size_t i = 1; i < passes.size(); ++i) {
        // Later passes are compared with the first one, as subsets: using fewer connections than
        // pass "a" is accepted, a number that pass "a" did not have is not.
        for (const std::string& connection : passes[i])
            EXPECT_EQ(passes[0].count(connection), 1u) << "pass " << i << " opened connection " << connection;
    }
}

TEST(CFHTTPConnectionCache, EachThreadKeepsItsOwnConnections) {
    NginxServer nginx;
    constexpr int kThreads = 3;
    constexpr int kRequests = 6;
    std::vector<std::vector<std::string>> tags(kThreads);
    // char rather than bool, because vector<bool> packs its elements into shared words and the
    // threads write theirs at the same time.
    std::vector<char> ended(kThreads, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        tags[t] = tagsFrom("t" + std::to_string(t) + "r", kRequests);
        // t is captured by value since the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below before tags and ended are
        // read.
        threads.emplace_back([&, t] {
            bool all = true;
            for (int r = 0; r < kRequests; ++r) {
                const Drive drive = r % 2 == 0 ? Drive::DefaultMode : Drive::BlockingReads;
                // get stands left of && so that it still runs after a failed request; every tag of
                // the thread is then requested, whatever the earlier results were.
                all = get(nginx.url(okPath(tags[t][r])), drive) && all;
            }
            ended[t] = all;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> seen;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(ended[t]) << "thread " << t;
        const std::vector<std::string> connections = connectionsOf(nginx, tags[t]);
        const std::set<std::string> distinct(connections.begin(), connections.end());
        EXPECT_EQ(distinct.size(), 1u) << "thread " << t;
        for (const std::string& connection : distinct)
            EXPECT_TRUE(seen.insert(connection).second) << "connection " << connection << " of two threads";
    }
}
