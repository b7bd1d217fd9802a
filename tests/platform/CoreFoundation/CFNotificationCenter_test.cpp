// The local notification center: matching by name and object, delivery order, removal during a post,
// concurrent use.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

CFNotificationCenterRef center() {
    return CFNotificationCenterGetLocalCenter();
}

// An observer that records what it receives and may act during delivery.
struct Observer {
    std::string label;
    std::vector<std::string>* log;
    std::function<void()> action;
    CFDictionaryRef lastUserInfo = nullptr;
    const void* lastObject = nullptr;

    ~Observer() { CFNotificationCenterRemoveEveryObserver(center(), this); }
};

void received(CFNotificationCenterRef c, void* observer, CFNotificationName name, const void* object,
              CFDictionaryRef userInfo) {
    EXPECT_EQ(c, center());
    EXPECT_NE(name, nullptr);
    Observer* o = static_cast<Observer*>(observer);
    o->log->push_back(o->label);
    o->lastUserInfo = userInfo;
    o->lastObject = object;
    if (o->action) o->action();
}

void receivedOther(CFNotificationCenterRef, void* observer, CFNotificationName, const void*,
                   CFDictionaryRef) {
    Observer* o = static_cast<Observer*>(observer);
    o->log->push_back(o->label + "'");
}

void observe(Observer& o, CFStringRef name, const void* object) {
    CFNotificationCenterAddObserver(center(), &o, received, name, object,
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
}

const CFStringRef kDone = CFSTR("com.example.test.done");
const CFStringRef kOther = CFSTR("com.example.test.other");

TEST(CFNotificationCenter, TheLocalCenterIsOneObject) {
    EXPECT_NE(center(), nullptr);
    EXPECT_EQ(center(), CFNotificationCenterGetLocalCenter());
    EXPECT_EQ(CFGetTypeID(center()), CFNotificationCenterGetTypeID());
    CFRelease(CFRetain(center())); // immortal
}

TEST(CFNotificationCenter, DeliversByNameAndObject) {
    int objectA = 0, objectB = 0;
    struct Case {
        const char* what;
        CFStringRef postName;
        const void* postObject;
        std::vector<std::string> expected;
    };
    // Observers: "done/any", "done/A", "any/any", "any/B", "other/any", in this order.
    const Case cases[] = {
        {"done, no object", kDone, nullptr, {"done/any", "any/any"}},
        {"done, A", kDone, &objectA, {"done/any", "done/A", "any/any"}},
        {"done, B", kDone, &objectB, {"done/any", "any/any", "any/B"}},
        {"other, B", kOther, &objectB, {"any/any", "any/B", "other/any"}},
        {"unknown name", CFSTR("com.example.test.unknown"), nullptr, {"any/any"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        Observer doneAny{"done/any", &log, nullptr}, doneA{"done/A", &log, nullptr},
            anyAny{"any/any", &log, nullptr}, anyB{"any/B", &log, nullptr},
            otherAny{"other/any", &log, nullptr};
        observe(doneAny, kDone, nullptr);
        observe(doneA, kDone, &objectA);
        observe(anyAny, nullptr, nullptr);
        observe(anyB, nullptr, &objectB);
        observe(otherAny, kOther, nullptr);
        CFNotificationCenterPostNotification(center(), c.postName, c.postObject, nullptr, false);
        EXPECT_EQ(log, c.expected);
    }
}

TEST(CFNotificationCenter, NamesMatchByValueAndUserInfoPassesThrough) {
    std::vector<std::string> log;
    Observer o{"o", &log, nullptr};
    CFStringRef built = CFStringCreateWithCString(nullptr, "com.example.test.done", kCFStringEncodingUTF8);
    observe(o, built, nullptr);
    CFRelease(built); // the center keeps its own copy
    const void* keys[] = {CFSTR("Result")};
    const void* values[] = {CFSTR("0")};
    CFDictionaryRef userInfo = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
    int object = 0;
    CFNotificationCenterPostNotificationWithOptions(center(), kDone, &object, userInfo,
                                                    kCFNotificationDeliverImmediately);
    EXPECT_EQ(log, std::vector<std::string>{"o"});
    EXPECT_EQ(o.lastUserInfo, userInfo);
    EXPECT_EQ(o.lastObject, &object);
    CFRelease(userInfo);
}

TEST(CFNotificationCenter, RegisteringAgainReplacesTheCallback) {
    std::vector<std::string> log;
    Observer o{"o", &log, nullptr};
    observe(o, kDone, nullptr);
    CFNotificationCenterAddObserver(center(), &o, receivedOther, kDone, nullptr,
                                    CFNotificationSuspensionBehaviorDrop);
    CFNotificationCenterPostNotification(center(), kDone, nullptr, nullptr, true);
    EXPECT_EQ(log, std::vector<std::string>{"o'"});
}

TEST(CFNotificationCenter, RemovalByNameObjectOrAll) {
    int object = 0;
    struct Case {
        const char* what;
        CFStringRef name;
        const void* object;
        bool every;
        size_t doneCalls, otherCalls; // by a post of done with the object, and one of other
    };
    // The observer's registrations: done/any, done/object, other/any.
    const Case cases[] = {
        {"by name", kDone, nullptr, false, 0, 1},
        {"the other name", kOther, nullptr, false, 2, 0},
        {"by object", nullptr, &object, false, 1, 1},
        {"name and object", kDone, &object, false, 1, 1},
        {"any name and object", nullptr, nullptr, false, 0, 0},
        {"every", nullptr, nullptr, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> doneLog, otherLog, bystanderLog;
        Observer o{"o", &doneLog, nullptr};
        Observer bystander{"bystander", &bystanderLog, nullptr};
        observe(bystander, kDone, nullptr);
        observe(o, kDone, nullptr);
        observe(o, kDone, &object);
        observe(o, kOther, nullptr);
        if (c.every) {
            CFNotificationCenterRemoveEveryObserver(center(), &o);
        } else {
            CFNotificationCenterRemoveObserver(center(), &o, c.name, c.object);
        }
        CFNotificationCenterPostNotification(center(), kDone, &object, nullptr, false);
        o.log = &otherLog;
        CFNotificationCenterPostNotification(center(), kOther, nullptr, nullptr, false);
        EXPECT_EQ(doneLog.size(), c.doneCalls);
        EXPECT_EQ(otherLog.size(), c.otherCalls);
        EXPECT_EQ(bystanderLog.size(), 1u);
    }
}

TEST(CFNotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringAPost) {
    std::vector<std::string> log;
    Observer first{"first", &log, nullptr}, second{"second", &log, nullptr}, third{"third", &log, nullptr};
    Observer latecomer{"latecomer", &log, nullptr};
    first.action = [&] {
        CFNotificationCenterRemoveEveryObserver(center(), &first);
        CFNotificationCenterRemoveObserver(center(), &second, kDone, nullptr);
        observe(latecomer, kDone, nullptr);
    };
    observe(first, kDone, nullptr);
    observe(second, kDone, nullptr);
    observe(third, kDone, nullptr);
    CFNotificationCenterPostNotification(center(), kDone, nullptr, nullptr, false);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));
    log.clear();
    CFNotificationCenterPostNotification(center(), kDone, nullptr, nullptr, false);
    EXPECT_EQ(log, (std::vector<std::string>{"third", "latecomer"}));
}

TEST(CFNotificationCenter, ConcurrentRegistrationAndPosting) {
    constexpr int kThreads = 4, kRounds = 500;
    std::vector<std::thread> threads;
    std::vector<int> delivered(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &delivered] {
            std::vector<std::string> log;
            Observer o{"o", &log, nullptr};
            CFStringRef name = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("com.example.test.%d"), t);
            for (int round = 0; round < kRounds; ++round) {
                observe(o, name, nullptr);
                CFNotificationCenterPostNotification(center(), name, nullptr, nullptr, false);
                CFNotificationCenterRemoveObserver(center(), &o, name, nullptr);
                CFNotificationCenterPostNotification(center(), name, nullptr, nullptr, false);
            }
            delivered[t] = static_cast<int>(log.size());
            CFRelease(name);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : delivered)
        EXPECT_EQ(count, kRounds);
}

} // namespace
