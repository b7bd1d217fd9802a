// CFFileDescriptor sources on pipes. Each test runs on a thread of its own, so that it has a fresh
// run loop.
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qensub_test::Held;
using qensub_test::onFreshThread;

// Owns both ends of a pipe, with -1 marking an end it has nothing to close for. A test whose
// CFFileDescriptor has closed the read end sets read to -1, otherwise the destructor would close
// that number a second time, and by then it may belong to another file.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        // If pipe2 fails, both ends stay -1 and the destructor closes nothing.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
    // No test here reads the byte back, so the read end stays readable from then on. A failed
    // assertion returns from put alone; the calling test goes on.
    void put() const { ASSERT_EQ(::write(write, "x", 1), 1); }
};

// F_GETFD fails on a number that is not open. It can't tell whether an open number still means the
// same file, so check before anything else can reuse it.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Records each callback: the descriptor and the types.
struct Calls {
    std::vector<std::pair<int, CFOptionFlags>> seen;
    // Optional; runs after the call has been added to seen, so the entry is there even if the
    // action invalidates the descriptor.
    std::function<void(CFFileDescriptorRef)> action;
};

// The info pointer is the Calls given in the context by Watched. The native descriptor is read
// before the action runs, because an invalidated CFFileDescriptor reports -1.
void record(CFFileDescriptorRef f, CFOptionFlags types, void* info) {
    Calls* calls = static_cast<Calls*>(info);
    calls->seen.emplace_back(CFFileDescriptorGetNativeDescriptor(f), types);
    if (calls->action) calls->action(f);
}

// A scheduled descriptor: the CFFileDescriptor and its source in the default mode of this thread's loop.
struct Watched {
    Held<CFFileDescriptorRef> f;
    Held<CFRunLoopSourceRef> source;
    Watched(int fd, Calls* calls, bool closeOnInvalidate = false) {
        // With no retain or release callbacks, the Calls is merely borrowed and has to outlive
        // every callback.
        CFFileDescriptorContext context{0, calls, nullptr, nullptr, nullptr};
        f.reset(CFFileDescriptorCreate(nullptr, fd, closeOnInvalidate, record, &context));
        if (f) source.reset(CFFileDescriptorCreateRunLoopSource(nullptr, f.get(), 0));
        if (source) CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    }
    // Invalidation takes the source out of the loop. A test that has reset f skips this step,
    // which is how the last-reference tests leave the descriptor to the loop or to the source.
    ~Watched() {
        if (f) CFFileDescriptorInvalidate(f.get());
    }
};

TEST(CFFileDescriptor, RefusesBadArguments) {
    CFFileDescriptorContext context{};
    EXPECT_EQ(CFFileDescriptorCreate(nullptr, -1, false, record, &context), nullptr);
    // Descriptor 0 is an acceptable number, so the null callback is what gets this call refused.
    EXPECT_EQ(CFFileDescriptorCreate(nullptr, 0, false, nullptr, &context), nullptr);
    EXPECT_EQ(CFFileDescriptorCreateRunLoopSource(nullptr, nullptr, 0), nullptr);
}

TEST(CFFileDescriptor, ReadCallbackIsOneShotUntilEnabledAgain) {
    onFreshThread([] {
        Pipe p;
        Calls calls;
        Watched w(p.read, &calls);
        ASSERT_TRUE(w.source);
        // Asking twice yields the same source, not a second one; this reference gets a Held of its
        // own.
        Held<CFRunLoopSourceRef> again(CFFileDescriptorCreateRunLoopSource(nullptr, w.f.get(), 0));
        EXPECT_EQ(again.get(), w.source.get());

        CFFileDescriptorEnableCallBacks(w.f.get(), kCFFileDescriptorReadCallBack);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut); // nothing yet
        p.put();
        // The time limit is far beyond any test run, so the result must come from the event. The
        // last argument makes the run return once a source has been handled.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), kCFRunLoopRunHandledSource);
        ASSERT_EQ(calls.seen.size(), 1u);
        EXPECT_EQ(calls.seen[0], std::make_pair(p.read, CFOptionFlags{kCFFileDescriptorReadCallBack}));

        // The byte is still unread, yet nothing is delivered until the callback is enabled again.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
        EXPECT_EQ(calls.seen.size(), 1u);
        // Disabling before the loop runs takes back the enabling, even though a byte is waiting.
        CFFileDescriptorEnableCallBacks(w.f.get(), kCFFileDescriptorReadCallBack);
        CFFileDescriptorDisableCallBacks(w.f.get(), kCFFileDescriptorReadCallBack);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
        // Both types can be enabled in one call. Just the count is checked, going from 1 to 2, not
        // which types were reported.
        CFFileDescriptorEnableCallBacks(w.f.get(),
                                        kCFFileDescriptorReadCallBack | kCFFileDescriptorWriteCallBack);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunHandledSource);
        EXPECT_EQ(calls.seen.size(), 2u);
    });
}

TEST(CFFileDescriptor, WriteCallbackOnAWritableDescriptor) {
    onFreshThread([] {
        Pipe p;
        Calls calls;
        Watched w(p.write, &calls);
        // An empty pipe has room, so the write end is ready at once and nothing has to be put
        // first.
        CFFileDescriptorEnableCallBacks(w.f.get(), kCFFileDescriptorWriteCallBack);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), kCFRunLoopRunHandledSource);
        ASSERT_EQ(calls.seen.size(), 1u);
        EXPECT_EQ(calls.seen[0].second, CFOptionFlags{kCFFileDescriptorWriteCallBack});
    });
}

// A peer that hangs up, or a descriptor closed under the CFFileDescriptor, still ends the wait.
TEST(CFFileDescriptor, TroubleIsReportedToTheWaitingCallback) {
    for (bool closeOwnEnd : {false, true}) {
        onFreshThread([&] {
            SCOPED_TRACE(closeOwnEnd ? "descriptor closed" : "peer closed");
            Pipe p;
            Calls calls;
            Watched w(p.read, &calls);
            // The callback is enabled before either end is closed, so the trouble hits a wait
            // already asked for. It arrives as the enabled read type, not as a separate error
            // type.
            CFFileDescriptorEnableCallBacks(w.f.get(), kCFFileDescriptorReadCallBack);
            if (closeOwnEnd) {
                p.closeRead();
            } else {
                p.closeWrite();
            }
            EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), kCFRunLoopRunHandledSource);
            ASSERT_EQ(calls.seen.size(), 1u);
            // Compares the types alone: after closeRead, p.read is -1 and can't be matched with
            // the descriptor.
            EXPECT_EQ(calls.seen[0].second, CFOptionFlags{kCFFileDescriptorReadCallBack});
        });
    }
}

TEST(CFFileDescriptor, ManyDescriptorsOnOneLoop) {
    onFreshThread([] {
        constexpr int kCount = 200;
        // Declared before watched and so destroyed after it: each CFFileDescriptor is invalidated
        // while its pipe is still open.
        std::vector<std::unique_ptr<Pipe>> pipes;
        std::vector<std::unique_ptr<Watched>> watched;
        Calls calls;
        for (int i = 0; i < kCount; ++i) {
            pipes.push_back(std::make_unique<Pipe>());
            // 200 pipes take 400 descriptors; a process limit below that shows up here.
            ASSERT_GE(pipes.back()->read, 0);
            watched.push_back(std::make_unique<Watched>(pipes.back()->read, &calls));
            CFFileDescriptorEnableCallBacks(watched.back()->f.get(), kCFFileDescriptorReadCallBack);
        }
        for (int i = 0; i < kCount; i += 3)
            pipes[i]->put();
        // Every third pipe from 0 to 198 got a byte: (200 + 2) / 3 = 67 callbacks. One run may
        // deliver several, so the loop counts callbacks, not runs.
        while (calls.seen.size() < (kCount + 2) / 3) {
            ASSERT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), kCFRunLoopRunHandledSource);
        }
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
        std::vector<bool> fired(kCount, false);
        for (const auto& call : calls.seen) {
            // The pipes are all still open, so their descriptors are distinct and each call
            // matches one index.
            for (int i = 0; i < kCount; ++i) {
                if (pipes[i]->read == call.first) fired[i] = true;
            }
        }
        for (int i = 0; i < kCount; ++i)
            EXPECT_EQ(fired[i], i % 3 == 0) << i;
    });
}

TEST(CFFileDescriptor, InvalidationClosesOnlyWhenAsked) {
    for (bool closeOnInvalidate : {false, true}) {
        onFreshThread([&] {
            Pipe p;
            Calls calls;
            Watched w(p.read, &calls, closeOnInvalidate);
            // The destructor of Watched invalidates again, so a second invalidation has to be
            // harmless.
            CFFileDescriptorInvalidate(w.f.get());
            EXPECT_FALSE(CFFileDescriptorIsValid(w.f.get()));
            EXPECT_EQ(CFFileDescriptorGetNativeDescriptor(w.f.get()), -1);
            EXPECT_FALSE(CFRunLoopSourceIsValid(w.source.get()));
            EXPECT_FALSE(
                CFRunLoopContainsSource(CFRunLoopGetCurrent(), w.source.get(), kCFRunLoopDefaultMode));
            EXPECT_EQ(isOpen(p.read), !closeOnInvalidate);
            // The invalidation closed this number, so Pipe must forget it.
            if (closeOnInvalidate) p.read = -1;
            EXPECT_EQ(CFFileDescriptorCreateRunLoopSource(nullptr, w.f.get(), 0), nullptr);
        });
    }
}

// The caller keeps no reference: the callback invalidates its descriptor, and everything goes.
TEST(CFFileDescriptor, CallbackMayInvalidateWhatOnlyTheLoopHolds) {
    onFreshThread([] {
        Pipe p;
        Calls calls;
        calls.action = [](CFFileDescriptorRef f) { CFFileDescriptorInvalidate(f); };
        {
            Watched w(p.read, &calls, true);
            CFFileDescriptorEnableCallBacks(w.f.get(), kCFFileDescriptorReadCallBack);
            // With both references dropped, the loop's hold on the source is all that keeps the
            // descriptor alive and its callback enabled.
            w.f.reset();
            w.source.reset();
        }
        p.put();
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), kCFRunLoopRunHandledSource);
        EXPECT_EQ(calls.seen.size(), 1u);
        EXPECT_FALSE(isOpen(p.read));
        p.read = -1;
        // The mode is empty now, so the run finishes at once despite the long limit.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), kCFRunLoopRunFinished);
    });
}

// Removing the source without invalidating lets go of everything; closeOnInvalidate still applies.
TEST(CFFileDescriptor, LastReleaseInvalidates) {
    onFreshThread([] {
        Pipe p;
        Calls calls;
        {
            Watched w(p.read, &calls, true);
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), w.source.get(), kCFRunLoopDefaultMode);
            // With f null, the destructor of Watched does not invalidate. Releasing the source at
            // the end of the block has to do it.
            w.f.reset();
            EXPECT_TRUE(isOpen(p.read)); // the source still holds it
        }
        EXPECT_FALSE(isOpen(p.read));
        p.read = -1;
    });
}

TEST(CFFileDescriptor, EnablingFromAnotherThreadWakesTheLoop) {
    onFreshThread([] {
        Pipe p;
        Calls calls;
        Watched w(p.read, &calls);
        // The byte is there before the run starts, so the enabling is the one thing the loop still
        // waits for.
        p.put();
        // Fetched here because CFRunLoopGetCurrent on the other thread would give that thread's
        // own loop.
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        std::thread other([&] {
            // Spins until the loop sleeps, so that the enabling has to wake it and can't be picked
            // up on the way into the wait.
            while (!CFRunLoopIsWaiting(rl))
                std::this_thread::yield();
            CFFileDescriptorEnableCallBacks(w.f.get(), kCFFileDescriptorReadCallBack);
        });
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), kCFRunLoopRunHandledSource);
        other.join();
        EXPECT_EQ(calls.seen.size(), 1u);
    });
}

} // namespace
