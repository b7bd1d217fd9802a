// CFDictionary and CFMutableDictionary: callback semantics (retain counts, copied string keys, raw
// pointers), add/set/replace/remove, large tables with removals, matching key and value order,
// deterministic iteration, deep equality and concurrent reads.
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using qensub_test::cfString;
using qensub_test::Held;

// CFNumberCreate reads the value through the pointer during the call, so the address of a
// parameter is enough. The new reference passes to the Held, which gives it up when it goes out of
// scope.
Held<CFNumberRef> number(SInt64 value) {
    return Held<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
}

// Capacity 0 sets no size limit. The type callbacks retain what is stored and match keys with
// CFEqual, so a lookup succeeds with a separately created key of equal value.
Held<CFMutableDictionaryRef> typeDictionary() {
    return Held<CFMutableDictionaryRef>(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks));
}

// The key must be present and its value a CFNumber, because the lookup result goes to
// CFNumberGetValue unchecked. Callers that may meet an absent key test for it first.
SInt64 intValue(CFDictionaryRef dict, CFTypeRef key) {
    SInt64 value = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, key)), kCFNumberSInt64Type, &value);
    return value;
}

// Makes a pointer that is only a number and must not be dereferenced. It fits only dictionaries
// with null callbacks, since the type callbacks would treat it as an object.
const void* raw(uintptr_t value) {
    return reinterpret_cast<const void*>(value);
}

TEST(CFDictionary, TypeCallBacksRetainKeysAndValues) {
    Held<CFStringRef> key = cfString("key");
    Held<CFNumberRef> first = number(1), second = number(2);
    Held<CFMutableDictionaryRef> dict = typeDictionary();
    CFDictionarySetValue(dict.get(), key.get(), first.get());
    // One count belongs to the test's Held and the other to the dictionary.
    EXPECT_EQ(CFGetRetainCount(key.get()), 2);
    EXPECT_EQ(CFGetRetainCount(first.get()), 2);
    CFDictionarySetValue(dict.get(), key.get(), second.get());
    // Replacing a value releases the old one and retains the new one: first goes from 2 to 1,
    // second from 1 to 2.
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
    EXPECT_EQ(CFGetRetainCount(second.get()), 2);
    EXPECT_EQ(CFGetRetainCount(key.get()), 2); // the stored key stays
    // Storing the value that is already there must leave its count balanced, at 2 and not 3.
    CFDictionarySetValue(dict.get(), key.get(), second.get());
    EXPECT_EQ(CFGetRetainCount(second.get()), 2);
    {
        // Copying a mutable dictionary makes a separate one with its own references, so second has
        // three owners: the test, dict and copy. The inner scope drops the copy again before the
        // removal below is counted.
        Held<CFDictionaryRef> copy(CFDictionaryCreateCopy(nullptr, dict.get()));
        EXPECT_EQ(CFGetRetainCount(second.get()), 3);
    }
    CFDictionaryRemoveValue(dict.get(), key.get());
    EXPECT_EQ(CFGetRetainCount(key.get()), 1);
    EXPECT_EQ(CFGetRetainCount(second.get()), 1);
    // Fills the dictionary again so that its destruction, and not a removal, has a key and a value
    // to release.
    CFDictionarySetValue(dict.get(), key.get(), first.get());
    dict.reset();
    EXPECT_EQ(CFGetRetainCount(key.get()), 1);
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
}

TEST(CFDictionary, CopyStringKeysStoreImmutableCopies) {
    Held<CFMutableStringRef> key(CFStringCreateMutable(nullptr, 0));
    CFStringAppendCString(key.get(), "name", kCFStringEncodingUTF8);
    Held<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // These key callbacks copy the string on insertion. The count of 1 below shows that the
    // caller's mutable string itself was not retained.
    CFDictionarySetValue(dict.get(), key.get(), kCFBooleanTrue);
    EXPECT_EQ(CFGetRetainCount(key.get()), 1);
    const void* storedKey = nullptr;
    // The array needs room for every entry, here one. A null values array skips the values.
    CFDictionaryGetKeysAndValues(dict.get(), &storedKey, nullptr);
    EXPECT_NE(storedKey, key.get());
    EXPECT_TRUE(CFEqual(storedKey, CFSTR("name")));

    // The caller's string now reads "name-changed". Had the dictionary stored that object, its key
    // would have changed under it and the entry could no longer be found as "name".
    CFStringAppendCString(key.get(), "-changed", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFDictionaryContainsKey(dict.get(), CFSTR("name")));
    EXPECT_FALSE(CFDictionaryContainsKey(dict.get(), key.get()));
}

TEST(CFDictionary, NullCallBacksStoreRawPointers) {
    // With null callbacks nothing is retained or released, and keys and values are compared by
    // pointer.
    Held<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
    // Starting at 1 keeps every key and value non-null, so a null lookup result can only mean an
    // absent key.
    for (uintptr_t i = 1; i <= 100; ++i)
        CFDictionarySetValue(dict.get(), raw(i), raw(i * 10));
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 100);
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), raw(42)), raw(420));
    EXPECT_TRUE(CFDictionaryContainsValue(dict.get(), raw(1000)));
    EXPECT_FALSE(CFDictionaryContainsKey(dict.get(), raw(101)));
    Held<CFDictionaryRef> copy(CFDictionaryCreateCopy(nullptr, dict.get()));
    EXPECT_EQ(CFDictionaryGetValue(copy.get(), raw(7)), raw(70));
    // One side is immutable and the other mutable; equality looks at the entries and not at
    // mutability.
    EXPECT_TRUE(CFEqual(copy.get(), dict.get()));
}

TEST(CFDictionary, AddSetReplaceAndRemove) {
    Held<CFMutableDictionaryRef> dict = typeDictionary();
    Held<CFNumberRef> one = number(1), two = number(2), three = number(3);
    // Each step works on the state its predecessors left, so the rows cannot be reordered without
    // changing the expected numbers. The values are borrowed from one, two and three, which
    // outlive the table.
    struct Step {
        void (*op)(CFMutableDictionaryRef, const void*, const void*);
        CFStringRef key;
        CFNumberRef value;
        CFIndex count;
        SInt64 valueOfA; // -1: absent
    };
    // Replace does nothing while "a" is absent. The first Add inserts 1, the second leaves it
    // alone because the key exists, Replace then changes it to 2 and Set to 3. Set also inserts:
    // "b" raises the count to 2 while "a" stays at 3.
    const Step steps[] = {
        {CFDictionaryReplaceValue, CFSTR("a"), one.get(), 0, -1},
        {CFDictionaryAddValue, CFSTR("a"), one.get(), 1, 1},
        {CFDictionaryAddValue, CFSTR("a"), two.get(), 1, 1},
        {CFDictionaryReplaceValue, CFSTR("a"), two.get(), 1, 2},
        {CFDictionarySetValue, CFSTR("a"), three.get(), 1, 3},
        {CFDictionarySetValue, CFSTR("b"), one.get(), 2, 3},
    };
    for (const Step& step : steps) {
        step.op(dict.get(), step.key, step.value);
        EXPECT_EQ(CFDictionaryGetCount(dict.get()), step.count);
        EXPECT_EQ(CFDictionaryContainsKey(dict.get(), CFSTR("a")), step.valueOfA != -1);
        // intValue needs a present key, so the value is read only when the row expects one.
        if (step.valueOfA != -1) {
            EXPECT_EQ(intValue(dict.get(), CFSTR("a")), step.valueOfA);
        }
    }
    EXPECT_EQ(CFDictionaryGetCountOfKey(dict.get(), CFSTR("b")), 1);
    // By now "a" holds three, so one is stored under "b" alone.
    EXPECT_EQ(CFDictionaryGetCountOfValue(dict.get(), one.get()), 1);
    const void* found = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(dict.get(), CFSTR("b"), &found));
    EXPECT_EQ(found, one.get());
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(dict.get(), CFSTR("c"), &found));
    // Removing an absent key is a no-op, so of these two calls only the second lowers the count,
    // from 2 to 1.
    CFDictionaryRemoveValue(dict.get(), CFSTR("c"));
    CFDictionaryRemoveValue(dict.get(), CFSTR("a"));
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 1);
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("a")), nullptr);
    CFDictionaryRemoveAllValues(dict.get());
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 0);
    // A dictionary that was emptied must still accept new entries.
    CFDictionarySetValue(dict.get(), CFSTR("a"), one.get());
    EXPECT_EQ(intValue(dict.get(), CFSTR("a")), 1);
}

TEST(CFDictionary, ManyEntriesWithRemovals) {
    constexpr SInt64 kCount = 10000;
    Held<CFMutableDictionaryRef> dict = typeDictionary();
    // The key and value temporaries die at the end of each statement, which leaves the dictionary
    // as their only owner. Every later lookup uses a new number object and so depends on equality,
    // not on identity.
    for (SInt64 i = 0; i < kCount; ++i)
        CFDictionarySetValue(dict.get(), number(i).get(), cfString(std::to_string(i)).get());
    ASSERT_EQ(CFDictionaryGetCount(dict.get()), kCount);
    for (SInt64 i = 0; i < kCount; i += 2)
        CFDictionaryRemoveValue(dict.get(), number(i).get());
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), kCount / 2);
    // Removing half of the keys must neither hide a surviving entry nor leave a removed one
    // reachable, so all 10000 keys are looked up.
    for (SInt64 i = 0; i < kCount; ++i) {
        Held<CFNumberRef> key = number(i);
        const void* value = CFDictionaryGetValue(dict.get(), key.get());
        if (i % 2 == 0) {
            ASSERT_EQ(value, nullptr) << i;
        } else {
            ASSERT_TRUE(CFEqual(value, cfString(std::to_string(i)).get())) << i;
        }
    }
    // Multiples of 4 are even and were removed above, so Add finds each key absent and inserts it.
    for (SInt64 i = 0; i < kCount; i += 4)
        CFDictionaryAddValue(dict.get(), number(i).get(), CFSTR("again"));
    // 5000 odd keys survived and 2500 multiples of 4 came back, which makes 7500.
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), kCount / 2 + kCount / 4);
    double asDouble = 8.0; // integral doubles find integer keys
    Held<CFNumberRef> eight(CFNumberCreate(nullptr, kCFNumberDoubleType, &asDouble));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict.get(), eight.get()), CFSTR("again")));

    // Keys and values come out in matching order.
    CFIndex count = CFDictionaryGetCount(dict.get());
    // CFDictionaryGetKeysAndValues is given no array length, so both arrays must hold count
    // elements.
    std::vector<const void*> keys(count), values(count);
    CFDictionaryGetKeysAndValues(dict.get(), keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
        ASSERT_EQ(CFDictionaryGetValue(dict.get(), keys[i]), values[i]);
    std::vector<const void*> keysOnly(count);
    // The dictionary has not changed since the previous call, so asking for the keys alone must
    // give the same order.
    CFDictionaryGetKeysAndValues(dict.get(), keysOnly.data(), nullptr);
    EXPECT_EQ(keysOnly, keys);
    CFIndex applied = 0;
    // A lambda without captures converts to the C callback type, so the counter has to travel
    // through the context pointer.
    CFDictionaryApplyFunction(
        dict.get(), [](const void*, const void*, void* context) { ++*static_cast<CFIndex*>(context); },
        &applied);
    EXPECT_EQ(applied, count);
}

TEST(CFDictionary, IterationOrderIsDeterministic) {
    // Each call makes new string objects, whose addresses may differ between the two runs. The
    // order can therefore match reliably only if it does not depend on addresses.
    auto build = [] {
        Held<CFMutableDictionaryRef> dict = typeDictionary();
        for (int i = 0; i < 40; ++i)
            CFDictionarySetValue(dict.get(), cfString("key" + std::to_string(i)).get(), kCFNull);
        // Removes 0, 3, 6 and so on up to 39, which is 14 keys and leaves 26 of the 40.
        for (int i = 0; i < 40; i += 3)
            CFDictionaryRemoveValue(dict.get(), cfString("key" + std::to_string(i)).get());
        std::vector<std::string> order;
        CFIndex count = CFDictionaryGetCount(dict.get());
        std::vector<const void*> keys(count);
        CFDictionaryGetKeysAndValues(dict.get(), keys.data(), nullptr);
        // The keys are borrowed from dict, so their text is copied into order before dict goes out
        // of scope.
        for (const void* key : keys) {
            char text[16] = {};
            CFStringGetCString(static_cast<CFStringRef>(key), text, sizeof text, kCFStringEncodingUTF8);
            order.push_back(text);
        }
        return order;
    };
    std::vector<std::string> first = build();
    EXPECT_EQ(first.size(), 26u);
    EXPECT_EQ(build(), first);
}

TEST(CFDictionary, CreateAndCopies) {
    Held<CFNumberRef> one = number(1), two = number(2);
    // "a" occurs twice. The three pairs give two entries, and the later value, 2, wins.
    const void* keys[] = {CFSTR("a"), CFSTR("b"), CFSTR("a")};
    const void* values[] = {one.get(), two.get(), two.get()};
    Held<CFDictionaryRef> dict(CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 2);
    EXPECT_EQ(intValue(dict.get(), CFSTR("a")), 2);
    // A count of 1 without a key array is refused with null, while a count of 0 below needs no
    // arrays at all.
    EXPECT_EQ(CFDictionaryCreate(nullptr, nullptr, values, 1, nullptr, nullptr), nullptr);
    Held<CFDictionaryRef> empty(CFDictionaryCreate(nullptr, nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(CFDictionaryGetCount(empty.get()), 0);

    Held<CFDictionaryRef> same(CFDictionaryCreateCopy(nullptr, dict.get()));
    EXPECT_EQ(same.get(), dict.get()); // immutable dictionaries are shared
    Held<CFMutableDictionaryRef> editable(CFDictionaryCreateMutableCopy(nullptr, 0, dict.get()));
    CFDictionarySetValue(editable.get(), CFSTR("c"), one.get());
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 2);
    Held<CFDictionaryRef> frozen(CFDictionaryCreateCopy(nullptr, editable.get()));
    EXPECT_NE(frozen.get(), editable.get());
    // The cast lets the mutating functions be called on an immutable dictionary. All three calls
    // must be ignored, so "a", "b" and "c" remain.
    auto* forced = const_cast<CFMutableDictionaryRef>(frozen.get());
    CFDictionarySetValue(forced, CFSTR("d"), one.get());
    CFDictionaryRemoveValue(forced, CFSTR("a"));
    CFDictionaryRemoveAllValues(forced);
    EXPECT_EQ(CFDictionaryGetCount(frozen.get()), 3);
    EXPECT_TRUE(CFEqual(frozen.get(), editable.get()));
}

TEST(CFDictionary, DeepEqualityAndHash) {
    Held<CFMutableDictionaryRef> a = typeDictionary(), b = typeDictionary();
    Held<CFMutableArrayRef> listA(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    Held<CFMutableArrayRef> listB(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(listA.get(), CFSTR("x"));
    CFArrayAppendValue(listB.get(), CFSTR("x"));
    // One dictionary holds the integer 1 and the other the double 1.0. The two numbers are equal,
    // so the dictionaries must be equal and must also hash alike.
    double oneAsDouble = 1.0;
    Held<CFNumberRef> oneDouble(CFNumberCreate(nullptr, kCFNumberDoubleType, &oneAsDouble));
    CFDictionarySetValue(a.get(), CFSTR("list"), listA.get());
    CFDictionarySetValue(a.get(), CFSTR("n"), number(1).get());
    CFDictionarySetValue(b.get(), CFSTR("n"), oneDouble.get());
    CFDictionarySetValue(b.get(), CFSTR("list"), listB.get());
    EXPECT_TRUE(CFEqual(a.get(), b.get())); // insertion order does not matter
    EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
    // b holds listB by reference, so appending to the array changes b's content without a call on
    // b.
    CFArrayAppendValue(listB.get(), CFSTR("y"));
    EXPECT_FALSE(CFEqual(a.get(), b.get()));
    // Takes "y" out again, so that the extra key "other" is the only difference in the next
    // comparison.
    CFArrayRemoveValueAtIndex(listB.get(), 1);
    CFDictionarySetValue(b.get(), CFSTR("other"), kCFNull);
    EXPECT_FALSE(CFEqual(a.get(), b.get()));
    // Both sides now have three entries, so the counts no longer tell them apart and the keys have
    // to be compared.
    CFDictionarySetValue(a.get(), CFSTR("different"), kCFNull);
    EXPECT_FALSE(CFEqual(a.get(), b.get()));
}

TEST(CFDictionary, ConcurrentReadsOfAnImmutableDictionary) {
    Held<CFMutableDictionaryRef> source = typeDictionary();
    for (SInt64 i = 0; i < 500; ++i)
        CFDictionarySetValue(source.get(), number(i).get(), number(i * 2).get());
    // The copy owns its entries, so the mutable source can be released before the threads start.
    Held<CFDictionaryRef> dict(CFDictionaryCreateCopy(nullptr, source.get()));
    source.reset();
    std::vector<std::thread> readers;
    // Each thread writes only its own element, so the counters need no lock. They are read after
    // all threads have been joined.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        // Everything else is captured by reference and outlives the joins.
        readers.emplace_back([&, t] {
            for (SInt64 i = 0; i < 500; ++i) {
                if (intValue(dict.get(), number(i).get()) != i * 2) ++mismatches[t];
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(CFDictionary, DescriptionListsTheEntries) {
    Held<CFMutableDictionaryRef> dict = typeDictionary();
    CFDictionarySetValue(dict.get(), number(5).get(), kCFBooleanTrue);
    Held<CFStringRef> description(CFCopyDescription(dict.get()));
    char text[512] = {};
    ASSERT_TRUE(CFStringGetCString(description.get(), text, sizeof text, kCFStringEncodingUTF8));
    std::string s = text;
    // rfind with position 0 tests for a prefix. The text between this prefix and the braces is
    // left unchecked.
    EXPECT_EQ(s.rfind("<CFDictionary ", 0), 0u) << s;
    EXPECT_NE(s.find("{type = mutable, count = 1, entries =>\n\t0 : 5 = true\n}"), std::string::npos) << s;
}

} // namespace
