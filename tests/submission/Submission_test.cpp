// The submission record: its "uuid", the two dictionaries, the copy-all accessors and comparison.
#include "SubmissionTestKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

using namespace submission_test;
using QenSubSDK::kQenSubSDKSubmissionUniqueIDKey;

namespace {

// Copies out every entry and checks the ownership contract: each object retained once, the arrays
// from new[]. Returns the keys as text.
std::vector<std::string> copyAllKeys(const QenSubSDK::Submission& submission, bool properties) {
    // copyAllSubmissionData leaves both references untouched while no data dictionary exists, so
    // they must start as null: the count is then 0, the loop is skipped and delete[] of null does
    // nothing.
    const void** keys = nullptr;
    const void** values = nullptr;
    CFIndex count = properties ? submission.copyAllProperties(keys, values)
                               : submission.copyAllSubmissionData(keys, values);
    std::vector<std::string> texts;
    for (CFIndex i = 0; i < count; ++i) {
        texts.push_back(utf8(static_cast<CFStringRef>(keys[i])));
        // Key and value each carry a reference for the caller. The key is released after utf8 has
        // read it, because this may be its last reference.
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
    // The arrays belong to the caller even when the count is 0, so they are freed outside the
    // loop.
    delete[] keys;
    delete[] values;
    return texts;
}

} // namespace

// Two submissions are made so that the test sees both the shape of one "uuid" and that a second
// submission gets a different one.
TEST(Submission, NewSubmissionHasOnlyACanonicalUUID) {
    SubmissionPtr a = newTestSubmission();
    SubmissionPtr b = newTestSubmission();
    EXPECT_EQ(copyAllKeys(*a, true), std::vector<std::string>{"uuid"});
    std::string uuid = utf8(static_cast<CFStringRef>(a->getProperty(kQenSubSDKSubmissionUniqueIDKey)));
    // regex_match must cover the whole text, so a lower-case digit, braces or a trailing character
    // fails. The groups of 8, 4, 4, 4 and 12 digits with four dashes make 36 characters.
    EXPECT_TRUE(
        std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << uuid;
    // Both operators are checked because != is not simply the negation of ==; the comparison test
    // below has cases where both are false.
    EXPECT_FALSE(*a == b.get());
    EXPECT_TRUE(*a != b.get());
    // No submission data dictionary yet: 0, references untouched.
    const void** keys = reinterpret_cast<const void**>(0x1);
    // The two addresses are never dereferenced, just compared. They differ from null and from each
    // other, so a reset to null or a swap would show.
    const void** values = reinterpret_cast<const void**>(0x2);
    EXPECT_EQ(a->copyAllSubmissionData(keys, values), 0);
    EXPECT_EQ(keys, reinterpret_cast<const void**>(0x1));
    EXPECT_EQ(values, reinterpret_cast<const void**>(0x2));
}

TEST(Submission, CopyAllRetainsEachEntryOnceAndEmptyDictionaryGivesEmptyArrays) {
    SubmissionPtr s = newTestSubmission();
    ZCFObject<CFStringRef> value = cfString("value");
    s->setSubmissionDataValue(CFSTR("key"), value);
    // Counted after the value is stored, so the dictionary's own reference is already included and
    // the copy below accounts for exactly one more.
    CFIndex before = CFGetRetainCount(value);
    const void** keys = nullptr;
    const void** values = nullptr;
    ASSERT_EQ(s->copyAllSubmissionData(keys, values), 1);
    // Pointer equality: the caller gets the stored object itself, not a duplicate with the same
    // text.
    EXPECT_EQ(values[0], value.get());
    EXPECT_EQ(CFGetRetainCount(value), before + 1);
    CFRelease(keys[0]);
    CFRelease(values[0]);
    delete[] keys;
    delete[] values;

    // Null removes the single entry but leaves the dictionary in place. An empty dictionary
    // differs from a missing one: the count is 0 in both cases, but here the arrays are allocated
    // and must be freed.
    s->setSubmissionDataValue(CFSTR("key"), nullptr);
    // After delete[] the pointers still hold the old addresses, which would satisfy the non-null
    // checks below even if nothing were assigned.
    keys = nullptr;
    values = nullptr;
    EXPECT_EQ(s->copyAllSubmissionData(keys, values), 0);
    EXPECT_NE(keys, nullptr);
    EXPECT_NE(values, nullptr);
    delete[] keys;
    delete[] values;
}

// Every row starts with "first" stored under "k" and then makes one more call. In "add keeps" the
// second add finds the key present and "first" stays; with set it becomes "second"; null removes
// the key through either method.
TEST(Submission, AddKeepsTheFirstValueSetReplacesItNullRemoves) {
    struct Case {
        const char* name;
        bool secondIsSet;
        bool secondIsNull;
        const char* expected; // NULL: the key is gone
    };
    const Case cases[] = {
        {"add keeps", false, false, "first"},
        {"set replaces", true, false, "second"},
        {"add NULL removes", false, true, nullptr},
        {"set NULL removes", true, true, nullptr},
    };
    for (const Case& c : cases) {
        // A new submission per row, so that no row sees the key left by the one before.
        SubmissionPtr s = newTestSubmission();
        s->addSubmissionDataValue(CFSTR("k"), cfString("first"));
        // The holder keeps the string alive while value points to it as a plain pointer.
        ZCFObject<CFStringRef> second = cfString("second");
        const void* value = c.secondIsNull ? nullptr : second.get();
        if (c.secondIsSet) {
            s->setSubmissionDataValue(CFSTR("k"), value);
        } else {
            s->addSubmissionDataValue(CFSTR("k"), value);
        }
        const void* stored = s->getSubmissionDataValue(CFSTR("k"));
        // The null case needs its own branch: a std::string cannot be compared with a null char
        // pointer.
        if (c.expected == nullptr) {
            EXPECT_EQ(stored, nullptr) << c.name;
        } else {
            EXPECT_EQ(utf8(static_cast<CFStringRef>(stored)), c.expected) << c.name;
        }
    }
}

TEST(Submission, PropertiesCopyStringKeysAndNullRemoves) {
    SubmissionPtr s = newTestSubmission();
    ZCFObject<CFMutableStringRef> key(CFStringCreateMutable(kCFAllocatorDefault, 0), true);
    // The key is mutable so that the test can change it after storing. If the dictionary kept this
    // very object, its text would become "name-changed" and the lookup of "name" would not find
    // "before".
    CFStringAppend(key, CFSTR("name"));
    s->setProperty(key, cfString("before"));
    CFStringAppend(key, CFSTR("-changed")); // the stored key is a copy
    EXPECT_EQ(utf8(static_cast<CFStringRef>(s->getProperty(CFSTR("name")))), "before");
    s->setProperty(CFSTR("name"), nullptr);
    EXPECT_EQ(s->getProperty(CFSTR("name")), nullptr);
    // A null key is a permitted lookup and finds nothing.
    EXPECT_EQ(s->getProperty(nullptr), nullptr);
}

TEST(Submission, SetPropertiesSkipsNonStringKeys) {
    SubmissionPtr s = newTestSubmission();
    ZCFObject<CFNumberRef> numberKey = cfNumber(7);
    ZCFObject<CFStringRef> one = cfString("one");
    ZCFObject<CFStringRef> two = cfString("two");
    ZCFObject<CFStringRef> three = cfString("three");
    const void* keys[] = {CFSTR("a"), numberKey.get(), CFSTR("b")};
    const void* values[] = {one.get(), two.get(), three.get()};
    // The CFType callbacks accept any CF object as a key, which is what lets the number key into
    // the input next to the strings.
    ZCFObject<CFDictionaryRef> input(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 3,
                                                        &kCFTypeDictionaryKeyCallBacks,
                                                        &kCFTypeDictionaryValueCallBacks),
                                     true);
    s->setProperties(input);
    // Null input changes nothing: "a" and "b" from the call before must still be there below.
    s->setProperties(nullptr);
    std::vector<std::string> names = copyAllKeys(*s, true);
    // A CFDictionary promises no order for its entries, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    // "uuid" is still present, so setProperties merges into the existing properties and does not
    // replace them.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "uuid"}));
    EXPECT_EQ(s->getProperty(reinterpret_cast<CFStringRef>(numberKey.get())), nullptr);
}

// Equality needs a "uuid" on both sides. When one or both are missing, == and != are both false,
// so callers must not use one as the negation of the other.
TEST(Submission, ComparisonByUUIDAndTheOddInequality) {
    struct Case {
        const char* left;  // "uuid" of the left side, NULL: none
        const char* right; // "uuid" of the right side, NULL: none
        bool equal;
        bool unequal;
    };
    const Case cases[] = {
        {"A", "A", true, false},      {"A", "B", false, true},          {"A", nullptr, false, false},
        {nullptr, "A", false, false}, {nullptr, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SubmissionPtr left = newTestSubmission();
        SubmissionPtr right = newTestSubmission();
        // An extra property on the right side alone: the "A"/"A" row still has to be equal, which
        // shows that nothing but "uuid" counts.
        right->setProperty(CFSTR("other"), cfString("everything else differs"));
        // Null removes the generated "uuid". The temporary holder from cfString lives until the
        // end of the full expression, so the plain pointer stays valid during the call.
        left->setProperty(kQenSubSDKSubmissionUniqueIDKey, c.left ? cfString(c.left).get() : nullptr);
        right->setProperty(kQenSubSDKSubmissionUniqueIDKey, c.right ? cfString(c.right).get() : nullptr);
        std::string label = std::string(c.left ? c.left : "-") + "/" + (c.right ? c.right : "-");
        // The same expectations run through the four overloads: reference, plain pointer,
        // SubmissionPtr and the bare "uuid" string.
        EXPECT_EQ(*left == *right, c.equal) << label;
        EXPECT_EQ(*left != *right, c.unequal) << label;
        EXPECT_EQ(*left == right.get(), c.equal) << label;
        EXPECT_EQ(*left != right.get(), c.unequal) << label;
        EXPECT_EQ(*left == right, c.equal) << label;
        EXPECT_EQ(*left != right, c.unequal) << label;
        // Null in the rows without a right "uuid", so the string overload is also tested with a
        // null argument.
        CFStringRef rightUUID = static_cast<CFStringRef>(right->getProperty(kQenSubSDKSubmissionUniqueIDKey));
        EXPECT_EQ(*left == rightUUID, c.equal) << label;
        EXPECT_EQ(*left != rightUUID, c.unequal) << label;
    }
    SubmissionPtr s = newTestSubmission();
    SubmissionPtr empty;
    // The casts pick the overload; a bare nullptr would fit more than one.
    EXPECT_FALSE(*s == static_cast<const QenSubSDK::Submission*>(nullptr));
    EXPECT_FALSE(*s != static_cast<const QenSubSDK::Submission*>(nullptr));
    EXPECT_FALSE(*s == empty);
    EXPECT_FALSE(*s != empty);
    EXPECT_FALSE(*s == static_cast<CFStringRef>(nullptr));
    EXPECT_FALSE(*s != static_cast<CFStringRef>(nullptr));
    EXPECT_TRUE(*s == s.get());
}

// The texts are written out as literals so that a changed value fails here even if the code using
// the constants still agrees with itself.
TEST(Submission, KeyConstantsHaveTheirValues) {
    const std::pair<CFStringRef, const char*> keys[] = {
        {QenSubSDK::kQenSubSDKSubmissionURLKey, "completeUrl"},
        {QenSubSDK::kQenSubSDKSubmissionRetryLimitDaysKey, "retryLimitDays"},
        {QenSubSDK::kQenSubSDKSubmissionRetryIntervalKey, "retryFrequencyMinHours"},
        {QenSubSDK::kQenSubSDKSubmissionMaxRetriesKey, "maxretries"},
        {QenSubSDK::kQenSubSDKSubmissionMaxSizeKey, "maxSize"},
        {QenSubSDK::kQenSubSDKSubmissionDelayKey, "submissionDelay"},
        {QenSubSDK::kQenSubSDKSubmissionProbabilityKey, "probability"},
        {QenSubSDK::kQenSubSDKSubmissionDailyLimitKey, "dailyLimit"},
        {QenSubSDK::kQenSubSDKSubmissionServerListKey, "servers"},
        {QenSubSDK::kQenSubSDKSubmissionServerNameKey, "server"},
        {QenSubSDK::kQenSubSDKSubmissionServerURIKey, "uri"},
        {QenSubSDK::kQenSubSDKSubmissionServerPortKey, "port"},
        {QenSubSDK::kQenSubSDKSubmissionServerProtocolKey, "proto"},
        {QenSubSDK::kQenSubSDKSubmissionUniqueIDKey, "uuid"},
        {QenSubSDK::kQenSubSDKSubmissionCountKey, "retryCount"},
        {QenSubSDK::kQenSubSDKSubmissionControlIDKey, "controlid"},
        {QenSubSDK::kQenSubSDKSubmissionControlComponentKey, "component"},
        {QenSubSDK::kQenSubSDKSubmissionControlProductKey, "product"},
        {QenSubSDK::kQenSubSDKSubmissionControlFileVersionKey, "scdVersion"},
        {QenSubSDK::kQenSubSDKSubmissionControlFileSequenceKey, "scdSequence"},
        {QenSubSDK::kQenSubSDKSubmissionPriorityKey, "priority"},
    };
    for (const auto& key : keys)
        EXPECT_EQ(utf8(key.first), key.second);
}
