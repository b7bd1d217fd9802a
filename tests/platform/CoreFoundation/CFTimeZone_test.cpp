#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using qensub_test::cfString;
using qensub_test::Held;
using qensub_test::text;

Held<CFTimeZoneRef> zone(const char* name, bool tryAbbrev) {
    return Held<CFTimeZoneRef>(CFTimeZoneCreateWithName(nullptr, cfString(name).get(), tryAbbrev));
}

constexpr CFAbsoluteTime kWinter = 790128000.0; // 2026-01-15 00:00 UTC
constexpr CFAbsoluteTime kSummer = 805766400.0; // 2026-07-15 00:00 UTC

TEST(CFTimeZone, ByNameAndAbbreviation) {
    struct Case {
        const char* input;
        bool tryAbbrev;
        const char* name; // NULL: no such zone
        double winterOffset, summerOffset;
    };
    const Case cases[] = {
        {"Europe/Paris", false, "Europe/Paris", 3600, 7200},
        {"America/Los_Angeles", false, "America/Los_Angeles", -28800, -25200},
        {"Asia/Kolkata", false, "Asia/Kolkata", 19800, 19800},
        {"GMT", false, "GMT", 0, 0},
        {"UTC", false, "UTC", 0, 0},
        {"GMT+05:30", false, "GMT+05:30", 19800, 19800},
        {"PST", true, "America/Los_Angeles", -28800, -25200},
        {"PDT", true, "America/Los_Angeles", -28800, -25200},
        {"EST", true, "America/New_York", -18000, -14400},
        {"CET", true, "Europe/Paris", 3600, 7200},
        {"GMT", true, "GMT", 0, 0},
        {"UTC", true, "UTC", 0, 0},
        {"Europe/Paris", true, "Europe/Paris", 3600, 7200},
        {"PDT", false, nullptr, 0, 0},
        {"Nowhere/Atlantis", true, nullptr, 0, 0},
        {"", true, nullptr, 0, 0},
        {"Etc/Unknown", false, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        Held<CFTimeZoneRef> tz = zone(c.input, c.tryAbbrev);
        if (c.name == nullptr) {
            EXPECT_FALSE(tz) << c.input;
            continue;
        }
        ASSERT_TRUE(tz) << c.input;
        EXPECT_EQ(text(CFTimeZoneGetName(tz.get())), c.name) << c.input;
        EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(tz.get(), kWinter), c.winterOffset) << c.input;
        EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(tz.get(), kSummer), c.summerOffset) << c.input;
        EXPECT_EQ(CFTimeZoneIsDaylightSavingTime(tz.get(), kSummer), c.summerOffset != c.winterOffset)
            << c.input;
        EXPECT_FALSE(CFTimeZoneIsDaylightSavingTime(tz.get(), kWinter)) << c.input;
    }
    EXPECT_EQ(CFTimeZoneCreateWithName(nullptr, nullptr, true), nullptr);
}

TEST(CFTimeZone, AbbreviationsAtAnInstant) {
    Held<CFTimeZoneRef> la = zone("America/Los_Angeles", false);
    Held<CFStringRef> winter(CFTimeZoneCopyAbbreviation(la.get(), kWinter));
    Held<CFStringRef> summer(CFTimeZoneCopyAbbreviation(la.get(), kSummer));
    EXPECT_EQ(text(winter.get()), "PST");
    EXPECT_EQ(text(summer.get()), "PDT");
    Held<CFTimeZoneRef> gmt = zone("GMT", false);
    Held<CFStringRef> gmtAbbreviation(CFTimeZoneCopyAbbreviation(gmt.get(), kWinter));
    EXPECT_EQ(text(gmtAbbreviation.get()), "GMT");
    Held<CFDictionaryRef> abbreviations(CFTimeZoneCopyAbbreviationDictionary());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(abbreviations.get(), CFSTR("CET")), CFSTR("Europe/Paris")));
}

TEST(CFTimeZone, FixedOffsetsFromGMT) {
    struct Case {
        CFTimeInterval seconds;
        const char* name; // NULL: refused
        const char* icuID;
    };
    const Case cases[] = {
        {0, "GMT", "GMT"},
        {3600, "GMT+0100", "GMT+01:00"},
        {-19800, "GMT-0530", "GMT-05:30"},
        {18 * 3600, "GMT+1800", "GMT+18:00"},
        {18 * 3600 + 1, nullptr, nullptr},
        {-19 * 3600, nullptr, nullptr},
        {NAN, nullptr, nullptr},
        {INFINITY, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Held<CFTimeZoneRef> tz(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, c.seconds));
        if (c.name == nullptr) {
            EXPECT_FALSE(tz) << c.seconds;
            continue;
        }
        ASSERT_TRUE(tz) << c.seconds;
        EXPECT_EQ(text(CFTimeZoneGetName(tz.get())), c.name);
        EXPECT_EQ(text(_CFTimeZoneGetICUZoneID(tz.get())), c.icuID);
        EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(tz.get(), kSummer), c.seconds);
        EXPECT_FALSE(CFTimeZoneIsDaylightSavingTime(tz.get(), kSummer));
    }
}

TEST(CFTimeZone, EqualityAndICUZoneID) {
    Held<CFTimeZoneRef> pst = zone("PST", true);
    Held<CFTimeZoneRef> la = zone("America/Los_Angeles", false);
    Held<CFTimeZoneRef> paris = zone("Europe/Paris", false);
    EXPECT_TRUE(CFEqual(pst.get(), la.get()));
    EXPECT_EQ(CFHash(pst.get()), CFHash(la.get()));
    EXPECT_FALSE(CFEqual(la.get(), paris.get()));
    EXPECT_EQ(CFGetTypeID(la.get()), CFTimeZoneGetTypeID());
    EXPECT_EQ(text(_CFTimeZoneGetICUZoneID(pst.get())), "America/Los_Angeles");
    EXPECT_EQ(_CFTimeZoneGetICUZoneID(nullptr), nullptr);
    Held<CFStringRef> typeName(CFCopyTypeIDDescription(CFTimeZoneGetTypeID()));
    EXPECT_EQ(text(typeName.get()), "CFTimeZone");
}

// Sets TZ for the test's duration and restores it (and the system zone) afterwards.
class SystemTimeZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        _hadTZ = tz != nullptr;
        if (_hadTZ) _oldTZ = tz;
    }
    void TearDown() override {
        if (_hadTZ) {
            setenv("TZ", _oldTZ.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        CFTimeZoneSetDefault(nullptr);
        CFTimeZoneResetSystem();
    }

private:
    bool _hadTZ = false;
    std::string _oldTZ;
};

TEST_F(SystemTimeZone, FollowsTheEnvironmentAfterAReset) {
    setenv("TZ", "Asia/Tokyo", 1);
    CFTimeZoneResetSystem();
    Held<CFTimeZoneRef> system(CFTimeZoneCopySystem());
    ASSERT_TRUE(system);
    EXPECT_EQ(text(CFTimeZoneGetName(system.get())), "Asia/Tokyo");
    EXPECT_EQ(CFTimeZoneGetSecondsFromGMT(system.get(), kWinter), 32400);
    Held<CFTimeZoneRef> defaultZone(CFTimeZoneCopyDefault());
    EXPECT_TRUE(CFEqual(defaultZone.get(), system.get()));

    Held<CFTimeZoneRef> paris = zone("Europe/Paris", false);
    CFTimeZoneSetDefault(paris.get());
    Held<CFTimeZoneRef> chosen(CFTimeZoneCopyDefault());
    EXPECT_EQ(chosen.get(), paris.get());
    Held<CFTimeZoneRef> stillSystem(CFTimeZoneCopySystem());
    EXPECT_EQ(stillSystem.get(), system.get());
}

} // namespace
