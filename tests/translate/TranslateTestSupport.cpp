/*
 * Turns Core Foundation values into text that can be compared with what the Python oracle wrote.
 * notation() renders a real value, while normalizedNotation() rewrites the oracle's type name into
 * the number type that Core Foundation reports. Both format numbers through numberText(), so equal
 * numbers of one type give equal text. The remaining helpers convert bytes to and from lowercase
 * hex, build an event with one parameter and count the data stored in a submission.
 */
#include "TranslateTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace translate_test {

// Both arrays and a reference on each key and value belong to this function after the copy, so
// everything is given back before the count is returned.
CFIndex TestSubmission::dataCount() const {
    const void** keys = nullptr;
    const void** values = nullptr;
    const CFIndex count = copyAllSubmissionData(keys, values);
    for (CFIndex i = 0; i < count; ++i) {
        CFRelease(keys[i]);
        CFRelease(values[i]);
    }
    delete[] keys;
    delete[] values;
    return count;
}

boost::shared_ptr<QenDaemon::Event> eventWith(unsigned int id, QenDaemon::EventParameter parameter) {
    boost::shared_ptr<QenDaemon::Event> event(new QenDaemon::Event);
    event->setParameter(id, std::move(parameter));
    return event;
}

std::string hexOf(const void* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[p[i] >> 4];
        hex += kDigits[p[i] & 0xf];
    }
    return hex;
}

std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    // The bound i + 1 leaves out an odd last digit: "4a6" gives the single byte 0x4a. A pair that
    // does not start with a hex digit makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

namespace {

std::string numberText(CFNumberType type, bool isFloat, double real, long long integer) {
    char buffer[64];
    if (isFloat) {
        // NaN is spelled out because printf may write it with a sign, which would break the text
        // comparison.
        if (std::isnan(real)) {
            std::snprintf(buffer, sizeof buffer, "number:%ld:nan", static_cast<long>(type));
        } else {
            // Seventeen significant digits are enough to tell any two different doubles apart.
            std::snprintf(buffer, sizeof buffer, "number:%ld:%.17g", static_cast<long>(type), real);
        }
    } else {
        std::snprintf(buffer, sizeof buffer, "number:%ld:%lld", static_cast<long>(type), integer);
    }
    return buffer;
}

} // namespace

std::string notation(CFTypeRef value) {
    if (value == nullptr) return "nothing";
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        CFStringRef string = static_cast<CFStringRef>(value);
        const CFIndex length = CFStringGetLength(string);
        // Four bytes for each UTF-16 unit are more than UTF-8 needs; the extra one keeps the
        // buffer from being empty for an empty string.
        std::vector<UInt8> bytes(static_cast<size_t>(length) * 4 + 1);
        CFIndex used = 0;
        // With loss byte 0 the conversion stops at a unit it cannot encode, such as a lone
        // surrogate, so a count below the length means the string has no UTF-8 form.
        if (CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, bytes.data(),
                             static_cast<CFIndex>(bytes.size()), &used) != length) {
            return "string:<not UTF-8>";
        }
        return "string:" + hexOf(bytes.data(), static_cast<size_t>(used));
    }
    if (type == CFDataGetTypeID()) {
        CFDataRef data = static_cast<CFDataRef>(value);
        return "data:" + hexOf(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)));
    }
    if (type == CFNumberGetTypeID()) {
        CFNumberRef number = static_cast<CFNumberRef>(value);
        double real = 0;
        long long integer = 0;
        const bool isFloat = CFNumberIsFloatType(number);
        if (isFloat) {
            CFNumberGetValue(number, kCFNumberDoubleType, &real);
        } else {
            CFNumberGetValue(number, kCFNumberLongLongType, &integer);
        }
        return numberText(CFNumberGetType(number), isFloat, real, integer);
    }
    return "other";
}

std::string normalizedNotation(const std::string& oracle) {
    if (oracle.compare(0, 7, "number:") != 0) return oracle;
    static const std::map<std::string, CFNumberType> kTypes = {
        {"SInt16", kCFNumberSInt16Type},     {"SInt32", kCFNumberSInt32Type}, {"SInt64", kCFNumberSInt64Type},
        {"Float", kCFNumberFloatType},       {"Double", kCFNumberDoubleType}, {"Long", kCFNumberLongType},
        {"LongLong", kCFNumberLongLongType},
    };
    const size_t colon = oracle.find(':', 7);
    // For "number:SInt32:5" the colon is at 13, so the name is the 6 characters from 7. Without a
    // second colon the count is huge, substr takes the rest, and the check below throws.
    const auto found = kTypes.find(oracle.substr(7, colon - 7));
    if (colon == std::string::npos || found == kTypes.end())
        throw std::runtime_error("bad oracle: " + oracle);
    const std::string value = oracle.substr(colon + 1);
    const long long zero = 0;
    // Core Foundation may store a number under another type than the one asked for, so a sample is
    // created and asked for its type. Eight zero bytes read as zero for every type in the table.
    CFNumberRef reference = CFNumberCreate(nullptr, found->second, &zero);
    const CFNumberType type = CFNumberGetType(reference);
    const bool isFloat = CFNumberIsFloatType(reference);
    CFRelease(reference);
    // Both readings are made, but numberText() uses only the one that isFloat selects.
    return numberText(type, isFloat, std::strtod(value.c_str(), nullptr),
                      std::strtoll(value.c_str(), nullptr, 10));
}

} // namespace translate_test
