// ServiceBinding and ServicesManager: registration, lookup by the concatenated key, empty factories.
#include "SubmissionTestKinds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace submission_test;
using QenSubSDK::ServiceBinding;
using QenSubSDK::ServicesManager;
using QenSubSDK::Submission;

namespace {

// A factory that counts its calls and returns `result` (not owned, never a real submission).
struct CountingFactory {
    // The counter lives outside the factory, so copies of the factory held by bindings all count
    // into the same int.
    int* calls;
    Submission* result;
    Submission* operator()(const void*) const {
        ++*calls;
        return result;
    }
};

// The two markers are only compared as addresses and must never be dereferenced or deleted.
Submission* const kMarker = reinterpret_cast<Submission*>(0x10);
Submission* const kOtherMarker = reinterpret_cast<Submission*>(0x20);
const void* const kSerialized = CFSTR("serialized");

} // namespace

// Refused requests must return false, run no factory and leave the caller's result pointer as it
// was. That pointer starts as kOtherMarker, so any write to it would show.
TEST(ServicesManager, InstantiationChecksInputKeyAndFactoryBeforeCalling) {
    ServicesManager manager;
    int calls = 0;
    manager.createServiceBinding("svc", "prod", "comp", ServiceBinding(CountingFactory{&calls, kMarker}));
    // Registering an empty factory is accepted; the refusal comes only when the binding is
    // instantiated.
    manager.createServiceBinding("empty", "prod", "comp", ServiceBinding(ServiceBinding::Factory()));
    struct Case {
        const char* name;
        const void* serialized;
        const char* service;
        bool found;
    };
    // The NULL serialized form is paired with a registered key, so the missing input is the only
    // reason for that refusal.
    const Case cases[] = {
        {"registered", kSerialized, "svc", true},        {"NULL serialized form", nullptr, "svc", false},
        {"unregistered", kSerialized, "other", false},   {"empty factory", kSerialized, "empty", false},
        {"NULL component", kSerialized, nullptr, false},
    };
    for (const Case& c : cases) {
        calls = 0;
        Submission* result = kOtherMarker;
        EXPECT_EQ(manager.instantiateBinding(c.serialized, c.service, "prod", "comp", &result), c.found)
            << c.name;
        EXPECT_EQ(result, c.found ? kMarker : kOtherMarker) << c.name;
        EXPECT_EQ(calls, c.found ? 1 : 0) << c.name;
    }
}

// All three registrations give the key "abcd", since the parts are joined without a separator. The
// later two are dropped silently, so asking for "a", "bc", "d" runs the factory registered as
// "ab", "c", "d".
TEST(ServicesManager, FirstRegistrationWinsAndKeysAreConcatenated) {
    ServicesManager manager;
    int firstCalls = 0;
    int secondCalls = 0;
    manager.createServiceBinding("ab", "c", "d", ServiceBinding(CountingFactory{&firstCalls, kMarker}));
    manager.createServiceBinding("ab", "c", "d", ServiceBinding(CountingFactory{&secondCalls, kOtherMarker}));
    manager.createServiceBinding("a", "bc", "d", ServiceBinding(CountingFactory{&secondCalls, kOtherMarker}));
    Submission* result = nullptr;
    EXPECT_TRUE(manager.instantiateBinding(kSerialized, "a", "bc", "d", &result));
    EXPECT_EQ(result, kMarker);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

// True only says that a factory was found and run. The caller's pointer is overwritten with NULL
// here, so callers have to check it as well.
TEST(ServicesManager, FactoryReturningNullIsFoundWithANullResult) {
    ServicesManager manager;
    int calls = 0;
    manager.createServiceBinding("svc", "prod", "comp", ServiceBinding(CountingFactory{&calls, nullptr}));
    Submission* result = kMarker;
    EXPECT_TRUE(manager.instantiateBinding(kSerialized, "svc", "prod", "comp", &result));
    EXPECT_EQ(result, nullptr);
}

// The factory's exception reaches the caller unchanged, and the result pointer keeps the value it
// had before the call.
TEST(ServicesManager, FactoryExceptionsPassThrough) {
    ServicesManager manager;
    manager.createServiceBinding("svc", "prod", "comp", ServiceBinding([](const void*) -> Submission* {
                                     throw QenException::RuntimeError("factory", nullptr, 5);
                                 }));
    Submission* result = kMarker;
    EXPECT_THROW(manager.instantiateBinding(kSerialized, "svc", "prod", "comp", &result),
                 QenException::RuntimeError);
    EXPECT_EQ(result, kMarker);
}

// Each position is NULL once. The exception is raised at registration, although a NULL part in a
// look-up only gives false.
TEST(ServicesManager, NullComponentsAreRejectedAtRegistration) {
    ServicesManager manager;
    ServiceBinding binding(ServiceBinding::Factory{});
    EXPECT_THROW(manager.createServiceBinding(nullptr, "p", "c", binding), QenException::LogicError);
    EXPECT_THROW(manager.createServiceBinding("s", nullptr, "c", binding), QenException::LogicError);
    EXPECT_THROW(manager.createServiceBinding("s", "p", nullptr, binding), QenException::LogicError);
}

TEST(ServiceBinding, CopiesAndSelfAssignmentKeepTheFactoryWorking) {
    int calls = 0;
    ServiceBinding binding(CountingFactory{&calls, kMarker});
    // Assigning through a reference makes this a real self-assignment without the compiler warning
    // that the direct form can cause.
    ServiceBinding& alias = binding;
    binding = alias;
    ServiceBinding copy(binding);
    ServiceBinding assigned(ServiceBinding::Factory{});
    assigned = copy;
    ServicesManager manager;
    // Empty strings are valid parts, unlike NULL, so the keys here are just the service names.
    manager.createServiceBinding("self", "", "", binding);
    manager.createServiceBinding("copy", "", "", copy);
    manager.createServiceBinding("assigned", "", "", assigned);
    for (const char* service : {"self", "copy", "assigned"}) {
        Submission* result = nullptr;
        EXPECT_TRUE(manager.instantiateBinding(kSerialized, service, "", "", &result)) << service;
        EXPECT_EQ(result, kMarker) << service;
    }
    // One call for each of the three bindings: the copies share the counter of the original.
    EXPECT_EQ(calls, 3);
}

TEST(ServicesManager, GetReturnsOneInstance) {
    EXPECT_EQ(&ServicesManager::get(), &ServicesManager::get());
    // A factory registered through one call is found through every later one, and by deserialize.
    int calls = 0;
    // This registry lasts as long as the process and the first registration of a key wins, so the
    // key must not be used by another test in the same program.
    ServicesManager::get().createServiceBinding("OneInstance", "Get", "Test",
                                                ServiceBinding(CountingFactory{&calls, nullptr}));
    Submission* result = kMarker;
    EXPECT_TRUE(
        ServicesManager::get().instantiateBinding(kSerialized, "OneInstance", "Get", "Test", &result));
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(calls, 1);
    const void* keys[] = {CFSTR("Binding"), CFSTR("Properties"), CFSTR("SubmissionData")};
    // In the serialized form the three parts are joined by slashes, and deserialize gets from this
    // text to the same factory, which raises the count to 2.
    const void* values[] = {CFSTR("OneInstance/Get/Test"), kSerialized, kSerialized};
    ZCFObject<CFDictionaryRef> serialized(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 3,
                                                             &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks),
                                          true);
    CFErrorRef rawError = nullptr;
    EXPECT_EQ(Submission::deserialize(serialized, &rawError), nullptr);
    ZCFObject<CFErrorRef> error(rawError);
    EXPECT_EQ(calls, 2);
    ASSERT_NE(error.get(), nullptr);
    EXPECT_EQ(CFErrorGetCode(error), 1); // the factory gave NULL
    // A manager of one's own is another registry.
    ServicesManager own;
    // The key is unknown to the separate manager, so the factory does not run and the count stays
    // at 2.
    EXPECT_FALSE(own.instantiateBinding(kSerialized, "OneInstance", "Get", "Test", &result));
    EXPECT_EQ(calls, 2);
}

// Rebuilds on several threads while new bindings are registered: every look-up finds the factory of
// its key, and a factory that registers a binding itself (as a rebuild may) does not block the others.
TEST(ServicesManager, LookUpsAndRegistrationsFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    ServicesManager manager;
    std::atomic<int> nestedCalls{0};
    // The factory calls back into the manager that is running it. A manager that held a plain
    // mutex during the factory call would deadlock here.
    manager.createServiceBinding("shared", "p", "c", ServiceBinding([&manager, &nestedCalls](const void*) {
                                     // fetch_add gives each call its own number, so no two nested
                                     // registrations share a key.
                                     const int n = nestedCalls.fetch_add(1);
                                     manager.createServiceBinding(
                                         "nested", "p", std::to_string(n).c_str(),
                                         ServiceBinding([](const void*) { return kOtherMarker; }));
                                     return kMarker;
                                 }));
    // Each thread writes only its own slot, so the counts need no lock. They are read after the
    // joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&manager, &mismatches, t] {
            // Every thread gets its own marker, for example 0x130 for thread 3, and none equals
            // kMarker or kOtherMarker. A look-up that returned another thread's factory would
            // therefore be counted as a mismatch.
            Submission* const mine = reinterpret_cast<Submission*>(0x100 + 0x10 * t);
            for (int round = 0; round < kRounds; ++round) {
                // The thread and round numbers, such as "3-17", keep every key new; with a
                // repeated key the first registration would win.
                const std::string component = std::to_string(t) + "-" + std::to_string(round);
                manager.createServiceBinding("own", "p", component.c_str(),
                                             ServiceBinding([mine](const void*) { return mine; }));
                Submission* own = nullptr;
                Submission* shared = nullptr;
                if (!manager.instantiateBinding(kSerialized, "own", "p", component.c_str(), &own) ||
                    own != mine)
                    ++mismatches[t];
                if (!manager.instantiateBinding(kSerialized, "shared", "p", "c", &shared) ||
                    shared != kMarker)
                    ++mismatches[t];
            }
        });
    // A std::thread that is still joinable when destroyed ends the program, so all are joined
    // before anything is checked.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    // Each nested registration went in.
    Submission* result = nullptr;
    // The shared factory runs 8 * 200 = 1600 times, numbered from 0, so 1599 is the last nested
    // binding and exists only if every one of those calls took place.
    EXPECT_TRUE(manager.instantiateBinding(kSerialized, "nested", "p",
                                           std::to_string(kThreads * kRounds - 1).c_str(), &result));
    EXPECT_EQ(result, kOtherMarker);
}
