#include "NumberText.h"

namespace QenSubSDK {

CFStringRef copyNumberText(CFNumberRef number) {
    switch (CFNumberGetType(number)) {
    case kCFNumberSInt8Type:
    case kCFNumberSInt16Type:
    case kCFNumberSInt32Type:
    case kCFNumberSInt64Type:
    case kCFNumberCharType:
    case kCFNumberShortType:
    case kCFNumberIntType:
    case kCFNumberLongType:
    case kCFNumberLongLongType: {
        long long value = 0;
        if (!CFNumberGetValue(number, kCFNumberLongLongType, &value)) return nullptr;
        return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%qi"), value);
    }
    case kCFNumberFloat32Type:
    case kCFNumberFloat64Type:
    case kCFNumberFloatType:
    case kCFNumberDoubleType: {
        double value = 0;
        if (!CFNumberGetValue(number, kCFNumberDoubleType, &value)) return nullptr;
        return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%f"), value);
    }
    default:
        return nullptr;
    }
}

} // namespace QenSubSDK
