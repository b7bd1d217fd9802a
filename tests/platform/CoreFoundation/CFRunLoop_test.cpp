// Run loops, version-0 sources and timers. Each test runs on a thread of its own, so that it has a
// fresh run loop.
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qensub_test::Held;
using qensub_test::onFreshThread;
using qensub_test::text;

// A source whose perform appends its name to a log and then runs an optional action.
struct Probe {
    std::string name;
    // Borrowed. Probes that share one log show the order in which their sources performed.
    std::vector<std::string>* log;
    std::function<void()> action;
    std::vector<std::string> scheduled; // "schedule <mode>" and "cancel <mode>"
};

// The name is logged before the action runs, so an outer source comes before whatever a nested run
// performs. The probe is not touched after the action, which may have released the source.
void performProbe(void* info) {
    Probe* probe = static_cast<Probe*>(info);
    probe->log->push_back(probe->name);
    if (probe->action) probe->action();
}

void scheduleProbe(void* info, CFRunLoopRef rl, CFRunLoopMode mode) {
    // Holds only when the source is added on the loop's own thread; a test that adds one from
    // elsewhere would fail here. cancelProbe makes no such check and also runs when a thread's end
    // tears its loop down.
    EXPECT_EQ(rl, CFRunLoopGetCurrent());
    static_cast<Probe*>(info)->scheduled.push_back("schedule " + text(mode));
}

void cancelProbe(void* info, CFRunLoopRef, CFRunLoopMode mode) {
    static_cast<Probe*>(info)->scheduled.push_back("cancel " + text(mode));
}

// The context has no retain or release callbacks, so the probe is borrowed and must outlive the
// source's use. The caller owns the returned reference. Sources with a lower order perform first.
CFRunLoopSourceRef createSource(Probe* probe, CFIndex order = 0) {
    CFRunLoopSourceContext context{};
    context.info = probe;
    context.schedule = scheduleProbe;
    context.cancel = cancelProbe;
    context.perform = performProbe;
    return CFRunLoopSourceCreate(nullptr, order, &context);
}

// A timer whose callout appends its name and runs an optional action.
struct TimerProbe {
    std::string name;
    std::vector<std::string>* log;
    std::function<void(CFRunLoopTimerRef)> action;
};

// Logs before the action, so an action that looks at log.size() counts its own firing. Neither
// timer nor probe is used afterwards, which lets the action release the timer.
void fireProbe(CFRunLoopTimerRef timer, void* info) {
    TimerProbe* probe = static_cast<TimerProbe*>(info);
    probe->log->push_back(probe->name);
    if (probe->action) probe->action(timer);
}

// An interval of 0 makes a one-shot timer, which becomes invalid once it has fired; a positive one
// repeats. The probe is borrowed and the caller owns the returned timer, as with createSource.
CFRunLoopTimerRef createTimer(TimerProbe* probe, CFAbsoluteTime fireDate, CFTimeInterval interval = 0) {
    CFRunLoopTimerContext context{};
    context.info = probe;
    return CFRunLoopTimerCreate(nullptr, fireDate, interval, 0, 0, fireProbe, &context);
}

// Not a common mode until a test adds it to its loop's common modes. That change belongs to one
// loop, so it doesn't reach the other tests.
const CFRunLoopMode kOtherMode = CFSTR("OtherMode");

TEST(CFRunLoop, OnePerThreadAndTheMainThreadsLoopIsTheMainLoop) {
    CFRunLoopRef mainLoop = CFRunLoopGetMain();
    ASSERT_NE(mainLoop, nullptr);
    // Fails if the test runner is ever moved off the main thread.
    EXPECT_EQ(CFRunLoopGetCurrent(), mainLoop); // tests run on the main thread
    EXPECT_EQ(CFGetTypeID(mainLoop), CFRunLoopGetTypeID());
    CFRunLoopRef other = nullptr;
    onFreshThread([&] {
        other = CFRunLoopGetCurrent();
        EXPECT_EQ(CFRunLoopGetCurrent(), other);
        EXPECT_EQ(CFRunLoopGetMain(), mainLoop);
    });
    // Only the pointers are compared; the other loop's thread may already have ended, so don't use
    // it here.
    EXPECT_NE(other, mainLoop);
}

TEST(CFRunLoop, RunResultsWithoutEvents) {
    struct Case {
        const char* what;
        // timer puts the far timer into the default mode, otherMode runs kOtherMode instead of the
        // default mode, and stopFirst calls CFRunLoopStop before the run.
        bool timer, otherMode, stopFirst;
        CFTimeInterval seconds;
        CFRunLoopRunResult expected;
    };
    // A mode without items finishes at once, whatever the limit: in "unknown mode" the timer sits
    // in the default mode while kOtherMode has nothing. Once the mode has an item, the limit
    // decides, and -5 seconds counts as no time. A stop made before the run is kept and ends the
    // 10-second run.
    const Case cases[] = {
        {"empty mode", false, false, false, 10, kCFRunLoopRunFinished},
        {"unknown mode", true, true, false, 10, kCFRunLoopRunFinished},
        {"time limit with a far timer", true, false, false, 0.02, kCFRunLoopRunTimedOut},
        {"no time with a far timer", true, false, false, 0, kCFRunLoopRunTimedOut},
        {"negative time", true, false, false, -5, kCFRunLoopRunTimedOut},
        {"stop while not running", true, false, true, 10, kCFRunLoopRunStopped},
    };
    for (const Case& c : cases) {
        onFreshThread([&] {
            SCOPED_TRACE(c.what);
            std::vector<std::string> log;
            TimerProbe probe{"far", &log, nullptr};
            // Made for every case but added only where the case asks for it. It is due 1.0e6
            // seconds ahead, so it keeps the mode occupied without firing and the log has to stay
            // empty.
            Held<CFRunLoopTimerRef> timer(createTimer(&probe, CFAbsoluteTimeGetCurrent() + 1.0e6));
            if (c.timer) CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer.get(), kCFRunLoopDefaultMode);
            if (c.stopFirst) CFRunLoopStop(CFRunLoopGetCurrent());
            EXPECT_EQ(CFRunLoopRunInMode(c.otherMode ? kOtherMode : kCFRunLoopDefaultMode, c.seconds, false),
                      c.expected);
            EXPECT_TRUE(log.empty());
            // A pending stop is used up by one run.
            if (c.stopFirst) {
                // The far timer is still in the mode, so the result is a time-out and not a
                // finish; a stop left over would give kCFRunLoopRunStopped.
                EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
            }
            // Takes the timer out of the loop before the probe and log it points to go away.
            CFRunLoopTimerInvalidate(timer.get());
        });
    }
}

TEST(CFRunLoopTimer, DueTimersFireInFireDateOrderAndOneShotsEnd) {
    onFreshThread([] {
        std::vector<std::string> log;
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        TimerProbe late{"late", &log, nullptr}, early{"early", &log, nullptr},
            middle{"middle", &log, nullptr};
        // Added as late, early, middle with dates now - 1, now - 3 and now - 2, so neither the
        // order of adding nor its reverse gives the expected log.
        Held<CFRunLoopTimerRef> timers[] = {Held<CFRunLoopTimerRef>(createTimer(&late, now - 1)),
                                            Held<CFRunLoopTimerRef>(createTimer(&early, now - 3)),
                                            Held<CFRunLoopTimerRef>(createTimer(&middle, now - 2))};
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        for (auto& timer : timers)
            CFRunLoopAddTimer(rl, timer.get(), kCFRunLoopDefaultMode);
        // A date already past is reported unchanged, which is why an exact comparison works.
        EXPECT_EQ(CFRunLoopGetNextTimerFireDate(rl, kCFRunLoopDefaultMode), now - 3);

        // Timers are not sources: the run does not return early for them.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
        EXPECT_EQ(log, (std::vector<std::string>{"early", "middle", "late"}));
        // A one-shot that has fired is invalid and gone from the mode. The zero-second run above
        // still reports a time-out although it emptied the mode; the next run, with time left,
        // reports that it finished.
        for (auto& timer : timers) {
            EXPECT_FALSE(CFRunLoopTimerIsValid(timer.get()));
            EXPECT_FALSE(CFRunLoopContainsTimer(rl, timer.get(), kCFRunLoopDefaultMode));
        }
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
    });
}

TEST(CFRunLoopTimer, RepeatsUntilStoppedAndCanBeRearmed) {
    onFreshThread([] {
        std::vector<std::string> log;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        TimerProbe repeating{"tick", &log, [&](CFRunLoopTimerRef) {
                                 // The third tick has already been logged when this runs, so the
                                 // loop stops after exactly three. The later fourth tick doesn't
                                 // match and leaves no stop pending.
                                 if (log.size() == 3) CFRunLoopStop(rl);
                             }};
        CFAbsoluteTime start = CFAbsoluteTimeGetCurrent();
        Held<CFRunLoopTimerRef> timer(createTimer(&repeating, start, 0.001));
        EXPECT_TRUE(CFRunLoopTimerDoesRepeat(timer.get()));
        // The default mode is one of the common modes, so CFRunLoopRun, which runs the default
        // mode, finds the timer there.
        CFRunLoopAddTimer(rl, timer.get(), kCFRunLoopCommonModes);
        // Returns when the loop is stopped or its mode is empty. A repeating timer doesn't go away
        // by itself, so the stop in the callout is what ends this.
        CFRunLoopRun();
        EXPECT_EQ(log.size(), 3u);
        EXPECT_TRUE(CFRunLoopTimerIsValid(timer.get()));
        EXPECT_GT(CFRunLoopTimerGetNextFireDate(timer.get()), start);

        // Parked far away, then brought forward: the way a time-out timer is reused.
        CFRunLoopTimerSetNextFireDate(timer.get(), CFAbsoluteTimeGetCurrent() + 1.0e6);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
        EXPECT_EQ(log.size(), 3u);
        // A date in the past makes the timer due at once, and even a run of zero seconds fires it:
        // the log grows from 3 to 4.
        CFRunLoopTimerSetNextFireDate(timer.get(), CFAbsoluteTimeGetCurrent() - 1);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
        EXPECT_EQ(log.size(), 4u);

        // Removal from the common modes takes the timer out of the default mode too, but unlike
        // invalidation leaves it valid and able to be added again.
        CFRunLoopRemoveTimer(rl, timer.get(), kCFRunLoopCommonModes);
        EXPECT_FALSE(CFRunLoopContainsTimer(rl, timer.get(), kCFRunLoopDefaultMode));
        EXPECT_TRUE(CFRunLoopTimerIsValid(timer.get()));
    });
}

TEST(CFRunLoopTimer, CalloutsMayInvalidateOthersAndReleaseThemselves) {
    onFreshThread([] {
        std::vector<std::string> log;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        TimerProbe second{"second", &log, nullptr};
        // Held as a plain reference and released at the end of the test, so it can still be passed
        // to CFRunLoopContainsTimer after its invalidation.
        CFRunLoopTimerRef secondTimer = createTimer(&second, now - 1);
        // Both timers are due when the run starts and this one has the earlier date. The second
        // must therefore be passed over although it was due in the same pass.
        TimerProbe first{"first", &log, [&](CFRunLoopTimerRef self) {
                             CFRunLoopTimerInvalidate(secondTimer);
                             CFRunLoopTimerInvalidate(self);
                             // The loop has to keep the timer alive until the callout returns.
                             // firstTimer must not be used after the run.
                             CFRelease(self); // the only reference the test had
                         }};
        // The interval of 5 makes it repeat, so it goes away through its own invalidation and not
        // as a spent one-shot.
        CFRunLoopTimerRef firstTimer = createTimer(&first, now - 2, 5);
        CFRunLoopAddTimer(rl, firstTimer, kCFRunLoopDefaultMode);
        CFRunLoopAddTimer(rl, secondTimer, kCFRunLoopDefaultMode);
        // Both timers are gone by the end, yet a run with no time reports a time-out, not a
        // finish.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false), kCFRunLoopRunTimedOut);
        EXPECT_EQ(log, std::vector<std::string>{"first"});
        EXPECT_FALSE(CFRunLoopContainsTimer(rl, secondTimer, kCFRunLoopDefaultMode));
        CFRelease(secondTimer);
    });
}

TEST(CFRunLoopSource, SignalledSourcesPerformInOrderOnce) {
    onFreshThread([] {
        std::vector<std::string> log;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        Probe a{"a", &log, nullptr, {}}, b{"b", &log, nullptr, {}}, c{"c", &log, nullptr, {}};
        // Orders 2, 0 and 1 for a, b and c. They are added and signalled as a, b, c, so the log b,
        // c, a can come only from the order values.
        Held<CFRunLoopSourceRef> sa(createSource(&a, 2)), sb(createSource(&b, 0)), sc(createSource(&c, 1));
        for (CFRunLoopSourceRef s : {sa.get(), sb.get(), sc.get()})
            CFRunLoopAddSource(rl, s, kCFRunLoopDefaultMode);
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true),
                  kCFRunLoopRunTimedOut); // nothing signalled
        for (CFRunLoopSourceRef s : {sa.get(), sb.get(), sc.get()})
            CFRunLoopSourceSignal(s);
        // One run performs all three: returning after a handled source does not cut the pass short
        // after the first.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, true), kCFRunLoopRunHandledSource);
        EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "a"}));
        // Performing uses up the signal, so a second run finds nothing to do and the log stays at
        // 3.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true), kCFRunLoopRunTimedOut);
        EXPECT_EQ(log.size(), 3u);
        // Invalidated while the probes still exist, since cancelProbe writes to them.
        for (CFRunLoopSourceRef s : {sa.get(), sb.get(), sc.get()})
            CFRunLoopSourceInvalidate(s);
    });
}

TEST(CFRunLoopSource, ScheduleAndCancelFollowMembership) {
    onFreshThread([] {
        std::vector<std::string> log;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        Probe probe{"p", &log, nullptr, {}};
        Held<CFRunLoopSourceRef> source(createSource(&probe));
        CFRunLoopAddSource(rl, source.get(), kCFRunLoopCommonModes);
        // Must not schedule a second time; the list checked at the end has one "schedule" for each
        // mode.
        CFRunLoopAddSource(rl, source.get(), kCFRunLoopCommonModes); // already there
        EXPECT_TRUE(CFRunLoopContainsSource(rl, source.get(), kCFRunLoopCommonModes));
        EXPECT_TRUE(CFRunLoopContainsSource(rl, source.get(), kCFRunLoopDefaultMode));
        EXPECT_FALSE(CFRunLoopContainsSource(rl, source.get(), kOtherMode));

        // A mode made common later gets the common items, and the source performs there.
        CFRunLoopAddCommonMode(rl, kOtherMode);
        EXPECT_TRUE(CFRunLoopContainsSource(rl, source.get(), kOtherMode));
        CFRunLoopSourceSignal(source.get());
        EXPECT_EQ(CFRunLoopRunInMode(kOtherMode, 10, true), kCFRunLoopRunHandledSource);
        EXPECT_EQ(log, std::vector<std::string>{"p"});

        // Leaves this one mode; the source stays in the default mode and remains valid.
        CFRunLoopRemoveSource(rl, source.get(), kOtherMode);
        // Cancels the source in the mode it still belongs to. kOtherMode was cancelled by the
        // removal and gets no second entry.
        CFRunLoopSourceInvalidate(source.get());
        EXPECT_FALSE(CFRunLoopSourceIsValid(source.get()));
        EXPECT_FALSE(CFRunLoopContainsSource(rl, source.get(), kCFRunLoopCommonModes));
        CFRunLoopAddSource(rl, source.get(), kCFRunLoopDefaultMode); // invalid: ignored
        EXPECT_FALSE(CFRunLoopContainsSource(rl, source.get(), kCFRunLoopDefaultMode));
        // The whole history: adding to the common modes, making OtherMode common, removal from
        // OtherMode, invalidation. The repeated add and the add after invalidation leave no entry.
        EXPECT_EQ(probe.scheduled,
                  (std::vector<std::string>{"schedule kCFRunLoopDefaultMode", "schedule OtherMode",
                                            "cancel OtherMode", "cancel kCFRunLoopDefaultMode"}));
    });
}

TEST(CFRunLoopSource, PerformMayInvalidateAndReleaseItselfAndNestRuns) {
    onFreshThread([] {
        std::vector<std::string> log;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        // No run is in progress, so there is no current mode.
        EXPECT_EQ(CFRunLoopCopyCurrentMode(rl), nullptr);
        Probe inner{"inner", &log, nullptr, {}};
        CFRunLoopSourceRef innerSource = createSource(&inner);
        // In a mode of its own, so the outer run in the default mode can't perform it; the nested
        // run has to.
        CFRunLoopAddSource(rl, innerSource, kOtherMode);
        Probe outer{"outer", &log, nullptr, {}};
        CFRunLoopSourceRef outerSource = createSource(&outer);
        // Set after the source was made, which works because the source holds a pointer to the
        // probe and the action is looked up when it performs. The lambda itself lives in the
        // probe, so releasing the source doesn't destroy it while it runs.
        outer.action = [&] {
            Held<CFStringRef> mode(CFRunLoopCopyCurrentMode(rl));
            EXPECT_TRUE(CFEqual(mode.get(), kCFRunLoopDefaultMode));
            CFRunLoopSourceSignal(innerSource);
            // The nested run handles the inner source and returns here, while the outer source is
            // still performing.
            EXPECT_EQ(CFRunLoopRunInMode(kOtherMode, 10, true), kCFRunLoopRunHandledSource);
            CFRunLoopSourceInvalidate(outerSource);
            // Drops the test's last reference during the source's own perform, so the loop must
            // hold one until the perform returns. Neither source may be used after the run.
            CFRelease(outerSource);
            CFRunLoopSourceInvalidate(innerSource);
            CFRelease(innerSource);
        };
        // During the nested run the current mode is the inner one, not the default mode of the run
        // around it.
        inner.action = [&] {
            Held<CFStringRef> mode(CFRunLoopCopyCurrentMode(rl));
            EXPECT_TRUE(CFEqual(mode.get(), kOtherMode));
        };
        CFRunLoopAddSource(rl, outerSource, kCFRunLoopDefaultMode);
        CFRunLoopSourceSignal(outerSource);
        // The only item of the default mode went away, so the run finishes.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
        EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner"}));
        EXPECT_EQ(CFRunLoopCopyCurrentMode(rl), nullptr);
    });
}

TEST(CFRunLoop, StopFromACallbackEndsCFRunLoopRun) {
    onFreshThread([] {
        std::vector<std::string> log;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        // The stop is requested inside the perform, so the name is logged before the run ends.
        Probe probe{"stopper", &log, [&] { CFRunLoopStop(rl); }, {}};
        Held<CFRunLoopSourceRef> source(createSource(&probe));
        CFRunLoopAddSource(rl, source.get(), kCFRunLoopDefaultMode);
        CFRunLoopSourceSignal(source.get());
        CFRunLoopRun();
        EXPECT_EQ(log, std::vector<std::string>{"stopper"});
        // The source is still valid and in the mode; a new signal is enough to make it perform
        // again.
        CFRunLoopSourceSignal(source.get());
        // CFRunLoopRun returns nothing, so this second run is what shows the reason. Passing false
        // means a handled source doesn't end the run, which leaves the stop.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, false), kCFRunLoopRunStopped);
        CFRunLoopSourceInvalidate(source.get());
    });
}

// Another thread waits until the loop sleeps, then acts on it.
TEST(CFRunLoop, OtherThreadsWakeAndStopASleepingLoop) {
    enum class Act { SignalAndWake, Stop };
    struct Case {
        Act act;
        CFRunLoopRunResult expected;
        size_t performed;
    };
    // With a signal the source performs once and ends the run as handled. With a stop the run ends
    // with the source never performed.
    for (const Case& c : {Case{Act::SignalAndWake, kCFRunLoopRunHandledSource, 1},
                          Case{Act::Stop, kCFRunLoopRunStopped, 0}}) {
        onFreshThread([&] {
            std::vector<std::string> log;
            CFRunLoopRef rl = CFRunLoopGetCurrent();
            Probe probe{"woken", &log, nullptr, {}};
            Held<CFRunLoopSourceRef> source(createSource(&probe));
            CFRunLoopAddSource(rl, source.get(), kCFRunLoopDefaultMode);
            EXPECT_FALSE(CFRunLoopIsWaiting(rl));
            std::thread other([&] {
                // Acting before the loop sleeps would test a pending signal or stop instead of a
                // wake-up.
                while (!CFRunLoopIsWaiting(rl))
                    std::this_thread::yield();
                if (c.act == Act::SignalAndWake) {
                    // Signalling marks the source but doesn't wake the loop, hence the explicit
                    // wake-up. The signal goes first: a loop woken before it could find nothing to
                    // do and sleep again. CFRunLoopStop needs no wake-up of its own.
                    CFRunLoopSourceSignal(source.get());
                    CFRunLoopWakeUp(rl);
                } else {
                    CFRunLoopStop(rl);
                }
            });
            EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, true), c.expected);
            // The thread uses this lambda's locals by reference, so it must end before they do.
            other.join();
            EXPECT_FALSE(CFRunLoopIsWaiting(rl));
            EXPECT_EQ(log.size(), c.performed);
            CFRunLoopSourceInvalidate(source.get());
        });
    }
}

TEST(CFRunLoop, ItemsAddedFromAnotherThreadWakeTheLoop) {
    onFreshThread([] {
        std::vector<std::string> log;
        CFRunLoopRef rl = CFRunLoopGetCurrent();
        TimerProbe far{"far", &log, nullptr};
        Held<CFRunLoopTimerRef> farTimer(createTimer(&far, CFAbsoluteTimeGetCurrent() + 1.0e6));
        // Keeps the mode from being empty; without it the run would finish at once and never wait
        // for the other thread.
        CFRunLoopAddTimer(rl, farTimer.get(), kCFRunLoopDefaultMode);
        TimerProbe near{"near", &log, [&](CFRunLoopTimerRef) { CFRunLoopStop(rl); }};
        // Starts out far away, so adding it doesn't make anything due. It is the change of date
        // afterwards that must reach the sleeping loop.
        Held<CFRunLoopTimerRef> nearTimer(createTimer(&near, CFAbsoluteTimeGetCurrent() + 1.0e6));
        std::thread other([&] {
            while (!CFRunLoopIsWaiting(rl))
                std::this_thread::yield();
            CFRunLoopAddTimer(rl, nearTimer.get(), kCFRunLoopDefaultMode);
            CFRunLoopTimerSetNextFireDate(nearTimer.get(), CFAbsoluteTimeGetCurrent() - 1);
        });
        // The near timer's callout runs on the loop's thread and stops it, so this result shows
        // that both changes arrived.
        EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0e6, false), kCFRunLoopRunStopped);
        other.join();
        EXPECT_EQ(log, std::vector<std::string>{"near"});
        // The near timer was a one-shot and ended when it fired; the far one is still in the mode.
        CFRunLoopTimerInvalidate(farTimer.get());
    });
}

TEST(CFRunLoop, ThreadEndReleasesItsLoopAndItems) {
    // The log and probe live outside the thread because cancelProbe still writes to the probe
    // while the loop is torn down.
    std::vector<std::string> log;
    Probe probe{"p", &log, nullptr, {}};
    CFRunLoopSourceRef source = createSource(&probe);
    // The thread ends with the source still in its loop: nothing here runs, removes or invalidates
    // it.
    onFreshThread([&] { CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode); });
    // Only the reference from createSource is left, so the loop and its mode have let go of theirs
    // by the time onFreshThread returns.
    EXPECT_EQ(CFGetRetainCount(source), 1);
    // Tearing the loop down cancels the source just as a removal would.
    EXPECT_EQ(probe.scheduled.back(), "cancel kCFRunLoopDefaultMode");
    CFRelease(source);
}

} // namespace
