// CFData and CFMutableData: copies and borrowed buffers with their deallocators, editing, searching,
// equality, and calls that must be ignored (immutable objects, ranges outside the bytes).
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qensub_test::Held;

// The explicit length keeps embedded zero bytes in the string, so "hello\0\0" comes back as 7
// characters. A null byte pointer gives an empty string, because a std::string must not be built
// from null.
std::string bytesOf(CFDataRef data) {
    const UInt8* bytes = CFDataGetBytePtr(data);
    return bytes == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(bytes), CFDataGetLength(data));
}

// Capacity 0 sets no limit on the length, so tests can grow the data freely. The returned holder
// owns the only reference made here.
Held<CFMutableDataRef> mutableWith(const std::string& text) {
    Held<CFMutableDataRef> data(CFDataCreateMutable(nullptr, 0));
    CFDataAppendBytes(data.get(), reinterpret_cast<const UInt8*>(text.data()),
                      static_cast<CFIndex>(text.size()));
    return data;
}

TEST(CFData, CreateCopiesTheBytes) {
    UInt8 bytes[] = {1, 2, 3};
    Held<CFDataRef> data(CFDataCreate(nullptr, bytes, 3));
    // Changing the source after creation tells a copy from a borrowed buffer: the data must still
    // start with 1.
    bytes[0] = 9;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(CFGetTypeID(data.get()), CFDataGetTypeID());
    EXPECT_EQ(bytesOf(data.get()), std::string("\1\2\3", 3));
    Held<CFDataRef> empty(CFDataCreate(nullptr, nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CFDataGetLength(empty.get()), 0);
    // Null bytes are accepted only with length 0. A null pointer with length 4 and a negative
    // length both give null, so there is nothing to hold or release.
    EXPECT_EQ(CFDataCreate(nullptr, nullptr, 4), nullptr);
    EXPECT_EQ(CFDataCreate(nullptr, bytes, -1), nullptr);
}

TEST(CFData, GetBytesCopiesOnlyRangesInside) {
    Held<CFMutableDataRef> data = mutableWith("abcdef");
    struct Case {
        CFRange range;
        const char* expected; // what the 6-byte buffer, preset to "......", holds afterwards
    };
    // A range must lie wholly inside the 6 bytes, otherwise nothing is copied. {4, 3} would end at
    // 7, and not even the two bytes it could reach are written. {6, 0} is a valid empty range at
    // the end and also leaves the buffer alone.
    const Case cases[] = {
        {{1, 3}, "bcd..."}, {{0, 6}, "abcdef"},  {{6, 0}, "......"},
        {{4, 3}, "......"}, {{-1, 2}, "......"}, {{2, -1}, "......"},
    };
    for (const Case& c : cases) {
        // The seventh char is the terminator that EXPECT_STREQ needs. The buffer is preset again
        // for each case so that no earlier copy shows through.
        char buffer[7] = "......";
        CFDataGetBytes(data.get(), c.range, reinterpret_cast<UInt8*>(buffer));
        EXPECT_STREQ(buffer, c.expected) << c.range.location << "," << c.range.length;
    }
}

TEST(CFData, EditingFunctions) {
    Held<CFMutableDataRef> data = mutableWith("hello");
    // Growing from 5 to 7 must fill the new bytes with zeros. The expected string carries its
    // length, since a plain literal would end at the first zero.
    CFDataSetLength(data.get(), 7);
    EXPECT_EQ(bytesOf(data.get()), std::string("hello\0\0", 7));
    CFDataSetLength(data.get(), 4);
    EXPECT_EQ(bytesOf(data.get()), "hell");
    CFDataIncreaseLength(data.get(), 2);
    EXPECT_EQ(bytesOf(data.get()), std::string("hell\0\0", 6));
    CFDataDeleteBytes(data.get(), CFRangeMake(4, 2));
    EXPECT_EQ(bytesOf(data.get()), "hell");

    struct Case {
        CFRange range;
        const char* replacement;
        const char* expected;
    };
    // The cases share one object and must run in this order, each starting from the result of the
    // one before: "hell", "Jell", "Jello!", "J!", ">>J!", "new". An empty range inserts, and an
    // empty replacement deletes. The last three ranges do not fit the 3 bytes left, for example
    // {3, 1} ends at 4, so "new" stays.
    const Case cases[] = {
        {{0, 1}, "J", "Jell"},  {{4, 0}, "o!", "Jello!"}, {{1, 4}, "", "J!"},    {{0, 0}, ">>", ">>J!"},
        {{0, 4}, "new", "new"}, {{3, 1}, "x", "new"},     {{-1, 1}, "x", "new"}, {{1, 5}, "x", "new"},
    };
    for (const Case& c : cases) {
        CFDataReplaceBytes(data.get(), c.range, reinterpret_cast<const UInt8*>(c.replacement),
                           static_cast<CFIndex>(std::strlen(c.replacement)));
        EXPECT_EQ(bytesOf(data.get()), c.expected) << c.replacement;
    }
    // A null source with a nonzero length and negative lengths must each leave the bytes
    // untouched.
    CFDataReplaceBytes(data.get(), CFRangeMake(0, 1), nullptr, 3);
    CFDataSetLength(data.get(), -1);
    CFDataIncreaseLength(data.get(), -1);
    EXPECT_EQ(bytesOf(data.get()), "new");
    // The pointer leads into the data's own storage, so a write through it shows in the next read.
    CFDataGetMutableBytePtr(data.get())[0] = 'N';
    EXPECT_EQ(bytesOf(data.get()), "New");
}

TEST(CFData, AppendingItsOwnBytesIsSafe) {
    Held<CFMutableDataRef> data = mutableWith("ab");
    // The source pointer lies inside the buffer being grown, so an append that moves the storage
    // must not read from the old place afterwards. Each pass doubles the length, from 2 up to 8192
    // after 12 passes.
    for (int i = 0; i < 12; ++i)
        CFDataAppendBytes(data.get(), CFDataGetBytePtr(data.get()), CFDataGetLength(data.get()));
    EXPECT_EQ(CFDataGetLength(data.get()), 2 << 12);
    EXPECT_EQ(bytesOf(data.get()).substr(0, 6), "ababab");
    // The three source bytes start at offset 1 and overlap both the replaced range and the tail
    // that has to shift. "bab" followed by the old bytes from offset 2 gives "babab".
    CFDataReplaceBytes(data.get(), CFRangeMake(0, 2), CFDataGetBytePtr(data.get()) + 1, 3);
    EXPECT_EQ(bytesOf(data.get()).substr(0, 5), "babab");
}

TEST(CFData, ImmutableDataIgnoresMutation) {
    const UInt8 bytes[] = {'a', 'b'};
    Held<CFDataRef> data(CFDataCreate(nullptr, bytes, 2));
    // The cast changes only the static type. The object itself was created immutable, so the calls
    // below must have no effect on it.
    auto* forced = const_cast<CFMutableDataRef>(data.get());
    CFDataAppendBytes(forced, bytes, 2);
    CFDataSetLength(forced, 10);
    CFDataDeleteBytes(forced, CFRangeMake(0, 1));
    EXPECT_EQ(CFDataGetMutableBytePtr(forced), nullptr);
    EXPECT_EQ(bytesOf(data.get()), "ab");
}

TEST(CFData, CopiesAndEquality) {
    Held<CFMutableDataRef> original = mutableWith("payload");
    Held<CFDataRef> copy(CFDataCreateCopy(nullptr, original.get()));
    Held<CFMutableDataRef> mutableCopy(CFDataCreateMutableCopy(nullptr, 0, copy.get()));
    EXPECT_NE(copy.get(), original.get());
    EXPECT_TRUE(CFEqual(copy.get(), original.get()));
    // Equal objects must hash alike, even when one is mutable and the other is not.
    EXPECT_EQ(CFHash(copy.get()), CFHash(original.get()));
    CFDataAppendBytes(original.get(), reinterpret_cast<const UInt8*>("!"), 1);
    EXPECT_FALSE(CFEqual(copy.get(), original.get()));
    EXPECT_EQ(bytesOf(copy.get()), "payload");
    EXPECT_TRUE(CFEqual(copy.get(), mutableCopy.get()));

    Held<CFDataRef> copyOfImmutable(CFDataCreateCopy(nullptr, copy.get()));
    EXPECT_EQ(copyOfImmutable.get(), copy.get()); // immutable data is shared, not duplicated
}

// Holds the allocator callbacks and what they record. The callbacks are static because the context
// takes plain C function pointers, so the state is reached through the info pointer.
struct CountingAllocator {
    int deallocations = 0;
    // Kept only to compare addresses; the memory is already freed, so it must not be read.
    void* lastFreed = nullptr;

    static void* allocate(CFIndex size, CFOptionFlags, void*) {
        return std::malloc(static_cast<size_t>(size));
    }
    static void deallocate(void* ptr, void* info) {
        auto* self = static_cast<CountingAllocator*>(info);
        ++self->deallocations;
        self->lastFreed = ptr;
        std::free(ptr);
    }
};

TEST(CFData, NoCopyDeallocators) {
    // kCFAllocatorNull: the buffer stays the caller's.
    UInt8 stackBytes[] = {1, 2, 3, 4};
    {
        // The inner scope releases the data before the array is checked again, so a deallocator
        // acting on the stack buffer would have run by then.
        Held<CFDataRef> data(CFDataCreateWithBytesNoCopy(nullptr, stackBytes, 4, kCFAllocatorNull));
        EXPECT_EQ(CFDataGetBytePtr(data.get()), stackBytes);
    }
    EXPECT_EQ(stackBytes[3], 4);

    // NULL deallocator: the default allocator frees the malloc'd buffer (a leak would fail under ASan).
    auto* heapBytes = static_cast<UInt8*>(std::malloc(8));
    std::memset(heapBytes, 7, 8);
    // Resetting the temporary drops the only reference, so the buffer is freed on this line.
    Held<CFDataRef>(CFDataCreateWithBytesNoCopy(nullptr, heapBytes, 8, nullptr)).reset();

    // A custom allocator gets its deallocate called once, with the buffer.
    CountingAllocator counter;
    // The info pointer comes with null retain and release callbacks, so nothing keeps the counter
    // alive for the allocator. It is declared first and therefore outlives the holders below.
    CFAllocatorContext context = {0,       &counter,
                                  nullptr, nullptr,
                                  nullptr, CountingAllocator::allocate,
                                  nullptr, CountingAllocator::deallocate,
                                  nullptr};
    Held<CFAllocatorRef> allocator(CFAllocatorCreate(nullptr, &context));
    ASSERT_NE(allocator, nullptr);
    auto* customBytes = static_cast<UInt8*>(CFAllocatorAllocate(allocator.get(), 16, 0));
    Held<CFDataRef> data(CFDataCreateWithBytesNoCopy(nullptr, customBytes, 16, allocator.get()));
    allocator.reset(); // the data keeps its deallocator alive
    // Two holders now refer to the borrowed bytes. Dropping the first must free nothing; the
    // buffer goes back only with the last one, which is why the count is 0 and then 1.
    Held<CFDataRef> shared(CFDataCreateCopy(nullptr, data.get()));
    data.reset();
    EXPECT_EQ(counter.deallocations, 0);
    shared.reset();
    EXPECT_EQ(counter.deallocations, 1);
    EXPECT_EQ(counter.lastFreed, customBytes);
}

TEST(CFData, FindWithOptions) {
    Held<CFMutableDataRef> data = mutableWith("abcabcab");
    Held<CFMutableDataRef> needle = mutableWith("ab");
    Held<CFMutableDataRef> empty = mutableWith("");
    struct Case {
        CFRange searchRange;
        CFDataSearchFlags options;
        CFIndex expected;
    };
    // "ab" occurs at 0, 3 and 6. A match must fit inside the range: {0, 7} leaves out the last
    // byte, so the backward search gives 3 instead of 6. Anchored accepts a match only at the
    // start of the range, or at its end when combined with backwards. {5, 9} runs past the 8 bytes
    // and finds nothing.
    const Case cases[] = {
        {{0, 8}, 0, 0},
        {{1, 7}, 0, 3},
        {{0, 8}, kCFDataSearchBackwards, 6},
        {{0, 7}, kCFDataSearchBackwards, 3},
        {{1, 7}, kCFDataSearchAnchored, kCFNotFound},
        {{3, 5}, kCFDataSearchAnchored, 3},
        {{0, 8}, kCFDataSearchAnchored | kCFDataSearchBackwards, 6},
        {{0, 1}, 0, kCFNotFound},
        {{5, 9}, 0, kCFNotFound},
    };
    for (const Case& c : cases) {
        CFRange found = CFDataFind(data.get(), needle.get(), c.searchRange, c.options);
        EXPECT_EQ(found.location, c.expected) << c.searchRange.location << "," << c.searchRange.length;
        EXPECT_EQ(found.length, c.expected == kCFNotFound ? 0 : 2);
    }
    // An empty needle counts as not found, not as a match at the start.
    EXPECT_EQ(CFDataFind(data.get(), empty.get(), CFRangeMake(0, 8), 0).location, kCFNotFound);
}

TEST(CFData, DescriptionShowsLengthAndBytes) {
    const UInt8 bytes[] = {0x01, 0x02, 0xab};
    Held<CFDataRef> data(CFDataCreate(nullptr, bytes, 3));
    Held<CFStringRef> description(CFCopyDescription(data.get()));
    char text[256] = {};
    ASSERT_TRUE(CFStringGetCString(description.get(), text, sizeof text, kCFStringEncodingUTF8));
    // Only these fragments are fixed by the test. The bytes are hex with leading zeros kept, and
    // the closing brace shows that nothing follows them.
    EXPECT_NE(std::string(text).find("length = 3"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("bytes = 0x0102ab}"), std::string::npos) << text;
}

} // namespace
