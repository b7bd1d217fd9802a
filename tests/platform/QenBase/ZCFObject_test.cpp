// ZCFObject: ownership of CF references and the "inTypeRef" precondition.
#include <QenBase/ZCFObject.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

CFStringRef makeString(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

TEST(ZCFObject, NullWithThrowFlagThrowsInTypeRef) {
    try {
        ZCFObject<CFStringRef> holder(nullptr, true);
        FAIL() << "no exception";
    } catch (const QenException::LogicError& error) {
        EXPECT_STREQ(error.what(), "inTypeRef");
    }
    ZCFObject<CFStringRef> quiet(nullptr, false);
    EXPECT_EQ(quiet.get(), nullptr);
}

TEST(ZCFObject, ReleasesAtScopeEndAndOnReset) {
    CFStringRef first = makeString("first");
    CFStringRef second = makeString("second");
    CFRetain(first);
    CFRetain(second);
    {
        ZCFObject<CFStringRef> holder(first, true);
        EXPECT_EQ(CFGetRetainCount(first), 2);
        holder.reset(second);
        EXPECT_EQ(CFGetRetainCount(first), 1);
        EXPECT_EQ(static_cast<CFStringRef>(holder), second);
        EXPECT_EQ(CFStringGetLength(holder), 6);
    }
    EXPECT_EQ(CFGetRetainCount(second), 1);
    CFRelease(first);
    CFRelease(second);
}

TEST(ZCFObject, ResetWithThrowFlagKeepsTheOldObject) {
    ZCFObject<CFStringRef> holder(makeString("kept"), true);
    EXPECT_THROW(holder.reset(nullptr, true), QenException::LogicError);
    ASSERT_NE(holder.get(), nullptr);
    EXPECT_EQ(CFStringGetLength(holder), 4);
}

TEST(ZCFObject, ReleaseHandsOverCopyRetainsMoveTransfers) {
    CFStringRef string = makeString("x");
    ZCFObject<CFStringRef> holder(string);
    {
        ZCFObject<CFStringRef> copy(holder);
        EXPECT_EQ(CFGetRetainCount(string), 2);
        ZCFObject<CFStringRef> moved(std::move(copy));
        EXPECT_EQ(copy.get(), nullptr);
        EXPECT_EQ(CFGetRetainCount(string), 2);
        holder = moved; // the same object: no change
        ZCFObject<CFStringRef>& self = holder;
        holder = self;
        EXPECT_EQ(CFGetRetainCount(string), 2);
    }
    EXPECT_EQ(holder.release(), string);
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(CFGetRetainCount(string), 1);
    CFRelease(string);
}

} // namespace
