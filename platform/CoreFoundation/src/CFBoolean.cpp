// CFBoolean: the two immortal boolean objects.
#include <CoreFoundation/CoreFoundation.h>

struct __CFBoolean : __CFRuntimeBase {
    bool _value;

    // Being constexpr, it lets kTrue and kFalse be built at compile time, so other static
    // initializers can already use them.
    constexpr __CFBoolean(const __CFRuntimeClass* cls, uint32_t flags, bool value)
        : __CFRuntimeBase(cls, flags), _value(value) {}
};

namespace {

CFHashCode hashBoolean(CFTypeRef cf) {
    return static_cast<const __CFBoolean*>(cf)->_value ? 1 : 0;
}

CFStringRef copyBooleanDescription(CFTypeRef cf) {
    CFStringRef text = static_cast<const __CFBoolean*>(cf)->_value ? CFSTR("true") : CFSTR("false");
    // Callers own what a copy function returns, so the constant string is retained to balance
    // their release.
    return static_cast<CFStringRef>(CFRetain(text));
}

// Only two objects exist, so identity is equality.
const __CFRuntimeClass kBooleanClass = {_kCFRuntimeIDBoolean, "CFBoolean",           nullptr, nullptr,
                                        hashBoolean,          copyBooleanDescription};

constexpr __CFBoolean kTrue{&kBooleanClass, _kCFRuntimeFlagImmortal, true};
constexpr __CFBoolean kFalse{&kBooleanClass, _kCFRuntimeFlagImmortal, false};

} // namespace

const CFBooleanRef kCFBooleanTrue = &kTrue;
const CFBooleanRef kCFBooleanFalse = &kFalse;

CFTypeID CFBooleanGetTypeID(void) {
    return _kCFRuntimeIDBoolean;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    // The type check comes first, so an object of another type is not read as a __CFBoolean. A
    // false result can therefore mean either kCFBooleanFalse or a wrong type.
    return _CFIsType(boolean, _kCFRuntimeIDBoolean) && static_cast<const __CFBoolean*>(boolean)->_value;
}
