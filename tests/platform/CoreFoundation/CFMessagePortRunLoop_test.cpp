// A local port served on the test's own run loop: no thread of the library's, one source per port,
// serving only while the source is in a running mode, and callbacks that invalidate their own port.
// Senders are threads of the test, or raw sockets when a test needs frames waiting before a pass.
// A loop whose only descriptor source is one port waits in the port's epoll set itself; a port that
// two loops serve never has either loop's wake-up descriptor in that set.
#include "../../../platform/CoreFoundation/src/CFRunLoopInternal.h"
#include "CFMessagePortTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using cfmp_test::data;
using qensub_test::Held;
using qensub_test::onFreshThread;

struct Served {
    std::atomic<int> calls{0};
    bool invalidateInCallback = false;
    bool decline = false;
    std::atomic<int> invalidations{0};
    std::function<void()> onCall; // run in each callback
};

CFDataRef serve(CFMessagePortRef local, SInt32 msgid, CFDataRef, void* info) {
    Served* served = static_cast<Served*>(info);
    ++served->calls;
    if (served->invalidateInCallback) CFMessagePortInvalidate(local);
    if (served->decline) _CFMessagePortDeclineMessage(local);
    if (served->onCall) served->onCall();
    const UInt8 byte = static_cast<UInt8>(msgid);
    return CFDataCreate(nullptr, &byte, 1);
}

void invalidated(CFMessagePortRef, void* info) {
    ++static_cast<Served*>(info)->invalidations;
}

int threadCount() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// How many run loops' wake-up descriptors sit in the epoll sets of this process, as the kernel lists
// each set's descriptors in /proc/self/fdinfo.
int wakeUpsInEpollSets() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        std::string line;
        while (std::getline(info, line)) {
            unsigned long long data = 0;
            const size_t at = line.find("data:");
            if (line.rfind("tfd:", 0) == 0 && at != std::string::npos &&
                std::sscanf(line.c_str() + at, "data: %llx", &data) == 1 && data == _CFRunLoopWakeEvent)
                ++count;
        }
    }
    closedir(fds);
    return count;
}

// Waits until the loop sleeps in a system call; returns that call's number.
long sleepingCall(CFRunLoopRef rl, pid_t thread) {
    for (;;) {
        if (CFRunLoopIsWaiting(rl)) {
            const long call = cfmp_test::currentSystemCall(thread);
            if (call >= 0) return call;
        }
        std::this_thread::yield();
    }
}

bool isEpollWait(long call) {
    return call == SYS_epoll_pwait2 || call == SYS_epoll_wait;
}

class CFMessagePortRunLoopTest : public cfmp_test::MessagePortTest {
protected:
    Held<CFMessagePortRef> local(const std::string& name, Served* served) {
        CFMessagePortContext context{0, served, nullptr, nullptr, nullptr};
        Held<CFMessagePortRef> port(
            CFMessagePortCreateLocal(nullptr, cf(name).get(), serve, &context, nullptr));
        if (port) CFMessagePortSetInvalidationCallBack(port.get(), invalidated);
        return port;
    }

    // Sends from a thread while this thread runs its loop until the send has returned.
    SInt32 sendWhileRunning(const std::string& name, SInt32 msgid, CFTimeInterval timeout,
                            std::vector<uint8_t>* reply = nullptr) {
        std::atomic<bool> done{false};
        SInt32 result = 0;
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        std::thread sender([&] {
            Held<CFMessagePortRef> port = remote(name);
            CFDataRef raw = nullptr;
            result = port == nullptr
                         ? kCFMessagePortIsInvalid
                         : CFMessagePortSendRequest(port.get(), msgid, data({1, 2}).get(), timeout, timeout,
                                                    kCFRunLoopDefaultMode, &raw);
            Held<CFDataRef> held(raw);
            if (reply != nullptr) *reply = cfmp_test::bytesOf(raw);
            done = true;
            CFRunLoopStop(loop);
        });
        // Until the sender stops the loop; at once when the mode has nothing to serve.
        while (!done.load() &&
               CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, false) != kCFRunLoopRunFinished) {
        }
        sender.join();
        // A stop that came while the loop was not running would end the next run: take it now.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
        return result;
    }
};

TEST_F(CFMessagePortRunLoopTest, PortsAreServedOnTheCallersRunLoopWithoutAThreadOfTheirOwn) {
    const int threadsBefore = threadCount();
    Served first, second;
    Held<CFMessagePortRef> a = local("a", &first);
    Held<CFMessagePortRef> b = local("b", &second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Held<CFRunLoopSourceRef> sourceA(CFMessagePortCreateRunLoopSource(nullptr, a.get(), 0));
    Held<CFRunLoopSourceRef> again(CFMessagePortCreateRunLoopSource(nullptr, a.get(), 0));
    EXPECT_EQ(sourceA.get(), again.get());
    Held<CFRunLoopSourceRef> sourceB(CFMessagePortCreateRunLoopSource(nullptr, b.get(), 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), sourceA.get(), kCFRunLoopDefaultMode);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), sourceB.get(), kCFRunLoopCommonModes);
    EXPECT_EQ(threadCount(), threadsBefore);

    std::vector<uint8_t> reply;
    EXPECT_EQ(sendWhileRunning("a", 7, 60, &reply), kCFMessagePortSuccess);
    EXPECT_EQ(reply, std::vector<uint8_t>{7});
    EXPECT_EQ(sendWhileRunning("b", 8, 60, &reply), kCFMessagePortSuccess);
    EXPECT_EQ(reply, std::vector<uint8_t>{8});
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1);

    // The last reference the caller had is gone, but the scheduled source keeps the port serving.
    a.reset();
    EXPECT_EQ(sendWhileRunning("a", 9, 60), kCFMessagePortSuccess);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), sourceA.get(), kCFRunLoopDefaultMode);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), sourceB.get(), kCFRunLoopCommonModes);
}

TEST_F(CFMessagePortRunLoopTest, APortWhoseSourceIsNotInTheRunningModeDoesNotAnswer) {
    Served served;
    Held<CFMessagePortRef> port = local("p", &served);
    ASSERT_NE(port, nullptr);
    Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), CFSTR("elsewhere"));
    // The default mode has nothing to run: the sender meets its time-out.
    EXPECT_EQ(sendWhileRunning("p", 1, 0.2), kCFMessagePortReceiveTimeout);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    EXPECT_EQ(sendWhileRunning("p", 2, 60), kCFMessagePortSuccess);
    CFMessagePortInvalidate(port.get());
    EXPECT_FALSE(CFRunLoopSourceIsValid(source.get()));
}

TEST_F(CFMessagePortRunLoopTest, ACallbackThatInvalidatesItsPortEndsServingCleanly) {
    Served served;
    served.invalidateInCallback = true;
    Held<CFMessagePortRef> port = local("p", &served);
    ASSERT_NE(port, nullptr);
    Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    source.reset();
    port.reset(); // only the run loop holds the port now
    // The callback ran, but its port went before the answer could be written.
    EXPECT_EQ(sendWhileRunning("p", 1, 60), kCFMessagePortIsInvalid);
    EXPECT_EQ(served.calls.load(), 1);
    EXPECT_EQ(served.invalidations.load(), 1);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunFinished);
    EXPECT_EQ(remote("p"), nullptr);
}

// What the commit callback saw of a pass.
struct Pass {
    Served* served = nullptr;
    std::vector<cfmp_test::RawClient*> clients;
    bool verdict = true;
    int commits = 0;
    int callsAtCommit = 0;
    bool answeredBeforeCommit = false;
};

Boolean commitPass(CFMessagePortRef, void* info) {
    Pass* pass = static_cast<Pass*>(info);
    ++pass->commits;
    pass->callsAtCommit = pass->served->calls.load();
    for (cfmp_test::RawClient* client : pass->clients) {
        uint8_t byte;
        if (recv(client->fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0) pass->answeredBeforeCommit = true;
    }
    return pass->verdict;
}

// Whether the next 16 bytes on the client are a confirmation of msgid.
bool confirmed(cfmp_test::RawClient& client, SInt32 msgid) {
    std::vector<uint8_t> answer(16);
    size_t read = 0;
    while (read < answer.size()) {
        const ssize_t count = recv(client.fd(), answer.data() + read, answer.size() - read, 0);
        if (count <= 0) return false;
        read += size_t(count);
    }
    return answer == cfmp_test::frameHeader(cfmp_test::kMagic, 1, cfmp_test::kConfirmation, msgid, 0);
}

// Four senders whose messages are all waiting when the loop runs: one pass, one commit, and no answer
// before it; a commit that fails closes every connection of the pass unconfirmed.
TEST_F(CFMessagePortRunLoopTest, TheAnswersOfAPassWaitForItsCommit) {
    Served served;
    Held<CFMessagePortRef> port = local("g", &served);
    ASSERT_NE(port, nullptr);
    Pass pass;
    pass.served = &served;
    ASSERT_TRUE(_CFMessagePortSetCommitCallBack(port.get(), commitPass, &pass));
    Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);

    std::vector<std::unique_ptr<cfmp_test::RawClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<cfmp_test::RawClient>(socketPath("g")));
        ASSERT_TRUE(clients.back()->connected());
        pass.clients.push_back(clients.back().get());
    }
    // The first pass only accepts the connections; the frames written meanwhile wait for the next.
    const auto runUntilCommits = [&](int commits) {
        for (int turn = 0; turn < 1000 && pass.commits < commits; ++turn)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
    };
    const auto sendAll = [&](SInt32 msgid) {
        for (auto& client : clients) {
            std::vector<uint8_t> frame =
                cfmp_test::frameHeader(cfmp_test::kMagic, 1, cfmp_test::kMessage, msgid, 2);
            frame.insert(frame.end(), {1, 2});
            ASSERT_TRUE(client->write(frame));
        }
    };
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    sendAll(5);
    runUntilCommits(1);
    EXPECT_EQ(pass.commits, 1);
    EXPECT_EQ(pass.callsAtCommit, 4);
    EXPECT_FALSE(pass.answeredBeforeCommit);
    for (auto& client : clients)
        EXPECT_TRUE(confirmed(*client, 5));

    pass.verdict = false;
    sendAll(6);
    runUntilCommits(2);
    EXPECT_EQ(pass.commits, 2);
    EXPECT_EQ(pass.callsAtCommit, 8);
    for (auto& client : clients)
        EXPECT_TRUE(client->closedByServer());

    // A pass whose messages were all declined by the callback is committed too.
    served.decline = true;
    pass.verdict = true;
    cfmp_test::RawClient declined(socketPath("g"));
    ASSERT_TRUE(declined.connected());
    pass.clients = {&declined};
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    std::vector<uint8_t> frame = cfmp_test::frameHeader(cfmp_test::kMagic, 1, cfmp_test::kMessage, 8, 0);
    ASSERT_TRUE(declined.write(frame));
    runUntilCommits(3);
    EXPECT_EQ(pass.commits, 3);
    EXPECT_TRUE(declined.closedByServer());
    served.decline = false;

    // Without the callback, answers go out as each callback returns.
    ASSERT_TRUE(_CFMessagePortSetCommitCallBack(port.get(), nullptr, nullptr));
    EXPECT_EQ(sendWhileRunning("g", 7, 60), kCFMessagePortSuccess);
    EXPECT_EQ(pass.commits, 3);
    Held<CFMessagePortRef> remotePort = remote("g");
    EXPECT_FALSE(_CFMessagePortSetCommitCallBack(remotePort.get(), commitPass, &pass));
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
}

// Frames that arrive while the callbacks of a pass run (each callback makes the next sender write)
// join that pass: one commit for all of them, no answer before it, all declined when it fails. The
// gathering ends after a few rounds when frames keep coming, and at once when the loop is woken; a port
// told not to gather commits each frame's pass on its own.
TEST_F(CFMessagePortRunLoopTest, APassGathersTheFramesThatArriveWhileItRuns) {
    struct Case {
        const char* name;
        int senders;
        bool commitSucceeds;
        bool wakeInFirstCallback;
        bool gathers;
    };
    const Case cases[] = {
        {"chain", 4, true, false, true},          {"chain whose commit fails", 4, false, false, true},
        {"endless chain", 40, true, false, true}, {"woken", 4, true, true, true},
        {"not gathering", 4, true, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "gather" + std::to_string(index++);
        Served served;
        Held<CFMessagePortRef> port = local(name, &served);
        ASSERT_NE(port, nullptr);
        Pass pass;
        pass.served = &served;
        pass.verdict = c.commitSucceeds;
        // Each commit looks only at the senders of its own pass (pass.clients).
        const _CFMessagePortCommitCallBack commitOwnPass = [](CFMessagePortRef local, void* info) {
            const Boolean verdict = commitPass(local, info);
            static_cast<Pass*>(info)->clients.clear();
            return verdict;
        };
        ASSERT_TRUE(_CFMessagePortSetCommitCallBack(port.get(), commitOwnPass, &pass));
        _CFMessagePortSetGathersFrames(port.get(), c.gathers);
        Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);

        std::vector<std::unique_ptr<cfmp_test::RawClient>> clients;
        for (int i = 0; i < c.senders; ++i) {
            clients.push_back(std::make_unique<cfmp_test::RawClient>(socketPath(name)));
            ASSERT_TRUE(clients.back()->connected());
        }
        const auto sendFrom = [&](int sender) {
            std::vector<uint8_t> frame =
                cfmp_test::frameHeader(cfmp_test::kMagic, 1, cfmp_test::kMessage, 5, 2);
            frame.insert(frame.end(), {1, 2});
            return clients[size_t(sender)]->write(frame);
        };
        int written = 1;
        int callsAtFirstCommit = -1;
        served.onCall = [&] {
            // Sender k writes once call k has run, so call k + 1 serves sender k.
            pass.clients.push_back(clients[size_t(served.calls.load() - 1)].get());
            if (c.wakeInFirstCallback && served.calls.load() == 1) CFRunLoopWakeUp(CFRunLoopGetCurrent());
            if (written < c.senders && sendFrom(written)) ++written;
        };
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true); // accepts the connections
        ASSERT_TRUE(sendFrom(0));
        for (int turn = 0; turn < 1000 && pass.callsAtCommit < c.senders; ++turn) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
            if (callsAtFirstCommit < 0 && pass.commits > 0) callsAtFirstCommit = pass.callsAtCommit;
        }
        EXPECT_EQ(pass.callsAtCommit, c.senders);
        EXPECT_FALSE(pass.answeredBeforeCommit);
        if (c.wakeInFirstCallback || !c.gathers) {
            EXPECT_EQ(callsAtFirstCommit, 1);
        } else if (c.senders > 10) {
            EXPECT_GT(callsAtFirstCommit, 1);
            EXPECT_LT(callsAtFirstCommit, c.senders);
        } else {
            EXPECT_EQ(pass.commits, 1);
        }
        for (auto& client : clients) {
            if (c.commitSucceeds) {
                EXPECT_TRUE(confirmed(*client, 5));
            } else {
                EXPECT_TRUE(client->closedByServer());
            }
        }
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    }
}

// What a deferred commit callback saw: the tokens of the passes it kept pending.
struct DeferredPasses {
    std::vector<_CFMessagePortPassToken> pending;
    int confirmedAtOnce = 0;
    bool settleInCallback = false; // the first pass is settled before its callback returns
};

_CFMessagePortPassVerdict keepFirstPending(CFMessagePortRef local, _CFMessagePortPassToken token,
                                           void* info) {
    auto* passes = static_cast<DeferredPasses*>(info);
    if (passes->pending.empty()) {
        passes->pending.push_back(token);
        // From another thread, as a receiver's sync thread would while the callback runs.
        if (passes->settleInCallback)
            std::thread([&] { EXPECT_TRUE(_CFMessagePortSettlePass(local, token, true)); }).join();
        return _kCFMessagePortPassPending;
    }
    ++passes->confirmedAtOnce;
    return _kCFMessagePortPassConfirmed;
}

// A pass kept pending by its commit callback holds its answers (while the loop serves on) until it is
// settled: confirmed, they go out (written by the settling thread, with no loop running, unless frames
// follow them: then the loop writes them and serves those as a pass of their own); declined, the
// connections close unconfirmed. A settle that comes while the callback still runs takes effect as it
// returns. An invalidated port closes them unconfirmed and forgets the token; a sender that closes
// while its answer is held leaves the others' answers unharmed.
TEST_F(CFMessagePortRunLoopTest, APendingPassHoldsItsAnswersUntilItIsSettled) {
    enum class Then {
        Confirm,
        ConfirmFromAnotherThread,
        ConfirmInCallback,
        Decline,
        Invalidate,
        SenderCloses
    };
    struct Case {
        const char* name;
        Then then;
        bool twoFramesEach;
    };
    const Case cases[] = {
        {"confirmed later, frames following", Then::Confirm, true},
        {"confirmed later from another thread", Then::ConfirmFromAnotherThread, false},
        {"confirmed while its commit callback runs", Then::ConfirmInCallback, false},
        {"declined later", Then::Decline, true},
        {"port invalidated while pending", Then::Invalidate, true},
        {"a sender closes while pending", Then::SenderCloses, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "pending" + std::to_string(index++);
        Served served;
        Held<CFMessagePortRef> port = local(name, &served);
        ASSERT_NE(port, nullptr);
        DeferredPasses passes;
        passes.settleInCallback = c.then == Then::ConfirmInCallback;
        ASSERT_TRUE(_CFMessagePortSetDeferredCommitCallBack(port.get(), keepFirstPending, &passes));
        Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);

        std::vector<std::unique_ptr<cfmp_test::RawClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<cfmp_test::RawClient>(socketPath(name)));
            ASSERT_TRUE(clients.back()->connected());
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true); // accepts the connections
        // Each sender writes two frames at once: the second waits behind the held answer of the first.
        for (auto& client : clients) {
            std::vector<uint8_t> frames =
                cfmp_test::frameHeader(cfmp_test::kMagic, 1, cfmp_test::kMessage, 5, 0);
            const std::vector<uint8_t> second =
                cfmp_test::frameHeader(cfmp_test::kMagic, 1, cfmp_test::kMessage, 6, 0);
            if (c.twoFramesEach) frames.insert(frames.end(), second.begin(), second.end());
            ASSERT_TRUE(client->write(frames));
        }
        for (int turn = 0; turn < 1000 && served.calls.load() < 3; ++turn)
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
        ASSERT_EQ(passes.pending.size(), 1u);
        if (c.then == Then::ConfirmInCallback) {
            for (auto& client : clients)
                EXPECT_TRUE(confirmed(*client, 5));
            EXPECT_FALSE(_CFMessagePortSettlePass(port.get(), passes.pending.front(), true))
                << "settled once only";
            CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
            continue;
        }
        // The loop serves on (here: a sender of its own) while the pass stays pending.
        EXPECT_EQ(sendWhileRunning(name, 7, 60), kCFMessagePortSuccess);
        EXPECT_EQ(served.calls.load(), 4) << "no second frame is served before its first is answered";
        for (auto& client : clients)
            EXPECT_TRUE(client->openNow()) << "answered before the pass was settled";

        const _CFMessagePortPassToken token = passes.pending.front();
        switch (c.then) {
        case Then::Confirm:
            EXPECT_TRUE(_CFMessagePortSettlePass(port.get(), token, true));
            for (int turn = 0; turn < 1000 && served.calls.load() < 7; ++turn)
                CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1, true);
            for (auto& client : clients) {
                EXPECT_TRUE(confirmed(*client, 5));
                EXPECT_TRUE(confirmed(*client, 6));
            }
            EXPECT_FALSE(_CFMessagePortSettlePass(port.get(), token, true)) << "settled once only";
            break;
        case Then::ConfirmFromAnotherThread:
            std::thread([&] { EXPECT_TRUE(_CFMessagePortSettlePass(port.get(), token, true)); }).join();
            // No loop runs here: the settling thread wrote the answers.
            for (auto& client : clients)
                EXPECT_TRUE(confirmed(*client, 5));
            break;
        case Then::ConfirmInCallback:
            break;
        case Then::Decline:
            EXPECT_TRUE(_CFMessagePortSettlePass(port.get(), token, false));
            for (auto& client : clients)
                EXPECT_TRUE(client->closedByServer());
            break;
        case Then::Invalidate:
            CFMessagePortInvalidate(port.get());
            for (auto& client : clients)
                EXPECT_TRUE(client->closedByServer());
            EXPECT_FALSE(_CFMessagePortSettlePass(port.get(), token, true));
            break;
        case Then::SenderCloses:
            clients.front().reset();
            // The loop finds the closed connection (its sender wrote nothing more) and serves on.
            EXPECT_EQ(sendWhileRunning(name, 7, 60), kCFMessagePortSuccess);
            EXPECT_TRUE(_CFMessagePortSettlePass(port.get(), token, true));
            for (size_t i = 1; i < clients.size(); ++i)
                EXPECT_TRUE(confirmed(*clients[i], 5));
            break;
        }
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    }
}

// A loop whose only descriptor source is the port sleeps in the port's epoll set, and still wakes for
// what other threads do to it.
TEST_F(CFMessagePortRunLoopTest, ALoopWaitingInItsPortsSetWakesForStopsTimersAndSignals) {
    enum class Act { Stop, AddDueTimer, SignalAndWake };
    struct Case {
        Act act;
        CFRunLoopRunResult expected;
    };
    Served served;
    Held<CFMessagePortRef> port = local("s", &served);
    ASSERT_NE(port, nullptr);
    Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    for (const Case& c : {Case{Act::Stop, kCFRunLoopRunStopped}, Case{Act::AddDueTimer, kCFRunLoopRunStopped},
                          Case{Act::SignalAndWake, kCFRunLoopRunHandledSource}}) {
        onFreshThread([&] {
            CFRunLoopRef rl = CFRunLoopGetCurrent();
            const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
            CFRunLoopAddSource(rl, source.get(), kCFRunLoopDefaultMode);
            std::atomic<int> performed{0};
            CFRunLoopSourceContext signalContext{};
            signalContext.info = &performed;
            signalContext.perform = [](void* info) { ++*static_cast<std::atomic<int>*>(info); };
            Held<CFRunLoopSourceRef> signalled(CFRunLoopSourceCreate(nullptr, 0, &signalContext));
            CFRunLoopAddSource(rl, signalled.get(), kCFRunLoopDefaultMode);
            CFRunLoopTimerContext timerContext{};
            timerContext.info = rl;
            Held<CFRunLoopTimerRef> timer(CFRunLoopTimerCreate(
                nullptr, CFAbsoluteTimeGetCurrent() - 1, 0, 0, 0,
                [](CFRunLoopTimerRef, void* info) { CFRunLoopStop(static_cast<CFRunLoopRef>(info)); },
                &timerContext));
            long call = -1;
            std::thread other([&] {
                call = sleepingCall(rl, thread);
                switch (c.act) {
                case Act::Stop:
                    CFRunLoopStop(rl);
                    break;
                case Act::AddDueTimer:
                    CFRunLoopAddTimer(rl, timer.get(), kCFRunLoopDefaultMode);
                    break;
                case Act::SignalAndWake:
                    CFRunLoopSourceSignal(signalled.get());
                    CFRunLoopWakeUp(rl);
                    break;
                }
            });
            EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), c.expected);
            other.join();
            EXPECT_TRUE(isEpollWait(call)) << "slept in system call " << call;
            EXPECT_EQ(performed.load(), c.act == Act::SignalAndWake ? 1 : 0);
            CFRunLoopTimerInvalidate(timer.get());
            CFRunLoopRemoveSource(rl, signalled.get(), kCFRunLoopDefaultMode);
            CFRunLoopRemoveSource(rl, source.get(), kCFRunLoopDefaultMode);
        });
        EXPECT_EQ(wakeUpsInEpollSets(), 0);
    }
}

// A loop's wake-ups left pending while it does not run would keep the set ready for the other loop
// for good: the port's set holds a loop's wake-up descriptor only while that loop serves it alone.
TEST_F(CFMessagePortRunLoopTest, APortServedByTwoLoopsHoldsNeitherLoopsWakeUps) {
    Served served;
    Held<CFMessagePortRef> port = local("w", &served);
    ASSERT_NE(port, nullptr);
    Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    CFRunLoopRef first = CFRunLoopGetCurrent();
    CFRunLoopAddSource(first, source.get(), kCFRunLoopDefaultMode);
    EXPECT_EQ(sendWhileRunning("w", 1, 60), kCFMessagePortSuccess);
    EXPECT_EQ(wakeUpsInEpollSets(), 1);

    onFreshThread([&] {
        CFRunLoopRef second = CFRunLoopGetCurrent();
        CFRunLoopAddSource(second, source.get(), kCFRunLoopDefaultMode);
        EXPECT_EQ(wakeUpsInEpollSets(), 0);
        CFRunLoopWakeUp(first); // pending until the first loop runs again
        EXPECT_EQ(sendWhileRunning("w", 2, 60), kCFMessagePortSuccess);
        EXPECT_EQ(wakeUpsInEpollSets(), 0);
        CFRunLoopRemoveSource(second, source.get(), kCFRunLoopDefaultMode);
    });
    EXPECT_EQ(sendWhileRunning("w", 3, 60), kCFMessagePortSuccess);
    EXPECT_EQ(served.calls.load(), 3);
    EXPECT_EQ(wakeUpsInEpollSets(), 1);
    CFRunLoopRemoveSource(first, source.get(), kCFRunLoopDefaultMode);
    EXPECT_EQ(wakeUpsInEpollSets(), 0);
}

// A second loop takes the port while the first sleeps in the port's set: the first goes round to wait
// where later wake-ups reach it.
TEST_F(CFMessagePortRunLoopTest, ALoopSleepingInItsPortsSetWhenAnotherLoopTakesThePortStillStops) {
    Served served;
    Held<CFMessagePortRef> port = local("t", &served);
    ASSERT_NE(port, nullptr);
    Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    std::atomic<CFRunLoopRef> sleeper{nullptr};
    std::atomic<pid_t> sleeperThread{0};
    CFRunLoopRunResult result = kCFRunLoopRunFinished;
    std::thread serving([&] {
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
        sleeperThread = static_cast<pid_t>(syscall(SYS_gettid));
        sleeper = CFRunLoopGetCurrent();
        result = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, false);
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    });
    while (sleeper.load() == nullptr)
        std::this_thread::yield();
    EXPECT_TRUE(isEpollWait(sleepingCall(sleeper.load(), sleeperThread.load())));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    // Woken by the change, it sleeps again in ppoll(2) on its wake-up descriptor and the set.
    while (cfmp_test::currentSystemCall(sleeperThread.load()) != SYS_ppoll)
        std::this_thread::yield();
    CFRunLoopStop(sleeper.load());
    serving.join();
    EXPECT_EQ(result, kCFRunLoopRunStopped);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    EXPECT_EQ(wakeUpsInEpollSets(), 0);
}

} // namespace
