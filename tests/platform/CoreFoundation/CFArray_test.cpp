// CFArray and CFMutableArray: callback semantics (retain counts, raw pointers), editing, searching,
// sorting, deep equality, and calls that must be ignored (bad indices and ranges, immutable arrays).
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using qensub_test::Held;

// The caller owns the new number through Held. A temporary passed straight to an array call dies
// at the end of that statement, so the array needs the retaining callbacks to keep the value.
Held<CFNumberRef> number(SInt32 value) {
    return Held<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
}

SInt32 intAt(CFArrayRef array, CFIndex i) {
    // Preset to a value that no test here stores, so a read that writes nothing shows up in the
    // comparison.
    SInt32 value = -999;
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, i)), kCFNumberSInt32Type, &value);
    return value;
}

// Turns the array into plain integers, so that one EXPECT_EQ checks count, order and values
// together and prints both sides on a mismatch.
std::vector<SInt32> intsOf(CFArrayRef array) {
    std::vector<SInt32> values;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
        values.push_back(intAt(array, i));
    return values;
}

// A mutable array of CF numbers with the given values.
Held<CFMutableArrayRef> numbers(std::initializer_list<SInt32> values) {
    // A capacity of 0 sets no limit. The type callbacks retain each appended number, which would
    // otherwise be gone once the temporary in the loop is released.
    Held<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (SInt32 v : values)
        CFArrayAppendValue(array.get(), number(v).get());
    return array;
}

// Makes a pointer that only serves as a value. It points at no object, so it may only go into
// arrays without callbacks, where nothing retains, compares or describes what it points to.
const void* raw(uintptr_t value) {
    return reinterpret_cast<const void*>(value);
}

// Comparator for both sorting and binary search; the context argument is not needed.
CFComparisonResult compareNumbers(const void* a, const void* b, void*) {
    return CFNumberCompare(static_cast<CFNumberRef>(a), static_cast<CFNumberRef>(b), nullptr);
}

TEST(CFArray, TypeCallBacksRetainAndRelease) {
    Held<CFNumberRef> value = number(1);
    Held<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(array.get(), value.get());
    CFArrayAppendValue(array.get(), value.get());
    // One reference belongs to the test and one to each slot, even when two slots hold the same
    // object: 1 + 2 = 3.
    EXPECT_EQ(CFGetRetainCount(value.get()), 3);
    CFArrayRemoveValueAtIndex(array.get(), 0);
    EXPECT_EQ(CFGetRetainCount(value.get()), 2);
    {
        // The copy retains the one remaining element for itself, taking the count from 2 to 3, and
        // gives it back at the end of this block.
        Held<CFArrayRef> copy(CFArrayCreateCopy(nullptr, array.get()));
        EXPECT_EQ(CFGetRetainCount(value.get()), 3);
    }
    CFArraySetValueAtIndex(array.get(), 0, value.get()); // replacing a value by itself keeps it alive
    EXPECT_EQ(CFGetRetainCount(value.get()), 2);
    CFArrayRemoveAllValues(array.get());
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);

    Held<CFNumberRef> other = number(2);
    const void* values[] = {value.get(), other.get()};
    Held<CFArrayRef> fixed(CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks));
    EXPECT_EQ(CFGetRetainCount(other.get()), 2);
    // Destroying the array must release its elements; the count of the second number falls from 2
    // to the test's own 1.
    fixed.reset();
    EXPECT_EQ(CFGetRetainCount(other.get()), 1);
}

TEST(CFArray, NullCallBacksStoreRawPointers) {
    const void* values[] = {raw(1), raw(2), raw(3)};
    Held<CFArrayRef> array(CFArrayCreate(nullptr, values, 3, nullptr));
    EXPECT_EQ(CFArrayGetCount(array.get()), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 2), raw(3));
    EXPECT_TRUE(CFArrayContainsValue(array.get(), CFRangeMake(0, 3), raw(2)));
    EXPECT_FALSE(CFArrayContainsValue(array.get(), CFRangeMake(0, 3), raw(4)));
    // The copy takes over the source's lack of callbacks. With retaining callbacks, appending
    // raw(4) would treat the number 4 as an object address.
    Held<CFMutableArrayRef> copy(CFArrayCreateMutableCopy(nullptr, 0, array.get()));
    CFArrayAppendValue(copy.get(), raw(4));
    EXPECT_EQ(CFArrayGetValueAtIndex(copy.get(), 3), raw(4));
}

TEST(CFArray, EditingSequence) {
    Held<CFMutableArrayRef> array = numbers({1, 2, 3});
    CFArrayInsertValueAtIndex(array.get(), 0, number(0).get());
    EXPECT_EQ(intsOf(array.get()), (std::vector<SInt32>{0, 1, 2, 3}));
    CFArrayInsertValueAtIndex(array.get(), 4, number(4).get());
    CFArraySetValueAtIndex(array.get(), 5, number(5).get()); // at the count: appends
    EXPECT_EQ(intsOf(array.get()), (std::vector<SInt32>{0, 1, 2, 3, 4, 5}));
    CFArraySetValueAtIndex(array.get(), 1, number(10).get());
    // With 10 now in slot 1, exchanging the first and last slots turns 0, 10, 2, 3, 4, 5 into 5,
    // 10, 2, 3, 4, 0.
    CFArrayExchangeValuesAtIndices(array.get(), 0, 5);
    EXPECT_EQ(intsOf(array.get()), (std::vector<SInt32>{5, 10, 2, 3, 4, 0}));
    Held<CFNumberRef> seven = number(7), eight = number(8);
    const void* replacement[] = {seven.get(), eight.get()};
    // The range covers 10, 2 and 3. Three values make way for two, so the tail 4, 0 moves down one
    // place and the count drops from 6 to 5.
    CFArrayReplaceValues(array.get(), CFRangeMake(1, 3), replacement, 2);
    EXPECT_EQ(intsOf(array.get()), (std::vector<SInt32>{5, 7, 8, 4, 0}));
    // An empty range at the count replaces nothing and so appends the 7. Removing index 0
    // afterwards drops the leading 5.
    CFArrayReplaceValues(array.get(), CFRangeMake(5, 0), replacement, 1);
    CFArrayRemoveValueAtIndex(array.get(), 0);
    EXPECT_EQ(intsOf(array.get()), (std::vector<SInt32>{7, 8, 4, 0, 7}));
}

// The calls share one array and are checked together at the end: if any of them took effect, the
// contents would no longer be 1, 2 or the count of the number 9 would have changed.
TEST(CFArray, OutOfRangeCallsAreIgnored) {
    Held<CFMutableArrayRef> array = numbers({1, 2});
    Held<CFNumberRef> nine = number(9);
    const void* values[] = {nine.get()};
    const void* out[4] = {};
    EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), -1), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 2), nullptr);
    // The range starts inside the array but ends at 3, past the count of 2. The call is dropped as
    // a whole instead of being cut to fit, so even the first output slot stays null.
    CFArrayGetValues(array.get(), CFRangeMake(1, 2), out);
    EXPECT_EQ(out[0], nullptr);
    // Inserting is allowed up to the count, here 2, so 3 is the first index refused at the upper
    // end.
    CFArrayInsertValueAtIndex(array.get(), 3, nine.get());
    CFArrayInsertValueAtIndex(array.get(), -1, nine.get());
    CFArraySetValueAtIndex(array.get(), 3, nine.get());
    CFArrayRemoveValueAtIndex(array.get(), 2);
    CFArrayRemoveValueAtIndex(array.get(), -1);
    CFArrayExchangeValuesAtIndices(array.get(), 0, 2);
    CFArrayReplaceValues(array.get(), CFRangeMake(1, 5), values, 1);
    // The range is valid this time; the call is refused because one replacement value is announced
    // and no values are given.
    CFArrayReplaceValues(array.get(), CFRangeMake(0, 1), nullptr, 1);
    CFArrayAppendArray(array.get(), array.get(), CFRangeMake(1, 3));
    CFArraySortValues(array.get(), CFRangeMake(0, 3), compareNumbers, nullptr);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(array.get(), CFRangeMake(0, 3), nine.get()), kCFNotFound);
    EXPECT_EQ(CFArrayGetCountOfValue(array.get(), CFRangeMake(-1, 1), nine.get()), 0);
    EXPECT_EQ(intsOf(array.get()), (std::vector<SInt32>{1, 2}));
    // Ignored calls must not leave a retain behind either; only the test's own reference remains.
    EXPECT_EQ(CFGetRetainCount(nine.get()), 1);
    EXPECT_EQ(CFArrayGetCount(nullptr), 0);
}

TEST(CFArray, ImmutableArrayIgnoresMutation) {
    Held<CFMutableArrayRef> source = numbers({1, 2});
    Held<CFArrayRef> array(CFArrayCreateCopy(nullptr, source.get()));
    // The cast only satisfies the compiler. The object itself stays immutable, and the mutators
    // have to notice that at run time.
    auto* forced = const_cast<CFMutableArrayRef>(array.get());
    CFArrayAppendValue(forced, number(3).get());
    CFArrayRemoveAllValues(forced);
    CFArrayRemoveValueAtIndex(forced, 0);
    EXPECT_EQ(intsOf(array.get()), (std::vector<SInt32>{1, 2}));
    Held<CFArrayRef> copyOfImmutable(CFArrayCreateCopy(nullptr, array.get()));
    // Copying an immutable array hands back the same object with a further reference, so comparing
    // pointers is right here and each Held still releases its own share.
    EXPECT_EQ(copyOfImmutable.get(), array.get());
}

TEST(CFArray, AppendingItselfKeepsCountsRight) {
    Held<CFNumberRef> value = number(4);
    Held<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 1, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(array.get(), value.get());
    // Source and destination are the same array, so values are read from storage that is growing.
    // The range is computed before each call, and every pass doubles the count: 1, 2, 4 and so on
    // up to 1024 after ten passes.
    for (int i = 0; i < 10; ++i)
        CFArrayAppendArray(array.get(), array.get(), CFRangeMake(0, CFArrayGetCount(array.get())));
    EXPECT_EQ(CFArrayGetCount(array.get()), 1024); // the capacity is only a hint
    // One reference for each of the 1024 slots and one held by the test.
    EXPECT_EQ(CFGetRetainCount(value.get()), 1025);
    array.reset();
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);
}

TEST(CFArray, SearchingUsesTheEqualCallBack) {
    Held<CFMutableArrayRef> array = numbers({3, 1, 4, 1, 5});
    double oneAsDouble = 1.0;
    // A double 1.0 equals the stored 32-bit 1 under CFEqual although it is another object of
    // another number type, so comparing pointers would find nothing.
    Held<CFNumberRef> one(CFNumberCreate(nullptr, kCFNumberDoubleType, &oneAsDouble));
    CFRange all = CFRangeMake(0, 5);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(array.get(), all, one.get()), 1);
    EXPECT_EQ(CFArrayGetLastIndexOfValue(array.get(), all, one.get()), 3);
    EXPECT_EQ(CFArrayGetCountOfValue(array.get(), all, one.get()), 2);
    // The range covers 4, 1, 5 and so sees only the second of the two ones.
    EXPECT_EQ(CFArrayGetCountOfValue(array.get(), CFRangeMake(2, 3), one.get()), 1);
    EXPECT_FALSE(CFArrayContainsValue(array.get(), CFRangeMake(4, 1), one.get()));
    EXPECT_EQ(CFArrayGetLastIndexOfValue(array.get(), CFRangeMake(0, 0), one.get()), kCFNotFound);

    SInt64 sum = 0;
    // The lambda captures nothing, as a C function pointer demands, so the running sum travels
    // through the context pointer. The range covers 1, 4 and 1, which add up to 6.
    CFArrayApplyFunction(
        array.get(), CFRangeMake(1, 3),
        [](const void* value, void* context) {
            SInt64 v = 0;
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &v);
            *static_cast<SInt64*>(context) += v;
        },
        &sum);
    EXPECT_EQ(sum, 6);
}

TEST(CFArray, SortIsStableAndBinarySearchFindsInsertionPoints) {
    // Pairs (key, tag) compared by key only: equal keys must keep their order.
    struct Item {
        int key;
        int tag;
    };
    const Item items[] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}, {3, 6}};
    // Without callbacks the array keeps bare addresses of the elements of items, which must
    // therefore stay in place as long as the array is used.
    Held<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, nullptr));
    for (const Item& item : items)
        CFArrayAppendValue(array.get(), &item);
    auto byKey = [](const void* a, const void* b, void*) -> CFComparisonResult {
        int x = static_cast<const Item*>(a)->key, y = static_cast<const Item*>(b)->key;
        return x < y ? kCFCompareLessThan : (x > y ? kCFCompareGreaterThan : kCFCompareEqualTo);
    };
    CFArraySortValues(array.get(), CFRangeMake(0, 7), byKey, nullptr);
    std::vector<int> tags;
    for (CFIndex i = 0; i < 7; ++i)
        tags.push_back(static_cast<const Item*>(CFArrayGetValueAtIndex(array.get(), i))->tag);
    // By key these are 0 (tag 5), 1 (tags 1, 4), 2 (tag 3) and 3 (tags 0, 2, 6); within each key
    // the tags rise, as they did before sorting.
    EXPECT_EQ(tags, (std::vector<int>{5, 1, 4, 3, 0, 2, 6}));

    Held<CFMutableArrayRef> sorted = numbers({10, 20, 20, 30});
    struct Search {
        SInt32 value;
        CFRange range;
        CFIndex expected;
    };
    // The expected index is where the value is, or where it could be inserted, counted from the
    // start of the array and not of the range. So 25 gives 3, while 35 searched in the range {1,
    // 2} gives 3, the end of that range.
    const Search searches[] = {
        {20, {0, 4}, 1}, {5, {0, 4}, 0}, {25, {0, 4}, 3}, {35, {0, 4}, 4}, {5, {2, 2}, 2}, {35, {1, 2}, 3},
    };
    for (const Search& s : searches) {
        EXPECT_EQ(CFArrayBSearchValues(sorted.get(), s.range, number(s.value).get(), compareNumbers, nullptr),
                  s.expected)
            << s.value;
    }

    // A comparator that answers at random must not take the sort out of bounds or lose values.
    Held<CFMutableArrayRef> many(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (SInt32 i = 0; i < 200; ++i)
        CFArrayAppendValue(many.get(), number(i).get());
    // A fixed seed gives the generator the same sequence on every run, so a failure can be
    // repeated.
    unsigned seed = 1;
    CFArraySortValues(
        many.get(), CFRangeMake(0, 200),
        [](const void*, const void*, void* context) -> CFComparisonResult {
            unsigned& state = *static_cast<unsigned*>(context);
            state = state * 1103515245u + 12345u;
            // Maps the generator state to 0, 1 or 2 and then to -1, 0 or 1, the values for less,
            // equal and greater.
            return static_cast<CFComparisonResult>((state >> 16) % 3) - 1;
        },
        &seed);
    SInt64 total = 0;
    for (SInt32 v : intsOf(many.get()))
        total += v;
    // The numbers 0 to 199 add up to 19,900; one value overwriting another would change the sum.
    EXPECT_EQ(total, 199 * 200 / 2);
}

TEST(CFArray, DeepEqualityAndHash) {
    Held<CFMutableArrayRef> inner = numbers({1, 2});
    Held<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(a.get(), inner.get());
    CFArrayAppendValue(a.get(), CFSTR("x"));
    Held<CFArrayRef> b(CFArrayCreateCopy(nullptr, a.get()));
    // A separate inner array with the same contents. The copy b shares the inner object with a,
    // but c does not, so a equals c only if the comparison goes down into the nested arrays.
    Held<CFMutableArrayRef> innerCopy(CFArrayCreateMutableCopy(nullptr, 0, inner.get()));
    Held<CFMutableArrayRef> c(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(c.get(), innerCopy.get());
    CFArrayAppendValue(c.get(), CFSTR("x"));
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    EXPECT_TRUE(CFEqual(a.get(), c.get()));
    EXPECT_EQ(CFHash(a.get()), CFHash(c.get()));
    CFArrayExchangeValuesAtIndices(c.get(), 0, 1);
    EXPECT_FALSE(CFEqual(a.get(), c.get())); // order matters
    // Restores the order, so that the next inequality can come only from the changed inner array.
    CFArrayExchangeValuesAtIndices(c.get(), 0, 1);
    // The outer array holds a reference to this inner array and not a snapshot of it, so the
    // change shows through c: {1, 2, 3} against {1, 2}.
    CFArrayAppendValue(innerCopy.get(), number(3).get());
    EXPECT_FALSE(CFEqual(a.get(), c.get()));
    EXPECT_FALSE(CFEqual(a.get(), CFSTR("x")));
}

TEST(CFArray, DescriptionListsTheValues) {
    Held<CFMutableArrayRef> array = numbers({7, 8});
    Held<CFStringRef> description(CFCopyDescription(array.get()));
    char text[512] = {};
    ASSERT_TRUE(CFStringGetCString(description.get(), text, sizeof text, kCFStringEncodingUTF8));
    std::string s = text;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(s.rfind("<CFArray ", 0), 0u) << s;
    // The text between the prefix and this part is left unchecked, so the test does not depend on
    // it.
    EXPECT_NE(s.find("{type = mutable, count = 2, values = (\n\t0 : 7\n\t1 : 8\n)}"), std::string::npos) << s;
}

} // namespace
