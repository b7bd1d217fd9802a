// CFSet and CFMutableSet: callback semantics, add/set/replace/remove, many values, equality.
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using qensub_test::Held;

// Held takes over the single reference that the Create call returns, so a fresh number has a
// retain count of 1. The counts checked below start from that.
Held<CFNumberRef> number(SInt32 value) {
    return Held<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
}

// A capacity of 0 sets no limit. These callbacks retain on insertion, release on removal, and
// compare with CFEqual and CFHash.
Held<CFMutableSetRef> typeSet() {
    return Held<CFMutableSetRef>(CFSetCreateMutable(nullptr, 0, &kCFTypeSetCallBacks));
}

TEST(CFSet, TypeCallBacksRetainValues) {
    Held<CFNumberRef> value = number(1);
    Held<CFMutableSetRef> set = typeSet();
    CFSetAddValue(set.get(), value.get());
    // An equal value is already present, so this add neither stores nor retains. The count is 2:
    // one reference here and one in the set.
    CFSetAddValue(set.get(), value.get());
    EXPECT_EQ(CFSetGetCount(set.get()), 1);
    EXPECT_EQ(CFGetRetainCount(value.get()), 2);
    CFSetRemoveValue(set.get(), value.get());
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);
    CFSetAddValue(set.get(), value.get());
    // Destroying the set must release what it still holds, or the count would stay at 2.
    set.reset();
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);
}

TEST(CFSet, AddSetAndReplaceDecideWhichEqualValueIsStored) {
    Held<CFNumberRef> integer = number(1);
    double oneAsDouble = 1.0;
    Held<CFNumberRef> floating(CFNumberCreate(nullptr, kCFNumberDoubleType, &oneAsDouble));
    Held<CFMutableSetRef> set = typeSet();
    // Replacing acts when an equal member exists, so on an empty set it adds nothing.
    CFSetReplaceValue(set.get(), integer.get());
    EXPECT_EQ(CFSetGetCount(set.get()), 0);
    CFSetAddValue(set.get(), integer.get());
    // 1 and 1.0 are equal numbers, so adding keeps the integer already stored. The lookup returns
    // the stored pointer, which tells the two apart.
    CFSetAddValue(set.get(), floating.get());
    EXPECT_EQ(CFSetGetValue(set.get(), floating.get()), integer.get());
    // Setting overwrites an equal member: the double is retained and the integer released, back to
    // a count of 1.
    CFSetSetValue(set.get(), floating.get());
    EXPECT_EQ(CFSetGetValue(set.get(), integer.get()), floating.get());
    EXPECT_EQ(CFGetRetainCount(integer.get()), 1);
    CFSetReplaceValue(set.get(), integer.get());
    const void* stored = nullptr;
    EXPECT_TRUE(CFSetGetValueIfPresent(set.get(), floating.get(), &stored));
    EXPECT_EQ(stored, integer.get());
    EXPECT_EQ(CFSetGetCount(set.get()), 1);
    EXPECT_EQ(CFSetGetCountOfValue(set.get(), floating.get()), 1);
    CFSetRemoveAllValues(set.get());
    EXPECT_FALSE(CFSetContainsValue(set.get(), integer.get()));
    EXPECT_EQ(CFGetRetainCount(integer.get()), 1);
    EXPECT_EQ(CFGetRetainCount(floating.get()), 1);
}

TEST(CFSet, CopyStringCallBacksStoreImmutableCopies) {
    Held<CFMutableStringRef> value(CFStringCreateMutable(nullptr, 0));
    CFStringAppendCString(value.get(), "word", kCFStringEncodingUTF8);
    Held<CFMutableSetRef> set(CFSetCreateMutable(nullptr, 0, &kCFCopyStringSetCallBacks));
    CFSetAddValue(set.get(), value.get());
    // The set holds a copy, so its pointer differs from the mutable source.
    EXPECT_NE(CFSetGetValue(set.get(), CFSTR("word")), value.get());
    // The source now reads "words". A shared string would have changed under the set and made the
    // lookup of "word" fail.
    CFStringAppendCString(value.get(), "s", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFSetContainsValue(set.get(), CFSTR("word")));
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);
}

TEST(CFSet, NullCallBacksManyValuesAndRemovals) {
    // Without callbacks members are plain addresses compared by value, so integers cast to
    // pointers can stand as members.
    Held<CFMutableSetRef> set(CFSetCreateMutable(nullptr, 0, nullptr));
    for (uintptr_t i = 1; i <= 5000; ++i)
        CFSetAddValue(set.get(), reinterpret_cast<const void*>(i));
    // The odd values go, which leaves 2, 4, up to 5000: 2500 members.
    for (uintptr_t i = 1; i <= 5000; i += 2)
        CFSetRemoveValue(set.get(), reinterpret_cast<const void*>(i));
    EXPECT_EQ(CFSetGetCount(set.get()), 2500);
    EXPECT_TRUE(CFSetContainsValue(set.get(), reinterpret_cast<const void*>(4000)));
    EXPECT_FALSE(CFSetContainsValue(set.get(), reinterpret_cast<const void*>(4001)));
    std::vector<const void*> values(2500);
    CFSetGetValues(set.get(), values.data());
    uintptr_t sum = 0;
    for (const void* v : values)
        sum += reinterpret_cast<uintptr_t>(v);
    // Twice the sum of 1 to 2500, so 6252500. A value lost or returned twice would change it.
    EXPECT_EQ(sum, 2u * (2500u * 2501u / 2));
    CFIndex applied = 0;
    CFSetApplyFunction(
        set.get(), [](const void*, void* context) { ++*static_cast<CFIndex*>(context); }, &applied);
    EXPECT_EQ(applied, 2500);
}

TEST(CFSet, CreateCopiesAndEquality) {
    Held<CFNumberRef> one = number(1), two = number(2);
    const void* values[] = {one.get(), two.get(), one.get()};
    Held<CFSetRef> set(CFSetCreate(nullptr, values, 3, &kCFTypeSetCallBacks));
    EXPECT_EQ(CFSetGetCount(set.get()), 2);
    EXPECT_EQ(CFGetTypeID(set.get()), CFSetGetTypeID());
    Held<CFMutableSetRef> editable(CFSetCreateMutableCopy(nullptr, 0, set.get()));
    EXPECT_TRUE(CFEqual(set.get(), editable.get()));
    EXPECT_EQ(CFHash(set.get()), CFHash(editable.get()));
    // Swapping 1 for 3 keeps the count at 2, so the comparison has to look at the members.
    CFSetRemoveValue(editable.get(), one.get());
    CFSetAddValue(editable.get(), number(3).get());
    EXPECT_FALSE(CFEqual(set.get(), editable.get()));
    // Mutators called on an immutable set must leave it unchanged, even when a cast gets past the
    // compiler.
    auto* forced = const_cast<CFMutableSetRef>(set.get());
    CFSetRemoveAllValues(forced);
    CFSetAddValue(forced, number(4).get());
    EXPECT_EQ(CFSetGetCount(set.get()), 2);
    // Copying an immutable set gives the same object with one more reference, so both holders
    // release it. A mutable source needs a new object.
    Held<CFSetRef> same(CFSetCreateCopy(nullptr, set.get()));
    EXPECT_EQ(same.get(), set.get());
    Held<CFSetRef> frozen(CFSetCreateCopy(nullptr, editable.get()));
    EXPECT_NE(frozen.get(), editable.get());
    EXPECT_TRUE(CFEqual(frozen.get(), editable.get()));
}

} // namespace
