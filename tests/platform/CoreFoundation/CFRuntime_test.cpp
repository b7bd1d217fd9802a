/*
 * Checks rules common to the object types: constants ignore unbalanced releases, null passes
 * quietly through retain, release and comparison, and memory moves between the malloc-backed
 * allocators.
 */
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

namespace {

const CFStringRef kConstantKey = CFSTR("completeUrl");

TEST(CFRuntime, ConstantsAreImmortalAndValidBeforeMain) {
    ASSERT_NE(kConstantKey, nullptr);
    EXPECT_EQ(CFGetTypeID(kConstantKey), CFStringGetTypeID());
    CFIndex before = CFGetRetainCount(kConstantKey);
    CFRetain(kConstantKey);
    CFRelease(kConstantKey);
    // One release more than there were retains. The unchanged count below shows that constants are
    // not counted at all.
    CFRelease(kConstantKey);
    EXPECT_EQ(CFGetRetainCount(kConstantKey), before);
    EXPECT_EQ(CFGetTypeID(kCFNull), CFNullGetTypeID());
}

TEST(CFRuntime, NullIsHarmless) {
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(nullptr);
    EXPECT_FALSE(CFEqual(nullptr, kCFNull));
    EXPECT_TRUE(CFEqual(kCFNull, kCFNull));
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
}

TEST(CFRuntime, AllocatorsAllocateAndNullAllocatorFreesNothing) {
    void* block = CFAllocatorAllocate(kCFAllocatorDefault, 64, 0);
    ASSERT_NE(block, nullptr);
    // The block passes through three allocators, which works because they share one heap.
    block = CFAllocatorReallocate(kCFAllocatorMalloc, block, 128, 0);
    ASSERT_NE(block, nullptr);
    CFAllocatorDeallocate(kCFAllocatorSystemDefault, block);
    EXPECT_EQ(CFAllocatorAllocate(kCFAllocatorNull, 16, 0), nullptr);
    EXPECT_EQ(CFGetTypeID(kCFAllocatorMalloc), CFAllocatorGetTypeID());
}

} // namespace
