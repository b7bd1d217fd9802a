// Platform facts: the processor description, computed once per process from the system settings.
#include <QenSubmission/DIS.h>

#include "kinds/dis/PlatformReports.h"

#include <QenBase/ZStMallocBlock.h>
#include <dispatch/dispatch.h>
#include <sysctl/sysctl.h>

#include <cerrno>
#include <cstdint>

namespace QenSubSDK::DIS {
namespace {

struct FamilyTemplate {
    uint32_t family;
    CFStringRef description;
};

const FamilyTemplate kFamilies[] = {
    {0xaa33392b, CFSTR("x86 Family 6 Model 13 Stepping %d")},
    {0x73d67300, CFSTR("x86 Family 6 Model 14 Stepping %d")},
    {0x426f69ef, CFSTR("x86 Family 6 Model 15 Stepping %d")},
    {0x78ea4fbc, CFSTR("x86 Family 6 Model 23 Stepping %d")},
    {0x6b5a4cd2, CFSTR("x86 Family 6 Model 26 Stepping %d")},
    {0x573b5eec, CFSTR("x86 Family 6 Model 44 Stepping %d")},
    {0x5490b78c, CFSTR("x86 Family 6 Model 42 Stepping %d")},
    {0x1f65e835, CFSTR("x86 Family 6 Model 58 Stepping %d")},
};

CFStringRef gPlatformCPU = nullptr;

// A 32-bit setting; a failure is reported and leaves value at 0.
uint32_t readNumber(const char* setting) {
    uint32_t value = 0;
    size_t length = sizeof value;
    if (sysctlbyname(setting, &value, &length, nullptr, 0) != 0) {
        PlatformReports::reportSysctl(setting, errno);
        value = 0;
    }
    return value;
}

CFStringRef copyBrandString() {
    const char* const setting = "machdep.cpu.brand_string";
    size_t length = 0;
    if (sysctlbyname(setting, nullptr, &length, nullptr, 0) != 0 || length == 0) return nullptr;
    ZStMallocBlock buffer(length, false);
    if (buffer.Get() == nullptr) return nullptr;
    if (sysctlbyname(setting, buffer.Get(), &length, nullptr, 0) != 0 || length == 0) {
        PlatformReports::reportSysctl(setting, errno);
        return nullptr;
    }
    char* text = static_cast<char*>(buffer.Get());
    text[length - 1] = '\0';
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingASCII);
}

void computeCPU(void*) {
    const uint32_t family = readNumber("hw.cpufamily");
    for (const FamilyTemplate& entry : kFamilies) {
        if (entry.family != family) continue;
        const int stepping = static_cast<int>(readNumber("machdep.cpu.stepping"));
        gPlatformCPU = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, entry.description, stepping);
        if (gPlatformCPU == nullptr) gPlatformCPU = entry.description;
        return;
    }
    gPlatformCPU = copyBrandString();
}

} // namespace

CFStringRef Base::getPlatformCPU() {
    static dispatch_once_t once = 0;
    dispatch_once_f(&once, nullptr, computeCPU);
    return gPlatformCPU != nullptr ? gPlatformCPU : CFSTR("Unknown");
}

} // namespace QenSubSDK::DIS
