// Placeholder until the string implementation lands: the class object CFSTR constants point at.
#include <CoreFoundation/CoreFoundation.h>

const __CFRuntimeClass __kCFStringClass = {_kCFRuntimeIDString, "CFString", nullptr, nullptr, nullptr, nullptr};
