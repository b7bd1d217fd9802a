/*
 * Drives read and write streams through their life cycle: not open, opening, open, at end, error
 * and closed. Memory streams come first, then files in a temporary folder, then a custom stream
 * kind built from a callback table. The helpers move bytes between std::string and the streams,
 * while the log structs count what the callbacks receive. Opening has to precede reading and
 * writing, and the tests read status and errors after the calls that change them. The logs are
 * declared before the streams or allocators that point to them, so they outlive them.
 */
#include <CoreFoundation/CFStreamAbstract.h>
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using qensub_test::Held;

// The pointer lasts as long as the string. With a literal argument that is the end of the full
// expression, enough for a write but not for a stream that keeps the pointer.
const UInt8* bytesOf(const std::string& s) {
    return reinterpret_cast<const UInt8*>(s.data());
}

// Reads pieces of up to chunk bytes until a read gives 0 or -1. End and failure therefore look
// alike here, and callers check the stream status afterwards. The chunk must be positive.
std::string readAll(CFReadStreamRef stream, CFIndex chunk) {
    std::string result;
    std::vector<UInt8> buffer(static_cast<size_t>(chunk));
    for (;;) {
        CFIndex n = CFReadStreamRead(stream, buffer.data(), chunk);
        if (n <= 0) break;
        result.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    }
    return result;
}

std::string dataWritten(CFWriteStreamRef stream) {
    Held<CFDataRef> data(
        static_cast<CFDataRef>(CFWriteStreamCopyProperty(stream, kCFStreamPropertyDataWritten)));
    // The marker separates a property that is not there from data that is there but empty.
    if (!data) return "<null>";
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                       static_cast<size_t>(CFDataGetLength(data.get())));
}

TEST(CFReadStream, ReadsTheCallersBytesInPlace) {
    const std::string bytes = "bplist00 and more bytes";
    // The null allocator as deallocator leaves the bytes with the caller, so the string has to
    // outlive the stream.
    Held<CFReadStreamRef> stream(CFReadStreamCreateWithBytesNoCopy(
        nullptr, bytesOf(bytes), static_cast<CFIndex>(bytes.size()), kCFAllocatorNull));
    ASSERT_TRUE(stream);
    EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusNotOpen);
    UInt8 byte;
    EXPECT_EQ(CFReadStreamRead(stream.get(), &byte, 1), -1); // not open yet
    ASSERT_TRUE(CFReadStreamOpen(stream.get()));
    // A second open is refused but does not disturb the stream, which stays open.
    EXPECT_FALSE(CFReadStreamOpen(stream.get()));
    EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusOpen);

    CFIndex count = 0;
    // Getting the buffer also consumes it: the 8 bytes "bplist00" are gone, and the reads below
    // start at the space after them.
    const UInt8* head = CFReadStreamGetBuffer(stream.get(), 8, &count);
    EXPECT_EQ(head, bytesOf(bytes)); // the caller's own bytes, not a copy
    EXPECT_EQ(count, 8);
    EXPECT_TRUE(CFReadStreamHasBytesAvailable(stream.get()));
    // The remaining 15 bytes arrive as three reads of 5, then a read of 0 ends the loop.
    EXPECT_EQ(readAll(stream.get(), 5), " and more bytes");
    EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusAtEnd);
    EXPECT_FALSE(CFReadStreamHasBytesAvailable(stream.get()));
    // At the end a read gives 0, while before opening and after closing it gives -1.
    EXPECT_EQ(CFReadStreamRead(stream.get(), &byte, 1), 0);
    EXPECT_EQ(CFReadStreamGetBuffer(stream.get(), 0, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(CFReadStreamCopyError(stream.get()), nullptr);
    CFReadStreamClose(stream.get());
    EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusClosed);
    EXPECT_EQ(CFReadStreamRead(stream.get(), &byte, 1), -1);
    // Closing is final: a closed stream cannot be opened again.
    EXPECT_FALSE(CFReadStreamOpen(stream.get()));
}

TEST(CFReadStream, EmptyBytesEndAtOnceAndBadArgumentsAreRefused) {
    // A null pointer is accepted with length 0, but refused below with length 3.
    Held<CFReadStreamRef> empty(CFReadStreamCreateWithBytesNoCopy(nullptr, nullptr, 0, kCFAllocatorNull));
    ASSERT_TRUE(empty);
    ASSERT_TRUE(CFReadStreamOpen(empty.get()));
    UInt8 byte;
    EXPECT_EQ(CFReadStreamRead(empty.get(), &byte, 1), 0);
    EXPECT_EQ(CFReadStreamGetStatus(empty.get()), kCFStreamStatusAtEnd);

    const UInt8 some[] = {1, 2, 3};
    EXPECT_EQ(CFReadStreamCreateWithBytesNoCopy(nullptr, nullptr, 3, kCFAllocatorNull), nullptr);
    EXPECT_EQ(CFReadStreamCreateWithBytesNoCopy(nullptr, some, -1, kCFAllocatorNull), nullptr);
    Held<CFReadStreamRef> stream(CFReadStreamCreateWithBytesNoCopy(nullptr, some, 3, kCFAllocatorNull));
    ASSERT_TRUE(CFReadStreamOpen(stream.get()));
    // Bad arguments give -1 without putting the stream into the error state, as the status check
    // below shows.
    EXPECT_EQ(CFReadStreamRead(stream.get(), &byte, -5), -1);
    EXPECT_EQ(CFReadStreamRead(stream.get(), nullptr, 2), -1);
    // Here 0 means that nothing was asked for. It signals the end only when the requested length
    // was positive.
    EXPECT_EQ(CFReadStreamRead(stream.get(), &byte, 0), 0);
    EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusOpen);
    EXPECT_EQ(CFReadStreamRead(nullptr, &byte, 1), -1);
}

// Records what the deallocator was given. The allocator reaches it through its info pointer, so it
// must outlive the allocator.
struct FreeLog {
    int calls = 0;
    void* last = nullptr;
};

// Fails each request. It serves an allocator used just for freeing, and later forces a write to
// run out of memory.
void* neverAllocate(CFIndex, CFOptionFlags, void*) {
    return nullptr;
}
// Counts the call before releasing the block with free, which matches the malloc in the test.
void logFree(void* ptr, void* info) {
    FreeLog* log = static_cast<FreeLog*>(info);
    ++log->calls;
    log->last = ptr;
    std::free(ptr);
}

TEST(CFReadStream, FreesTheBytesWithTheDeallocator) {
    FreeLog log;
    // Positional fields: version 0, the log as info, then the callbacks. Only allocate and
    // deallocate are set.
    CFAllocatorContext context = {0,       &log,    nullptr, nullptr, nullptr, neverAllocate,
                                  nullptr, logFree, nullptr};
    Held<CFAllocatorRef> deallocator(CFAllocatorCreate(nullptr, &context));
    ASSERT_TRUE(deallocator);
    void* bytes = std::malloc(16);
    ASSERT_NE(bytes, nullptr);
    {
        // The inner scope ends the stream's life, so the log can be checked before and after its
        // release.
        Held<CFReadStreamRef> stream(CFReadStreamCreateWithBytesNoCopy(
            nullptr, static_cast<const UInt8*>(bytes), 16, deallocator.get()));
        ASSERT_TRUE(stream);
        EXPECT_EQ(log.calls, 0);
    }
    // Exactly one call with the original pointer: the stream neither copied the bytes nor freed
    // them twice.
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.last, bytes);
}

TEST(CFWriteStream, AllocatedBuffersGrowOverManyWrites) {
    Held<CFWriteStreamRef> stream(CFWriteStreamCreateWithAllocatedBuffers(nullptr, nullptr));
    ASSERT_TRUE(stream);
    EXPECT_EQ(CFWriteStreamWrite(stream.get(), bytesOf("x"), 1), -1); // not open yet
    ASSERT_TRUE(CFWriteStreamOpen(stream.get()));
    // An open stream with nothing written already has data, just empty, and not a null property.
    EXPECT_EQ(dataWritten(stream.get()), "");
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        // Lengths vary so that writes cross buffer boundaries at uneven places. For i = 100 the
        // piece is three letters, since 100 % 97 is 3, plus the number: "www100". No piece is
        // empty, as the number is always appended.
        std::string piece(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
        piece += std::to_string(i);
        ASSERT_EQ(CFWriteStreamWrite(stream.get(), bytesOf(piece), static_cast<CFIndex>(piece.size())),
                  static_cast<CFIndex>(piece.size()));
        expected += piece;
    }
    EXPECT_TRUE(CFWriteStreamCanAcceptBytes(stream.get()));
    EXPECT_EQ(CFWriteStreamGetStatus(stream.get()), kCFStreamStatusOpen);
    EXPECT_EQ(dataWritten(stream.get()), expected);
    CFWriteStreamClose(stream.get());
    // Closing must keep the collected bytes, since callers may fetch the result after it.
    EXPECT_EQ(dataWritten(stream.get()), expected);
    EXPECT_EQ(CFWriteStreamWrite(stream.get(), bytesOf("x"), 1), -1);
}

TEST(CFWriteStream, AllocatorFailureIsAnError) {
    CFAllocatorContext context = {0,       nullptr, nullptr, nullptr, nullptr, neverAllocate,
                                  nullptr, nullptr, nullptr};
    Held<CFAllocatorRef> failing(CFAllocatorCreate(nullptr, &context));
    Held<CFWriteStreamRef> stream(CFWriteStreamCreateWithAllocatedBuffers(nullptr, failing.get()));
    ASSERT_TRUE(CFWriteStreamOpen(stream.get()));
    // The first bytes need a buffer, the allocator returns null, and the write fails with ENOMEM
    // instead of reporting a short count.
    EXPECT_EQ(CFWriteStreamWrite(stream.get(), bytesOf("abc"), 3), -1);
    EXPECT_EQ(CFWriteStreamGetStatus(stream.get()), kCFStreamStatusError);
    CFStreamError error = CFWriteStreamGetError(stream.get());
    EXPECT_EQ(error.domain, kCFStreamErrorDomainPOSIX);
    EXPECT_EQ(error.error, ENOMEM);
}

TEST(CFWriteStream, FixedBufferFillsUpThenIsAtEnd) {
    UInt8 buffer[10];
    // The dots make any byte the stream failed to write visible in the final comparison.
    std::memset(buffer, '.', sizeof buffer);
    Held<CFWriteStreamRef> stream(CFWriteStreamCreateWithBuffer(nullptr, buffer, sizeof buffer));
    ASSERT_TRUE(stream);
    ASSERT_TRUE(CFWriteStreamOpen(stream.get()));
    EXPECT_EQ(CFWriteStreamWrite(stream.get(), bytesOf("abcd"), 4), 4);
    EXPECT_TRUE(CFWriteStreamCanAcceptBytes(stream.get()));
    // Four of ten bytes are used, so this write takes "efghij" and returns 6. Callers must handle
    // a partial count.
    EXPECT_EQ(CFWriteStreamWrite(stream.get(), bytesOf("efghijklmn"), 10), 6);
    // A full buffer is an end, not an error, so later writes return 0 and not -1.
    EXPECT_EQ(CFWriteStreamGetStatus(stream.get()), kCFStreamStatusAtEnd);
    EXPECT_FALSE(CFWriteStreamCanAcceptBytes(stream.get()));
    EXPECT_EQ(CFWriteStreamWrite(stream.get(), bytesOf("z"), 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), "abcdefghij");
    // The bytes went into the caller's buffer, so this kind of stream offers no data property.
    EXPECT_EQ(CFWriteStreamCopyProperty(stream.get(), kCFStreamPropertyDataWritten), nullptr);

    EXPECT_EQ(CFWriteStreamCreateWithBuffer(nullptr, nullptr, 4), nullptr);
    EXPECT_EQ(CFWriteStreamCreateWithBuffer(nullptr, buffer, -1), nullptr);
    // A capacity of 0 is valid: the stream opens, and its first write finds the end.
    Held<CFWriteStreamRef> none(CFWriteStreamCreateWithBuffer(nullptr, buffer, 0));
    ASSERT_TRUE(CFWriteStreamOpen(none.get()));
    EXPECT_EQ(CFWriteStreamWrite(none.get(), bytesOf("a"), 1), 0);
    EXPECT_EQ(CFWriteStreamGetStatus(none.get()), kCFStreamStatusAtEnd);
}

TEST(CFFileStreams, RoundTripWithOffsetsAndAppending) {
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("stream.bin");
    {
        Held<CFWriteStreamRef> writer(_CFWriteStreamCreateWithFilePath(nullptr, path.c_str()));
        ASSERT_TRUE(CFWriteStreamOpen(writer.get()));
        EXPECT_EQ(CFWriteStreamWrite(writer.get(), bytesOf("hello, "), 7), 7);
        EXPECT_EQ(CFWriteStreamWrite(writer.get(), bytesOf("world"), 5), 5);
        // The offset counts the bytes written so far: 7 + 5 = 12. The Copy call returns a
        // reference that Held releases.
        Held<CFNumberRef> offset(static_cast<CFNumberRef>(
            CFWriteStreamCopyProperty(writer.get(), kCFStreamPropertyFileCurrentOffset)));
        SInt64 value = 0;
        ASSERT_TRUE(CFNumberGetValue(offset.get(), kCFNumberSInt64Type, &value));
        EXPECT_EQ(value, 12);
        // Appending is chosen when the file is opened, so setting it on an open stream is refused.
        EXPECT_FALSE(CFWriteStreamSetProperty(writer.get(), kCFStreamPropertyAppendToFile, kCFBooleanTrue));
        CFWriteStreamClose(writer.get());
    }
    {
        Held<CFWriteStreamRef> appender(_CFWriteStreamCreateWithFilePath(nullptr, path.c_str()));
        // Set before opening, this keeps the 12 bytes already in the file and puts the new byte
        // after them.
        ASSERT_TRUE(CFWriteStreamSetProperty(appender.get(), kCFStreamPropertyAppendToFile, kCFBooleanTrue));
        ASSERT_TRUE(CFWriteStreamOpen(appender.get()));
        EXPECT_EQ(CFWriteStreamWrite(appender.get(), bytesOf("!"), 1), 1);
    } // released while open: closed on release
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "hello, world!");

    Held<CFReadStreamRef> reader(_CFReadStreamCreateWithFilePath(nullptr, path.c_str()));
    // Offset 7 skips "hello, ". It is set before opening, and reading then gives "worl" and "d!".
    SInt64 start = 7;
    Held<CFNumberRef> startNumber(CFNumberCreate(nullptr, kCFNumberSInt64Type, &start));
    ASSERT_TRUE(CFReadStreamSetProperty(reader.get(), kCFStreamPropertyFileCurrentOffset, startNumber.get()));
    ASSERT_TRUE(CFReadStreamOpen(reader.get()));
    EXPECT_TRUE(CFReadStreamHasBytesAvailable(reader.get()));
    EXPECT_EQ(readAll(reader.get(), 4), "world!");
    EXPECT_EQ(CFReadStreamGetStatus(reader.get()), kCFStreamStatusAtEnd);
}

TEST(CFFileStreams, OpenFailuresReportPOSIXErrors) {
    qensub_test::TemporaryFolder folder;
    // One path to open, the direction, and the errno value expected from the attempt.
    struct Case {
        std::string path;
        bool write;
        int expected;
    };
    const Case cases[] = {
        {folder.file("missing"), false, ENOENT},
        {folder.file("no/such/folder/file"), true, ENOENT},
        {folder.path(), true, EISDIR},
        {"", false, ENOENT},
    };
    for (const Case& c : cases) {
        // Both branches copy the error out while their stream is alive, so the common checks below
        // can run after it is gone.
        CFStreamError error;
        Held<CFErrorRef> cfError;
        if (c.write) {
            Held<CFWriteStreamRef> stream(_CFWriteStreamCreateWithFilePath(nullptr, c.path.c_str()));
            // Creating a stream does not touch the path: bad paths still give a stream, and
            // opening it reports the failure.
            ASSERT_TRUE(stream);
            EXPECT_FALSE(CFWriteStreamOpen(stream.get())) << c.path;
            EXPECT_EQ(CFWriteStreamGetStatus(stream.get()), kCFStreamStatusError);
            error = CFWriteStreamGetError(stream.get());
            cfError.reset(CFWriteStreamCopyError(stream.get()));
        } else {
            Held<CFReadStreamRef> stream(_CFReadStreamCreateWithFilePath(nullptr, c.path.c_str()));
            ASSERT_TRUE(stream);
            EXPECT_FALSE(CFReadStreamOpen(stream.get())) << c.path;
            EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusError);
            error = CFReadStreamGetError(stream.get());
            cfError.reset(CFReadStreamCopyError(stream.get()));
        }
        EXPECT_EQ(error.domain, kCFStreamErrorDomainPOSIX) << c.path;
        EXPECT_EQ(error.error, c.expected) << c.path;
        ASSERT_TRUE(cfError) << c.path;
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(cfError.get()), kCFErrorDomainPOSIX));
        EXPECT_EQ(CFErrorGetCode(cfError.get()), c.expected);
    }
    // A null path is different from a bad one and is refused at creation.
    EXPECT_EQ(_CFReadStreamCreateWithFilePath(nullptr, nullptr), nullptr);
    EXPECT_EQ(CFReadStreamCreateWithFile(nullptr, nullptr), nullptr);
}

// A stream kind of its own that opens in the background, as a network stream does.
struct PendingStream {
    // Set by the finalize callback, which writes through the info pointer, so this object must
    // outlive its stream.
    bool finalized = false;
};

// Returning true with openComplete false means the open has started but not finished. The stream
// stays in the opening state until an event is signalled.
Boolean pendingOpen(CFReadStreamRef, CFStreamError*, Boolean* openComplete, void*) {
    *openComplete = false;
    return true;
}

// Uses a domain of its own, so the test can tell that the error came through this callback. The
// caller owns the returned object.
CFErrorRef pendingCopyError(CFReadStreamRef, CFStreamError error, void*) {
    return CFErrorCreate(nullptr, CFSTR("com.example.pending"), error.error, nullptr);
}

void pendingFinalize(CFReadStreamRef, void* info) {
    static_cast<PendingStream*>(info)->finalized = true;
}

// Starts from zeros, so the version is 0 and the callbacks not set here are null. The lack of a
// read callback is what makes reads fail below.
constexpr _CFReadStreamCallBacks makePendingCallBacks() {
    _CFReadStreamCallBacks callbacks = {};
    callbacks.open = pendingOpen;
    callbacks.copyError = pendingCopyError;
    callbacks.finalize = pendingFinalize;
    return callbacks;
}
constexpr _CFReadStreamCallBacks kPendingCallBacks = makePendingCallBacks();

// Collects the events a client receives and counts how often the stream retains and releases the
// client info.
struct ClientLog {
    std::vector<CFStreamEventType> events;
    int retains = 0, releases = 0;
};
void recordEvent(CFReadStreamRef, CFStreamEventType type, void* info) {
    static_cast<ClientLog*>(info)->events.push_back(type);
}
// The returned pointer is the one the stream keeps as client info, so it must be passed on.
void* retainLog(void* info) {
    ++static_cast<ClientLog*>(info)->retains;
    return info;
}
void releaseLog(void* info) {
    ++static_cast<ClientLog*>(info)->releases;
}

TEST(CFStreamAbstract, StreamsOfOtherKindsSignalEventsToTheirClient) {
    PendingStream pending;
    ClientLog log;
    {
        Held<CFReadStreamRef> stream(_CFReadStreamCreate(nullptr, &kPendingCallBacks, &pending));
        ASSERT_TRUE(stream);
        EXPECT_EQ(_CFReadStreamGetInfo(stream.get()), &pending);
        CFStreamClientContext context = {0, &log, retainLog, releaseLog, nullptr};
        // The mask asks for two kinds of event, so a bytes-available signal must not reach the
        // client.
        ASSERT_TRUE(CFReadStreamSetClient(
            stream.get(), kCFStreamEventOpenCompleted | kCFStreamEventErrorOccurred, recordEvent, &context));
        ASSERT_TRUE(CFReadStreamOpen(stream.get()));
        EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusOpening);
        _CFReadStreamSignalEvent(stream.get(), kCFStreamEventOpenCompleted, nullptr);
        EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusOpen);
        _CFReadStreamSignalEvent(stream.get(), kCFStreamEventHasBytesAvailable, nullptr); // not asked for
        UInt8 byte;
        // The failed read also sets the stream's error to ENOTSUP, which the next lines rely on.
        EXPECT_EQ(CFReadStreamRead(stream.get(), &byte, 1), -1); // this kind cannot read
        CFStreamError notSupported = CFReadStreamGetError(stream.get());
        EXPECT_EQ(notSupported.error, ENOTSUP);
        _CFReadStreamSignalEvent(stream.get(), kCFStreamEventErrorOccurred,
                                 nullptr); // after failure: dropped
        // The stored error goes through pendingCopyError, which explains the custom domain instead
        // of the POSIX one.
        Held<CFErrorRef> error(CFReadStreamCopyError(stream.get()));
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(error.get()), CFSTR("com.example.pending")));
        EXPECT_EQ(log.retains, 1);
    }
    // One event in total: the bytes signal was masked, the failed read made no event, and the
    // later error signal was dropped.
    EXPECT_EQ(log.events, (std::vector<CFStreamEventType>{kCFStreamEventOpenCompleted}));
    // Releasing the stream balances its one retain of the client info and runs finalize.
    EXPECT_EQ(log.releases, 1);
    EXPECT_TRUE(pending.finalized);
}

TEST(CFStreamAbstract, SignalledErrorsAndEndMoveTheStatus) {
    PendingStream pending;
    Held<CFReadStreamRef> stream(_CFReadStreamCreate(nullptr, &kPendingCallBacks, &pending));
    ASSERT_TRUE(CFReadStreamOpen(stream.get()));
    CFStreamError refused = {kCFStreamErrorDomainPOSIX, ECONNREFUSED};
    // An error signalled during opening moves the stream straight to the error state and keeps the
    // given code.
    _CFReadStreamSignalEvent(stream.get(), kCFStreamEventErrorOccurred, &refused);
    EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusError);
    EXPECT_EQ(CFReadStreamGetError(stream.get()).error, ECONNREFUSED);
    // The error state is final for signals: a later end must not hide the failure.
    _CFReadStreamSignalEvent(stream.get(), kCFStreamEventEndEncountered, nullptr);
    EXPECT_EQ(CFReadStreamGetStatus(stream.get()), kCFStreamStatusError);

    PendingStream other;
    Held<CFReadStreamRef> ending(_CFReadStreamCreate(nullptr, &kPendingCallBacks, &other));
    ASSERT_TRUE(CFReadStreamOpen(ending.get()));
    // An end signalled before the open completes is accepted. The read then returns 0 although
    // this kind has no read callback.
    _CFReadStreamSignalEvent(ending.get(), kCFStreamEventEndEncountered, nullptr);
    EXPECT_EQ(CFReadStreamGetStatus(ending.get()), kCFStreamStatusAtEnd);
    UInt8 byte;
    EXPECT_EQ(CFReadStreamRead(ending.get(), &byte, 1), 0);

    _CFReadStreamCallBacks badVersion = kPendingCallBacks;
    // A table with a version other than the one used above is refused at creation.
    badVersion.version = 1;
    EXPECT_EQ(_CFReadStreamCreate(nullptr, &badVersion, &other), nullptr);
}

} // namespace
