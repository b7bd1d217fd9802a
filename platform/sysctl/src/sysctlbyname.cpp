#include <sysctl/sysctl_seam.h>

#include "CPUInfo.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string& cpuInfoPath() {
    static std::string path = "/proc/cpuinfo";
    return path;
}

// Intel family 6 models and the family constants the original platform gives them.
struct Family {
    long model;
    uint32_t family;
};
constexpr Family kIntelFamilies[] = {
    {13, 0xaa33392b}, {14, 0x73d67300}, {15, 0x426f69ef}, {23, 0x78ea4fbc},
    {26, 0x6b5a4cd2}, {44, 0x573b5eec}, {42, 0x5490b78c}, {58, 0x1f65e835},
};

// A decimal field as a number; false when absent or not a whole decimal number.
bool numberField(const std::map<std::string, std::string>& fields, const char* name, long& value) {
    const auto found = fields.find(name);
    if (found == fields.end() || found->second.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(found->second.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

uint32_t cpuFamily(const std::map<std::string, std::string>& fields) {
    const auto vendor = fields.find("vendor_id");
    long family = 0;
    long model = 0;
    if (vendor == fields.end() || vendor->second != "GenuineIntel" ||
        !numberField(fields, "cpu family", family) || family != 6 || !numberField(fields, "model", model))
        return 0;
    for (const Family& entry : kIntelFamilies)
        if (entry.model == model) return entry.family;
    return 0;
}

int fail(int error) {
    errno = error;
    return -1;
}

// Copies value (length bytes) out by the platform's length rules.
int answer(const void* value, size_t length, void* oldp, size_t* oldlenp) {
    if (oldp == nullptr) {
        *oldlenp = length;
        return 0;
    }
    if (*oldlenp < length) return fail(ENOMEM);
    std::memcpy(oldp, value, length);
    *oldlenp = length;
    return 0;
}

} // namespace

void _sysctl_set_cpuinfo_path(const char* path) {
    cpuInfoPath() = path != nullptr ? path : "/proc/cpuinfo";
}

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t) {
    if (name == nullptr || oldlenp == nullptr) return fail(EINVAL);
    const std::string which(name);
    if (which != "hw.cpufamily" && which != "machdep.cpu.stepping" && which != "machdep.cpu.brand_string")
        return fail(ENOENT);
    if (newp != nullptr) return fail(EPERM);
    const auto fields = sysctl_standin::readFirstProcessor(cpuInfoPath());
    if (fields.empty()) return fail(ENOENT);
    if (which == "hw.cpufamily") {
        const uint32_t family = cpuFamily(fields);
        return answer(&family, sizeof family, oldp, oldlenp);
    }
    if (which == "machdep.cpu.stepping") {
        long stepping = 0;
        if (!numberField(fields, "stepping", stepping) || stepping < INT32_MIN || stepping > INT32_MAX)
            return fail(ENOENT);
        const int32_t value = static_cast<int32_t>(stepping);
        return answer(&value, sizeof value, oldp, oldlenp);
    }
    const auto brand = fields.find("model name");
    if (brand == fields.end()) return fail(ENOENT);
    return answer(brand->second.c_str(), brand->second.size() + 1, oldp, oldlenp);
}
