/*
 * Creates CFError objects and reads back their domain, code, user info and texts. User info goes
 * in either as a dictionary or as parallel key and value arrays with a count. Results of Create
 * and Copy functions are owned by a Held, while those of Get functions are borrowed from the
 * object they came from. Strings are compared after conversion by the shared text helper, which
 * gives "<null>" for a null string.
 */
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using qensub_test::Held;
using qensub_test::text;

const CFStringRef kExampleDomain = CFSTR("com.example.errors");

TEST(CFError, KeepsDomainCodeAndACopyOfTheUserInfo) {
    Held<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(info.get(), kCFErrorFilePathKey, CFSTR("/tmp/x"));
    Held<CFErrorRef> error(CFErrorCreate(nullptr, kExampleDomain, 42, info.get()));
    ASSERT_TRUE(error);
    CFDictionarySetValue(info.get(), CFSTR("later"), kCFBooleanTrue); // not seen by the error

    EXPECT_TRUE(CFEqual(CFErrorGetDomain(error.get()), kExampleDomain));
    EXPECT_EQ(CFErrorGetCode(error.get()), 42);
    Held<CFDictionaryRef> userInfo(CFErrorCopyUserInfo(error.get()));
    ASSERT_TRUE(userInfo);
    // The error took its copy when only the file path was set, so the entry added later is absent.
    EXPECT_EQ(CFDictionaryGetCount(userInfo.get()), 1);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(userInfo.get(), kCFErrorFilePathKey), CFSTR("/tmp/x")));

    // An error made without user info still returns a dictionary, an empty one, where null might
    // be expected.
    Held<CFErrorRef> bare(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, ENOENT, nullptr));
    Held<CFDictionaryRef> empty(CFErrorCopyUserInfo(bare.get()));
    ASSERT_TRUE(empty);
    EXPECT_EQ(CFDictionaryGetCount(empty.get()), 0);
    // The domain is required: without it no error is created.
    EXPECT_EQ(CFErrorCreate(nullptr, nullptr, 1, nullptr), nullptr);
}

TEST(CFError, CarriesAnUnderlyingError) {
    Held<CFErrorRef> underlying(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, EACCES, nullptr));
    const void* keys[] = {kCFErrorUnderlyingErrorKey, kCFErrorLocalizedDescriptionKey};
    const void* values[] = {underlying.get(), CFSTR("Could not read the file.")};
    Held<CFErrorRef> error(
        CFErrorCreateWithUserInfoKeysAndValues(nullptr, kExampleDomain, 0, keys, values, 2));
    ASSERT_TRUE(error);
    Held<CFDictionaryRef> userInfo(CFErrorCopyUserInfo(error.get()));
    // This compares pointers: the user info holds the very error that was passed in, not a
    // duplicate.
    EXPECT_EQ(CFDictionaryGetValue(userInfo.get(), kCFErrorUnderlyingErrorKey), underlying.get());
    EXPECT_EQ(CFErrorGetCode(static_cast<CFErrorRef>(
                  const_cast<void*>(CFDictionaryGetValue(userInfo.get(), kCFErrorUnderlyingErrorKey)))),
              EACCES);
    // A negative count and a positive count with null arrays are both refused with null.
    EXPECT_EQ(CFErrorCreateWithUserInfoKeysAndValues(nullptr, kExampleDomain, 0, keys, values, -1), nullptr);
    EXPECT_EQ(CFErrorCreateWithUserInfoKeysAndValues(nullptr, kExampleDomain, 0, nullptr, nullptr, 1),
              nullptr);
}

TEST(CFError, DescriptionsFollowTheUserInfo) {
    struct Case {
        CFStringRef domain;
        CFIndex code;
        CFStringRef key; // NULL: no user info
        CFStringRef value;
        const char* description;
        const char* reason; // NULL: none
    };
    // A localized description is used word for word, and a failure reason follows the general
    // sentence. With neither, the domain and code are shown, plus the debug description if there
    // is one. A POSIX code takes the system's message as its reason, but 100000 has no message and
    // falls back to the number.
    const Case cases[] = {
        {kExampleDomain, 7, kCFErrorLocalizedDescriptionKey, CFSTR("Disk full."), "Disk full.", nullptr},
        {kExampleDomain, 7, kCFErrorLocalizedFailureReasonKey, CFSTR("The disk is full."),
         "The operation couldn\u2019t be completed. The disk is full.", "The disk is full."},
        {kExampleDomain, 7, nullptr, nullptr,
         "The operation couldn\u2019t be completed. (com.example.errors error 7.)", nullptr},
        {kExampleDomain, -3, kCFErrorDescriptionKey, CFSTR("bad header"),
         "The operation couldn\u2019t be completed. (com.example.errors error -3 - bad header.)", nullptr},
        {kCFErrorDomainPOSIX, ENOENT, nullptr, nullptr,
         "The operation couldn\u2019t be completed. No such file or directory", "No such file or directory"},
        {kCFErrorDomainPOSIX, 100000, nullptr, nullptr,
         "The operation couldn\u2019t be completed. (NSPOSIXErrorDomain error 100000.)", nullptr},
    };
    for (const Case& c : cases) {
        // Rows without a key still fill these arrays with null, which does no harm because the
        // count passed is then 0.
        const void* keys[] = {c.key};
        const void* values[] = {c.value};
        Held<CFErrorRef> error(CFErrorCreateWithUserInfoKeysAndValues(nullptr, c.domain, c.code, keys, values,
                                                                      c.key != nullptr ? 1 : 0));
        ASSERT_TRUE(error);
        Held<CFStringRef> description(CFErrorCopyDescription(error.get()));
        EXPECT_EQ(text(description.get()), c.description);
        Held<CFStringRef> reason(CFErrorCopyFailureReason(error.get()));
        EXPECT_EQ(text(reason.get()), c.reason != nullptr ? c.reason : "<null>") << c.description;
    }
}

TEST(CFError, RecoverySuggestionEqualityAndDescription) {
    const void* keys[] = {kCFErrorLocalizedRecoverySuggestionKey};
    const void* values[] = {CFSTR("Try again later.")};
    Held<CFErrorRef> error(
        CFErrorCreateWithUserInfoKeysAndValues(nullptr, kExampleDomain, 5, keys, values, 1));
    // Built separately from the same parts, so equality has to come from the content. otherCode
    // below differs only in its code, 6 against 5.
    Held<CFErrorRef> same(
        CFErrorCreateWithUserInfoKeysAndValues(nullptr, kExampleDomain, 5, keys, values, 1));
    Held<CFErrorRef> otherCode(
        CFErrorCreateWithUserInfoKeysAndValues(nullptr, kExampleDomain, 6, keys, values, 1));
    Held<CFStringRef> suggestion(CFErrorCopyRecoverySuggestion(error.get()));
    EXPECT_EQ(text(suggestion.get()), "Try again later.");
    EXPECT_TRUE(CFEqual(error.get(), same.get()));
    EXPECT_EQ(CFHash(error.get()), CFHash(same.get()));
    EXPECT_FALSE(CFEqual(error.get(), otherCode.get()));

    Held<CFErrorRef> plain(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, ENOENT, nullptr));
    Held<CFStringRef> description(CFCopyDescription(plain.get()));
    // ENOENT is 2, hence Code=2. The quoted part is the text that CFErrorCopyDescription gives for
    // the same error.
    EXPECT_EQ(
        text(description.get()),
        "Error Domain=NSPOSIXErrorDomain Code=2 \"The operation couldn\u2019t be completed. No such file or "
        "directory\"");
    // A POSIX code supplies a failure reason but no recovery suggestion, so the result is null.
    EXPECT_EQ(CFErrorCopyRecoverySuggestion(plain.get()), nullptr);
}

} // namespace
