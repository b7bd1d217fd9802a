// CFNumber: a value kept as a signed 64-bit integer, an unsigned 64-bit integer above INT64_MAX, or a
// double, with its canonical stored type. Conversions check exactness by converting back.
#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Makes numbers from raw C values, compares, hashes and prints them, and converts them to a
// requested C type while telling whether the value survived. Creation folds the C types into
// fixed-width ones and settles on one of three kinds, which the private functions then switch on.
// Equality is a comparison with result zero, and the hash follows the same notion, so a change to
// one must be carried to the other. Public functions that take a number go through asNumber first,
// and the getters answer 0 or false when it yields NULL.
enum class NumberKind : uint8_t { kSigned, kUnsigned, kFloat };

} // namespace

// 32 bytes: the type and kind sit in the tail padding of the base, the value in one word.
struct __CFNumber : __CFRuntimeBase {
    uint8_t _type; // canonical stored type (every CFNumberType fits)
    NumberKind _kind;
    // The kind tells which member holds the value; the stored type does not, since SInt64 goes
    // with both integer kinds.
    union {
        SInt64 _signed;   // kSigned
        UInt64 _unsigned; // kUnsigned: always above INT64_MAX
        Float64 _float;   // kFloat; a Float32 value is kept exactly as a double
    };

    // The type of the value argument picks the overload and with it the kind, so callers pass
    // exactly SInt64, UInt64 or Float64.
    constexpr __CFNumber(const __CFRuntimeClass* cls, uint32_t flags, CFNumberType type, SInt64 value)
        : __CFRuntimeBase(cls, flags), _type(uint8_t(type)), _kind(NumberKind::kSigned), _signed(value) {}
    constexpr __CFNumber(const __CFRuntimeClass* cls, uint32_t flags, CFNumberType type, UInt64 value)
        : __CFRuntimeBase(cls, flags), _type(uint8_t(type)), _kind(NumberKind::kUnsigned), _unsigned(value) {}
    constexpr __CFNumber(const __CFRuntimeClass* cls, uint32_t flags, CFNumberType type, Float64 value)
        : __CFRuntimeBase(cls, flags), _type(uint8_t(type)), _kind(NumberKind::kFloat), _float(value) {}
};
static_assert(sizeof(__CFNumber) <= 32, "a number fits a 32-byte block");

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Orders a finite or infinite double against an integer exactly: the result is the sign of
// (integer - d). d must not be NaN.
int compareIntegerToDouble(const __CFNumber* n, double d) {
    // The range checks come first because converting a double outside the target range is
    // undefined. They also settle the infinities.
    if (d >= kTwoTo64) return -1;
    if (d < -kTwoTo63) return 1;
    if (d >= kTwoTo63) {
        if (n->_kind != NumberKind::kUnsigned) return -1;
        UInt64 whole = static_cast<UInt64>(d); // doubles this large are integral
        return n->_unsigned < whole ? -1 : (n->_unsigned > whole ? 1 : 0);
    }
    if (n->_kind == NumberKind::kUnsigned) return 1;
    // Truncation drops the fraction, which then breaks the tie: for -2 against -2.5, whole is -2,
    // the fraction is -0.5 and the result is 1. Converting the integer to a double instead could
    // lose low bits above 2^53.
    SInt64 whole = static_cast<SInt64>(d);
    if (n->_signed != whole) return n->_signed < whole ? -1 : 1;
    double fraction = d - static_cast<double>(whole);
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

int compareNumbers(const __CFNumber* a, const __CFNumber* b) {
    bool aFloat = a->_kind == NumberKind::kFloat;
    bool bFloat = b->_kind == NumberKind::kFloat;
    if (aFloat && bFloat) {
        bool aNaN = std::isnan(a->_float), bNaN = std::isnan(b->_float);
        // NaN equals NaN and sorts below every other number, which gives a total order and lets a
        // NaN equal itself.
        if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? -1 : 1);
        return a->_float < b->_float ? -1 : (a->_float > b->_float ? 1 : 0);
    }
    // The helper gives the sign of integer minus double, so it is turned around when the double is
    // on the left.
    if (aFloat) return std::isnan(a->_float) ? -1 : -compareIntegerToDouble(b, a->_float);
    if (bFloat) return std::isnan(b->_float) ? 1 : compareIntegerToDouble(a, b->_float);
    // The unsigned kind lies above INT64_MAX, so it beats any signed value without comparing.
    if (a->_kind != b->_kind) return a->_kind == NumberKind::kUnsigned ? 1 : -1;
    if (a->_kind == NumberKind::kUnsigned)
        return a->_unsigned < b->_unsigned ? -1 : (a->_unsigned > b->_unsigned);
    return a->_signed < b->_signed ? -1 : (a->_signed > b->_signed);
}

// Each step can be undone, so different 64-bit inputs stay different up to the final cast.
CFHashCode mixBits(UInt64 bits) {
    bits ^= bits >> 33;
    bits *= 0xff51afd7ed558ccdULL;
    bits ^= bits >> 33;
    return static_cast<CFHashCode>(bits);
}

// Equal numbers hash alike: integral doubles hash as the integer they equal.
CFHashCode hashNumber(CFTypeRef cf) {
    const auto* n = static_cast<const __CFNumber*>(cf);
    switch (n->_kind) {
    case NumberKind::kSigned:
        return mixBits(static_cast<UInt64>(n->_signed));
    case NumberKind::kUnsigned:
        return mixBits(n->_unsigned);
    case NumberKind::kFloat:
        break;
    }
    double d = n->_float;
    // One fixed hash, since NaNs compare equal whatever their bits.
    if (std::isnan(d)) return 0x7ff8;
    if (d == std::trunc(d) && d >= -kTwoTo63 && d < kTwoTo64) {
        // Negative values pass through SInt64, as a negative double cannot be converted to an
        // unsigned type in a defined way: -1.0 gives the same bits as the integer -1. From 2^63 up
        // the direct conversion matches the unsigned kind, and -0.0 becomes 0.
        UInt64 bits = d < kTwoTo63 ? static_cast<UInt64>(static_cast<SInt64>(d)) : static_cast<UInt64>(d);
        return mixBits(bits);
    }
    // What is left has a fraction or lies outside both integer ranges, infinities included, so no
    // integer equals it and the raw bits will do.
    UInt64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    return mixBits(bits);
}

Boolean equalNumbers(CFTypeRef a, CFTypeRef b) {
    return compareNumbers(static_cast<const __CFNumber*>(a), static_cast<const __CFNumber*>(b)) == 0;
}

// The shortest "%g" text that reads back as the same value of the stored width.
void formatFloat(const __CFNumber* n, char* text, size_t size) {
    double d = n->_float;
    if (std::isnan(d)) {
        std::snprintf(text, size, "nan");
        return;
    }
    if (std::isinf(d)) {
        std::snprintf(text, size, d > 0 ? "+infinity" : "-infinity");
        return;
    }
    // A Float32 is compared at its own width: 0.1f is held as about 0.10000000149011612, yet "0.1"
    // converts back to the same float at precision 1. A double test would demand the long form.
    // Seventeen digits are enough to bring back any finite double, so the loop returns by then.
    bool single = n->_type == kCFNumberFloat32Type;
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, size, "%.*g", precision, d);
        double back = std::strtod(text, nullptr);
        if (single ? static_cast<float>(back) == static_cast<float>(d) : back == d) return;
    }
}

CFStringRef copyNumberDescription(CFTypeRef cf) {
    const auto* n = static_cast<const __CFNumber*>(cf);
    // Long enough for the widest results, 20 characters for an integer and 24 for a double such as
    // -1.7976931348623157e+308.
    char text[64];
    switch (n->_kind) {
    case NumberKind::kSigned:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n->_signed));
        break;
    case NumberKind::kUnsigned:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n->_unsigned));
        break;
    case NumberKind::kFloat:
        formatFloat(n, text, sizeof text);
        break;
    }
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

const __CFRuntimeClass kNumberClass = {_kCFRuntimeIDNumber, "CFNumber", _CFRuntimeDestroy<__CFNumber>,
                                       equalNumbers,        hashNumber, copyNumberDescription};

constexpr __CFNumber kPositiveInfinity{&kNumberClass, _kCFRuntimeFlagImmortal, kCFNumberFloat64Type,
                                       std::numeric_limits<double>::infinity()};
constexpr __CFNumber kNegativeInfinity{&kNumberClass, _kCFRuntimeFlagImmortal, kCFNumberFloat64Type,
                                       -std::numeric_limits<double>::infinity()};
constexpr __CFNumber kNaN{&kNumberClass, _kCFRuntimeFlagImmortal, kCFNumberFloat64Type,
                          std::numeric_limits<double>::quiet_NaN()};

// Copying bytes lets the caller's pointer be unaligned and keeps clear of aliasing rules.
template <class T> T load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T> void store(void* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

__CFNumber* makeSigned(CFNumberType type, SInt64 value) {
    return _CFRuntimeCreate<__CFNumber>(&kNumberClass, 0u, type, value);
}

__CFNumber* makeFloat(CFNumberType type, double value) {
    return _CFRuntimeCreate<__CFNumber>(&kNumberClass, 0u, type, Float64{value});
}

// Integer targets (all signed): truncation toward zero, saturation at the limits, NaN as 0.
template <class T> bool getInteger(const __CFNumber* n, void* out) {
    constexpr SInt64 kMin = std::numeric_limits<T>::min();
    constexpr SInt64 kMax = std::numeric_limits<T>::max();
    T result;
    bool exact;
    switch (n->_kind) {
    case NumberKind::kSigned:
        // Integers outside the range of T keep their low bits rather than saturate: 300 read as
        // SInt8 stores 44 and returns false, while the double 300.0 stores 127.
        result = static_cast<T>(n->_signed);
        exact = n->_signed >= kMin && n->_signed <= kMax;
        break;
    case NumberKind::kUnsigned:
        result = static_cast<T>(n->_unsigned);
        // A value above INT64_MAX fits no signed target.
        exact = false;
        break;
    default: {
        double d = n->_float;
        // Taken from kMin because INT64_MAX has no exact double. For SInt8 the limit is 128: 127.9
        // truncates to 127, 128.0 is clamped to 127 and -128.5 to -128, all reported as inexact.
        double limit = -static_cast<double>(kMin); // 2^(bits-1), exact in a double
        if (std::isnan(d)) {
            result = 0;
            exact = false;
        } else if (d >= limit) {
            result = static_cast<T>(kMax);
            exact = false;
        } else if (d < -limit) {
            result = static_cast<T>(kMin);
            exact = false;
        } else {
            result = static_cast<T>(d);
            exact = static_cast<double>(result) == d;
        }
        break;
    }
    }
    // The caller's memory is written for inexact results too, so false from CFNumberGetValue can
    // come with an approximate value.
    store(out, result);
    return exact;
}

bool getFloat64(const __CFNumber* n, void* out) {
    double result;
    bool exact;
    switch (n->_kind) {
    case NumberKind::kSigned:
        result = static_cast<double>(n->_signed);
        // INT64_MAX rounds up to 2^63, which cannot be converted back to SInt64, so the range is
        // tested first. 2^53 + 1 becomes 2^53 and is caught by the comparison.
        exact = result < kTwoTo63 && static_cast<SInt64>(result) == n->_signed;
        break;
    case NumberKind::kUnsigned:
        result = static_cast<double>(n->_unsigned);
        exact = result < kTwoTo64 && static_cast<UInt64>(result) == n->_unsigned;
        break;
    default:
        result = n->_float;
        exact = true;
        break;
    }
    store(out, result);
    return exact;
}

bool getFloat32(const __CFNumber* n, void* out) {
    float result;
    bool exact;
    switch (n->_kind) {
    case NumberKind::kSigned:
        result = static_cast<float>(n->_signed);
        exact = result < static_cast<float>(kTwoTo63) && static_cast<SInt64>(result) == n->_signed;
        break;
    case NumberKind::kUnsigned:
        result = static_cast<float>(n->_unsigned);
        exact = result < static_cast<float>(kTwoTo64) && static_cast<UInt64>(result) == n->_unsigned;
        break;
    default: {
        double d = n->_float;
        if (std::isnan(d)) {
            result = std::numeric_limits<float>::quiet_NaN();
            exact = true;
        } else if (std::fabs(d) > std::numeric_limits<float>::max() && !std::isinf(d)) {
            // Converting a finite double beyond the float range is undefined, so the infinity is
            // set by hand; a true infinity takes the branch below and counts as exact.
            result = d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            exact = false;
        } else {
            result = static_cast<float>(d);
            exact = static_cast<double>(result) == d;
        }
        break;
    }
    }
    store(out, result);
    return exact;
}

const __CFNumber* asNumber(CFTypeRef cf) {
    return _CFIsType(cf, _kCFRuntimeIDNumber) ? static_cast<const __CFNumber*>(cf) : nullptr;
}

} // namespace

// CFNumberCreate does not look for these constants: an infinity or NaN passed to it goes to
// makeFloat like any other double, so test by value, not by pointer.
const CFNumberRef kCFNumberPositiveInfinity = &kPositiveInfinity;
const CFNumberRef kCFNumberNegativeInfinity = &kNegativeInfinity;
const CFNumberRef kCFNumberNaN = &kNaN;

CFTypeID CFNumberGetTypeID(void) {
    return _kCFRuntimeIDNumber;
}

// Aliases fold into a fixed-width type, so CFNumberGetType reports SInt64 for a number made as
// long or CFIndex, and eight bytes are read for those.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    if (valuePtr == nullptr) return nullptr;
    switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return makeSigned(kCFNumberSInt8Type, load<SInt8>(valuePtr));
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return makeSigned(kCFNumberSInt16Type, load<SInt16>(valuePtr));
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return makeSigned(kCFNumberSInt32Type, load<SInt32>(valuePtr));
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return makeSigned(kCFNumberSInt64Type, load<SInt64>(valuePtr));
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return makeFloat(kCFNumberFloat32Type, load<Float32>(valuePtr));
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return makeFloat(kCFNumberFloat64Type, load<Float64>(valuePtr));
    default:
        return nullptr;
    }
}

CFNumberRef _CFNumberCreateWithUInt64(CFAllocatorRef, UInt64 value) {
    // Values that fit must take the signed kind, because compareNumbers ranks the two integer
    // kinds without looking at the values. So 5 made here equals 5 made as SInt8.
    if (value <= static_cast<UInt64>(std::numeric_limits<SInt64>::max())) {
        return makeSigned(kCFNumberSInt64Type, static_cast<SInt64>(value));
    }
    return _CFRuntimeCreate<__CFNumber>(&kNumberClass, 0u, kCFNumberSInt64Type, UInt64{value});
}

// Unlike CFNumberGetValue, this leaves the output untouched when the value does not fit.
Boolean _CFNumberGetUInt64(CFNumberRef number, UInt64* valuePtr) {
    const __CFNumber* n = asNumber(number);
    if (n == nullptr || valuePtr == nullptr) return false;
    switch (n->_kind) {
    case NumberKind::kUnsigned:
        *valuePtr = n->_unsigned;
        return true;
    case NumberKind::kSigned:
        if (n->_signed < 0) return false;
        *valuePtr = static_cast<UInt64>(n->_signed);
        return true;
    case NumberKind::kFloat:
        break;
    }
    double d = n->_float;
    // Written as a negated range so that NaN fails too; 3.0 yields 3, while 3.5 and -1.0 are
    // refused.
    if (!(d >= 0 && d < kTwoTo64) || d != std::trunc(d)) return false;
    *valuePtr = static_cast<UInt64>(d);
    return true;
}

Boolean _CFNumberIsUInt64AboveSInt64(CFNumberRef number) {
    const __CFNumber* n = asNumber(number);
    return n != nullptr && n->_kind == NumberKind::kUnsigned;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    const __CFNumber* n = asNumber(number);
    return n == nullptr ? 0 : n->_type;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    const __CFNumber* n = asNumber(number);
    if (n == nullptr) return 0;
    // The stored type is SInt64 here, so the kind must be tested before the switch or these would
    // report 8.
    if (n->_kind == NumberKind::kUnsigned) return 16;
    switch (n->_type) {
    case kCFNumberSInt8Type:
        return 1;
    case kCFNumberSInt16Type:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
        return 4;
    default:
        return 8;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    const __CFNumber* n = asNumber(number);
    return n != nullptr && n->_kind == NumberKind::kFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    const __CFNumber* n = asNumber(number);
    if (n == nullptr || valuePtr == nullptr) return false;
    switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return getInteger<SInt8>(n, valuePtr);
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return getInteger<SInt16>(n, valuePtr);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return getInteger<SInt32>(n, valuePtr);
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return getInteger<SInt64>(n, valuePtr);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return getFloat32(n, valuePtr);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return getFloat64(n, valuePtr);
    default:
        return false;
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    const __CFNumber* a = asNumber(number);
    const __CFNumber* b = asNumber(otherNumber);
    // NULL from asNumber sorts below numbers, and two of them are equal.
    if (a == nullptr || b == nullptr) {
        if (a == b) return kCFCompareEqualTo;
        return a == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    return compareNumbers(a, b);
}
