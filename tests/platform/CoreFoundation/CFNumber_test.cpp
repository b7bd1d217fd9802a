// CFNumber and CFBoolean: stored types, conversions with their exactness, comparison, equality and
// hashing across types, the 64-bit unsigned extension, descriptions and the immortal constants.
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using qensub_test::Held;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr SInt64 kMax64 = std::numeric_limits<SInt64>::max();
constexpr SInt64 kMin64 = std::numeric_limits<SInt64>::min();

// Makes a number of the given type from a value written as a long double (exact for every case here).
Held<CFNumberRef> make(CFNumberType type, long double value) {
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: {
        SInt8 v = static_cast<SInt8>(value);
        return Held<CFNumberRef>(CFNumberCreate(nullptr, type, &v));
    }
    case kCFNumberSInt16Type:
    case kCFNumberShortType: {
        SInt16 v = static_cast<SInt16>(value);
        return Held<CFNumberRef>(CFNumberCreate(nullptr, type, &v));
    }
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
        SInt32 v = static_cast<SInt32>(value);
        return Held<CFNumberRef>(CFNumberCreate(nullptr, type, &v));
    }
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
        Float32 v = static_cast<Float32>(value);
        return Held<CFNumberRef>(CFNumberCreate(nullptr, type, &v));
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: {
        Float64 v = static_cast<Float64>(value);
        return Held<CFNumberRef>(CFNumberCreate(nullptr, type, &v));
    }
    default: {
        SInt64 v = static_cast<SInt64>(value);
        return Held<CFNumberRef>(CFNumberCreate(nullptr, type, &v));
    }
    }
}

// Reads a number as an integer type and widens the result.
SInt64 readInteger(CFNumberRef number, CFNumberType type, bool* exact) {
    SInt64 wide = 0;
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: {
        SInt8 v = 0;
        *exact = CFNumberGetValue(number, type, &v);
        wide = v;
        break;
    }
    case kCFNumberSInt16Type:
    case kCFNumberShortType: {
        SInt16 v = 0;
        *exact = CFNumberGetValue(number, type, &v);
        wide = v;
        break;
    }
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
        SInt32 v = 0;
        *exact = CFNumberGetValue(number, type, &v);
        wide = v;
        break;
    }
    default:
        *exact = CFNumberGetValue(number, type, &wide);
        break;
    }
    return wide;
}

double readFloat(CFNumberRef number, CFNumberType type, bool* exact) {
    if (type == kCFNumberFloat32Type || type == kCFNumberFloatType) {
        Float32 v = 0;
        *exact = CFNumberGetValue(number, type, &v);
        return v;
    }
    Float64 v = 0;
    *exact = CFNumberGetValue(number, type, &v);
    return v;
}

std::string text(CFStringRef string) {
    char buffer[512] = {};
    if (string == nullptr || !CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return "?";
    return buffer;
}

std::string describe(CFTypeRef cf) {
    Held<CFStringRef> description(CFCopyDescription(cf));
    return text(description.get());
}

TEST(CFNumber, CanonicalStoredTypeAndByteSize) {
    struct Case {
        CFNumberType created;
        CFNumberType stored;
        CFIndex byteSize;
        bool isFloat;
    };
    const Case cases[] = {
        {kCFNumberSInt8Type, kCFNumberSInt8Type, 1, false},
        {kCFNumberCharType, kCFNumberSInt8Type, 1, false},
        {kCFNumberSInt16Type, kCFNumberSInt16Type, 2, false},
        {kCFNumberShortType, kCFNumberSInt16Type, 2, false},
        {kCFNumberSInt32Type, kCFNumberSInt32Type, 4, false},
        {kCFNumberIntType, kCFNumberSInt32Type, 4, false},
        {kCFNumberSInt64Type, kCFNumberSInt64Type, 8, false},
        {kCFNumberLongType, kCFNumberSInt64Type, 8, false},
        {kCFNumberLongLongType, kCFNumberSInt64Type, 8, false},
        {kCFNumberCFIndexType, kCFNumberSInt64Type, 8, false},
        {kCFNumberNSIntegerType, kCFNumberSInt64Type, 8, false},
        {kCFNumberFloat32Type, kCFNumberFloat32Type, 4, true},
        {kCFNumberFloatType, kCFNumberFloat32Type, 4, true},
        {kCFNumberFloat64Type, kCFNumberFloat64Type, 8, true},
        {kCFNumberDoubleType, kCFNumberFloat64Type, 8, true},
        {kCFNumberCGFloatType, kCFNumberFloat64Type, 8, true},
    };
    for (const Case& c : cases) {
        Held<CFNumberRef> number = make(c.created, 7);
        ASSERT_NE(number, nullptr) << c.created;
        EXPECT_EQ(CFGetTypeID(number.get()), CFNumberGetTypeID());
        EXPECT_EQ(CFNumberGetType(number.get()), c.stored) << c.created;
        EXPECT_EQ(CFNumberGetByteSize(number.get()), c.byteSize) << c.created;
        EXPECT_EQ(CFNumberIsFloatType(number.get()), c.isFloat) << c.created;
    }
    EXPECT_EQ(kCFNumberMaxType, 16);
}

TEST(CFNumber, CreateRejectsBadArguments) {
    SInt32 value = 1;
    EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberSInt32Type, nullptr), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, 0, &value), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, 17, &value), nullptr);
    EXPECT_FALSE(CFNumberGetValue(nullptr, kCFNumberSInt32Type, &value));
    Held<CFNumberRef> number = make(kCFNumberSInt32Type, 5);
    EXPECT_FALSE(CFNumberGetValue(number.get(), 99, &value));
    EXPECT_FALSE(CFNumberGetValue(number.get(), kCFNumberSInt32Type, nullptr));
    EXPECT_EQ(CFNumberGetType(nullptr), 0);
}

TEST(CFNumber, IntegerReadsTruncateSaturateAndReportLoss) {
    struct Case {
        CFNumberType created;
        long double value;
        CFNumberType read;
        SInt64 expected;
        bool exact;
    };
    const Case cases[] = {
        {kCFNumberSInt64Type, 127, kCFNumberSInt8Type, 127, true},
        {kCFNumberSInt64Type, -128, kCFNumberCharType, -128, true},
        {kCFNumberSInt64Type, 300, kCFNumberSInt8Type, 44, false},
        {kCFNumberSInt32Type, 70000, kCFNumberSInt16Type, 4464, false},
        {kCFNumberSInt64Type, kMax64, kCFNumberSInt32Type, -1, false},
        {kCFNumberSInt64Type, kMin64, kCFNumberLongLongType, kMin64, true},
        {kCFNumberSInt16Type, -5, kCFNumberCFIndexType, -5, true},
        {kCFNumberSInt8Type, -1, kCFNumberIntType, -1, true},
        {kCFNumberFloat64Type, 3.0, kCFNumberSInt32Type, 3, true},
        {kCFNumberFloat64Type, 3.7, kCFNumberSInt32Type, 3, false},
        {kCFNumberFloat64Type, -3.7, kCFNumberShortType, -3, false},
        {kCFNumberFloat32Type, 2.5, kCFNumberIntType, 2, false},
        {kCFNumberFloat64Type, 1e10, kCFNumberIntType, std::numeric_limits<SInt32>::max(), false},
        {kCFNumberFloat64Type, 1e20, kCFNumberSInt64Type, kMax64, false},
        {kCFNumberFloat64Type, -1e20, kCFNumberSInt64Type, kMin64, false},
        {kCFNumberFloat64Type, 9223372036854775808.0L, kCFNumberSInt64Type, kMax64, false},
        {kCFNumberFloat64Type, -9223372036854775808.0L, kCFNumberSInt64Type, kMin64, true},
        {kCFNumberFloat64Type, kInf, kCFNumberSInt16Type, 32767, false},
        {kCFNumberFloat64Type, -kInf, kCFNumberSInt8Type, -128, false},
        {kCFNumberFloat64Type, kNaN, kCFNumberSInt32Type, 0, false},
        {kCFNumberFloat64Type, -0.0, kCFNumberSInt32Type, 0, true},
    };
    for (const Case& c : cases) {
        Held<CFNumberRef> number = make(c.created, c.value);
        bool exact = !c.exact;
        EXPECT_EQ(readInteger(number.get(), c.read, &exact), c.expected)
            << static_cast<double>(c.value) << " as type " << c.read;
        EXPECT_EQ(exact, c.exact) << static_cast<double>(c.value) << " as type " << c.read;
    }
}

TEST(CFNumber, FloatReadsReportRoundingAndRange) {
    struct Case {
        CFNumberType created;
        long double value;
        CFNumberType read;
        double expected;
        bool exact;
    };
    const Case cases[] = {
        {kCFNumberSInt64Type, 9007199254740992.0L, kCFNumberFloat64Type, 9007199254740992.0, true},
        {kCFNumberSInt64Type, 9007199254740993.0L, kCFNumberDoubleType, 9007199254740992.0, false},
        {kCFNumberSInt32Type, 16777216, kCFNumberFloatType, 16777216.0, true},
        {kCFNumberSInt32Type, 16777217, kCFNumberFloat32Type, 16777216.0, false},
        {kCFNumberSInt64Type, kMax64, kCFNumberFloat64Type, 9223372036854775808.0, false},
        {kCFNumberSInt64Type, kMin64, kCFNumberFloat64Type, -9223372036854775808.0, true},
        {kCFNumberFloat64Type, 0.5, kCFNumberFloat32Type, 0.5, true},
        {kCFNumberFloat64Type, 0.1, kCFNumberFloat32Type, static_cast<double>(0.1f), false},
        {kCFNumberFloat64Type, 1e300, kCFNumberFloat32Type, kInf, false},
        {kCFNumberFloat64Type, -1e300, kCFNumberFloatType, -kInf, false},
        {kCFNumberFloat64Type, kInf, kCFNumberFloat32Type, kInf, true},
        {kCFNumberFloat32Type, 0.1L, kCFNumberFloat64Type, static_cast<double>(0.1f), true},
        {kCFNumberFloat64Type, 0.1L, kCFNumberCGFloatType, 0.1, true},
    };
    for (const Case& c : cases) {
        Held<CFNumberRef> number = make(c.created, c.value);
        bool exact = !c.exact;
        EXPECT_EQ(readFloat(number.get(), c.read, &exact), c.expected)
            << static_cast<double>(c.value) << " as type " << c.read;
        EXPECT_EQ(exact, c.exact) << static_cast<double>(c.value) << " as type " << c.read;
    }
    bool exact = false;
    EXPECT_TRUE(std::isnan(readFloat(kCFNumberNaN, kCFNumberFloat32Type, &exact)));
    EXPECT_TRUE(exact);
}

TEST(CFNumber, CompareEqualAndHashAcrossTypes) {
    struct Case {
        CFNumberType typeA;
        long double a;
        CFNumberType typeB;
        long double b;
        CFComparisonResult order;
    };
    const Case cases[] = {
        {kCFNumberSInt32Type, 1, kCFNumberFloat64Type, 1.0, kCFCompareEqualTo},
        {kCFNumberSInt8Type, 1, kCFNumberSInt64Type, 1, kCFCompareEqualTo},
        {kCFNumberSInt32Type, 1, kCFNumberFloat64Type, 1.5, kCFCompareLessThan},
        {kCFNumberSInt32Type, -1, kCFNumberFloat64Type, -1.5, kCFCompareGreaterThan},
        {kCFNumberSInt64Type, kMax64, kCFNumberFloat64Type, 9223372036854775808.0L, kCFCompareLessThan},
        {kCFNumberSInt64Type, 9007199254740993.0L, kCFNumberFloat64Type, 9007199254740992.0L,
         kCFCompareGreaterThan},
        {kCFNumberFloat64Type, -0.0, kCFNumberSInt32Type, 0, kCFCompareEqualTo},
        {kCFNumberFloat32Type, 0.5, kCFNumberFloat64Type, 0.5, kCFCompareEqualTo},
        {kCFNumberFloat32Type, 0.1L, kCFNumberFloat64Type, 0.1L, kCFCompareGreaterThan},
        {kCFNumberFloat64Type, kNaN, kCFNumberFloat64Type, kNaN, kCFCompareEqualTo},
        {kCFNumberFloat64Type, kNaN, kCFNumberFloat64Type, -kInf, kCFCompareLessThan},
        {kCFNumberSInt32Type, 5, kCFNumberFloat64Type, kNaN, kCFCompareGreaterThan},
        {kCFNumberFloat64Type, kInf, kCFNumberSInt64Type, kMax64, kCFCompareGreaterThan},
    };
    for (const Case& c : cases) {
        Held<CFNumberRef> a = make(c.typeA, c.a);
        Held<CFNumberRef> b = make(c.typeB, c.b);
        SCOPED_TRACE(std::to_string(static_cast<double>(c.a)) + " vs " +
                     std::to_string(static_cast<double>(c.b)));
        EXPECT_EQ(CFNumberCompare(a.get(), b.get(), nullptr), c.order);
        EXPECT_EQ(CFNumberCompare(b.get(), a.get(), nullptr), -c.order);
        EXPECT_EQ(CFEqual(a.get(), b.get()), c.order == kCFCompareEqualTo);
        if (c.order == kCFCompareEqualTo) {
            EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
        }
    }
}

TEST(CFNumber, UnsignedAboveSignedRange) {
    const UInt64 kHuge = std::numeric_limits<UInt64>::max();
    Held<CFNumberRef> huge(_CFNumberCreateWithUInt64(nullptr, kHuge));
    Held<CFNumberRef> twoTo63(_CFNumberCreateWithUInt64(nullptr, UInt64{1} << 63));
    Held<CFNumberRef> small(_CFNumberCreateWithUInt64(nullptr, 5));
    ASSERT_NE(huge, nullptr);
    EXPECT_TRUE(_CFNumberIsUInt64AboveSInt64(huge.get()));
    EXPECT_FALSE(_CFNumberIsUInt64AboveSInt64(small.get()));
    EXPECT_EQ(CFNumberGetType(huge.get()), kCFNumberSInt64Type);
    EXPECT_EQ(CFNumberGetByteSize(huge.get()), 16);

    UInt64 unsignedValue = 0;
    EXPECT_TRUE(_CFNumberGetUInt64(huge.get(), &unsignedValue));
    EXPECT_EQ(unsignedValue, kHuge);
    EXPECT_TRUE(_CFNumberGetUInt64(small.get(), &unsignedValue));
    EXPECT_EQ(unsignedValue, 5u);
    SInt64 signedValue = 0;
    EXPECT_FALSE(CFNumberGetValue(huge.get(), kCFNumberSInt64Type, &signedValue));
    EXPECT_EQ(signedValue, -1);
    EXPECT_TRUE(CFNumberGetValue(small.get(), kCFNumberSInt64Type, &signedValue));

    struct NotUnsigned {
        CFNumberType type;
        long double value;
        bool fits;
        UInt64 expected;
    };
    const NotUnsigned others[] = {
        {kCFNumberSInt32Type, -1, false, 0},    {kCFNumberFloat64Type, 3.0, true, 3},
        {kCFNumberFloat64Type, 3.5, false, 0},  {kCFNumberFloat64Type, 1e30, false, 0},
        {kCFNumberFloat64Type, kNaN, false, 0},
    };
    for (const NotUnsigned& c : others) {
        Held<CFNumberRef> number = make(c.type, c.value);
        UInt64 out = 0;
        EXPECT_EQ(_CFNumberGetUInt64(number.get(), &out), c.fits) << static_cast<double>(c.value);
        EXPECT_EQ(out, c.expected);
    }

    Held<CFNumberRef> asDouble = make(kCFNumberFloat64Type, 9223372036854775808.0L);
    EXPECT_TRUE(CFEqual(twoTo63.get(), asDouble.get()));
    EXPECT_EQ(CFHash(twoTo63.get()), CFHash(asDouble.get()));
    Held<CFNumberRef> maxSigned = make(kCFNumberSInt64Type, kMax64);
    EXPECT_EQ(CFNumberCompare(twoTo63.get(), maxSigned.get(), nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(CFNumberCompare(huge.get(), twoTo63.get(), nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(describe(huge.get()), "18446744073709551615");
}

TEST(CFNumber, DescriptionIsTheValueText) {
    struct Case {
        CFNumberType type;
        long double value;
        const char* expected;
    };
    const Case cases[] = {
        {kCFNumberSInt32Type, 42, "42"},         {kCFNumberSInt64Type, kMin64, "-9223372036854775808"},
        {kCFNumberFloat64Type, 1.5, "1.5"},      {kCFNumberFloat64Type, 0.1L, "0.1"},
        {kCFNumberFloat32Type, 0.1L, "0.1"},     {kCFNumberFloat64Type, 2.0, "2"},
        {kCFNumberFloat64Type, 1e100, "1e+100"},
    };
    for (const Case& c : cases) {
        Held<CFNumberRef> number = make(c.type, c.value);
        EXPECT_EQ(describe(number.get()), c.expected);
    }
    EXPECT_EQ(describe(kCFNumberNaN), "nan");
    EXPECT_EQ(describe(kCFNumberPositiveInfinity), "+infinity");
    EXPECT_EQ(describe(kCFNumberNegativeInfinity), "-infinity");
}

TEST(CFNumber, ConstantsAreImmortal) {
    for (CFNumberRef constant : {kCFNumberNaN, kCFNumberPositiveInfinity, kCFNumberNegativeInfinity}) {
        CFIndex before = CFGetRetainCount(constant);
        CFRelease(constant);
        CFRetain(constant);
        CFRelease(constant);
        EXPECT_EQ(CFGetRetainCount(constant), before);
        EXPECT_EQ(CFNumberGetType(constant), kCFNumberFloat64Type);
    }
    double value = 0;
    EXPECT_TRUE(CFNumberGetValue(kCFNumberPositiveInfinity, kCFNumberDoubleType, &value));
    EXPECT_EQ(value, kInf);
    EXPECT_EQ(CFNumberCompare(kCFNumberNegativeInfinity, kCFNumberPositiveInfinity, nullptr),
              kCFCompareLessThan);
}

TEST(CFBoolean, ValuesTypeAndEquality) {
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_NE(CFBooleanGetTypeID(), CFNumberGetTypeID());
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    Held<CFNumberRef> one = make(kCFNumberSInt32Type, 1);
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, one.get()));
    EXPECT_FALSE(CFBooleanGetValue(reinterpret_cast<CFBooleanRef>(one.get())));
    EXPECT_FALSE(CFBooleanGetValue(nullptr));
    CFIndex before = CFGetRetainCount(kCFBooleanTrue);
    CFRelease(kCFBooleanTrue);
    EXPECT_EQ(CFGetRetainCount(kCFBooleanTrue), before);
    EXPECT_EQ(describe(kCFBooleanTrue), "true");
    EXPECT_EQ(describe(kCFBooleanFalse), "false");
}

} // namespace
