// The null object.
#include <CoreFoundation/CoreFoundation.h>

// Serves null as one constant immortal object, reached through kCFNull, whose class record carries
// a fixed type ID and brings no destroy, equality or hash function, only a description.
struct __CFNull : __CFRuntimeBase {
    using __CFRuntimeBase::__CFRuntimeBase;
};

namespace {

CFStringRef copyNullDescription(CFTypeRef) {
    return static_cast<CFStringRef>(CFRetain(CFSTR("<null>")));
}

const __CFRuntimeClass kNullClass = {_kCFRuntimeIDNull, "CFNull", nullptr,
                                     nullptr,           nullptr,  copyNullDescription};
constexpr __CFNull kNullObject{&kNullClass, _kCFRuntimeFlagImmortal};

} // namespace

const CFNullRef kCFNull = &kNullObject;

CFTypeID CFNullGetTypeID(void) {
    return _kCFRuntimeIDNull;
}
