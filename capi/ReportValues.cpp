// Typed values of reports through the C interface, by header name, DataKey number or ping key.
#include "capi/CallGuard.h"
#include "capi/ReportHandle.h"

#include <QenSubmission/DIS.h>
#include <QenSubmission/StatPing.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using namespace QenSubSDK;
using namespace QenSubSDK::CInterface;

namespace {

constexpr unsigned kLastDataKey = 55;

// The longest name a DataKey has, and room to spare.
constexpr std::size_t kNameRoom = 64;

// ASCII letters in lower case, whatever the process's locale; the rest unchanged.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over the bytes of a name.
std::uint32_t nameHash(const char* text, std::size_t length) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return hash;
}

// The named DataKeys by header name (lower case) and by decimal number, made once per process: an
// open-addressing table that a lookup reads without allocating (names are looked up on every set).
struct DataKeyNames {
    static constexpr std::size_t kSlots = 256; // more than twice the 72 names
    struct Slot {
        std::string name; // empty: a free slot
        DIS::DataKey key = DIS::kDataKeyPlatformGUID;
    };
    Slot slots[kSlots];
    CFStringRef names[kLastDataKey + 1] = {};

    DataKeyNames() {
        for (unsigned key = 0; key <= kLastDataKey; ++key) {
            names[key] = DIS::Base::copyKeyNameForID(key); // kept for the process
            if (names[key] == nullptr) continue;
            std::string lower = utf8(names[key]);
            std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
            add(std::move(lower), static_cast<DIS::DataKey>(key));
            add(std::to_string(key), static_cast<DIS::DataKey>(key));
        }
    }

    void add(std::string name, DIS::DataKey key) {
        std::size_t slot = nameHash(name.data(), name.size()) % kSlots;
        while (!slots[slot].name.empty())
            slot = (slot + 1) % kSlots;
        slots[slot].name = std::move(name);
        slots[slot].key = key;
    }

    // The key of a lower-case name, or NULL.
    const DIS::DataKey* find(const char* lower, std::size_t length) const {
        for (std::size_t slot = nameHash(lower, length) % kSlots; !slots[slot].name.empty();
             slot = (slot + 1) % kSlots) {
            const std::string& name = slots[slot].name;
            if (name.size() == length && std::memcmp(name.data(), lower, length) == 0)
                return &slots[slot].key;
        }
        return nullptr;
    }

    static const DataKeyNames& get() {
        static const DataKeyNames table;
        return table;
    }
};

void requireName(const char* name) {
    require(name, "name");
    if (*name == '\0') throw CallFailure(QENSUB_ERROR_ARGUMENT, "the name is empty");
}

DIS::DataKey dataKey(const char* name) {
    const DataKeyNames& table = DataKeyNames::get();
    char lower[kNameRoom];
    std::size_t length = 0;
    for (; name[length] != '\0' && length < kNameRoom; ++length)
        lower[length] = asciiLower(name[length]);
    const DIS::DataKey* found = name[length] == '\0' ? table.find(lower, length) : nullptr;
    if (found == nullptr)
        throw CallFailure(QENSUB_ERROR_UNKNOWN_NAME, std::string("'") + name + "' names no DataKey");
    return *found;
}

// The key a value is stored under: the header name of a DIS report's DataKey, a ping's own key.
ZCFObject<CFStringRef> storageKey(const qensub_report& report, const char* name) {
    requireName(name);
    if (report.kind == QENSUB_KIND_STATPING) return makeString(name, "name");
    return ZCFObject<CFStringRef>(
        static_cast<CFStringRef>(CFRetain(DataKeyNames::get().names[dataKey(name)])));
}

void store(qensub_report& report, const char* name, CFTypeRef value) {
    requireName(name);
    if (report.kind == QENSUB_KIND_STATPING) {
        ZCFObject<CFStringRef> key = makeString(name, "name");
        if (CFEqual(key, StatPing::kAllStandardKeysKey) && CFGetTypeID(value) != CFBooleanGetTypeID())
            throw CallFailure(QENSUB_ERROR_WRONG_TYPE, "the \"*\" key takes a boolean");
        CFDictionarySetValue(report.pendingPingValues, key, value);
        return;
    }
    static_cast<DIS::Base&>(*report.submission).setSubmissionDataValue(dataKey(name), value);
}

// The value under name (a ping's pending value first), or QENSUB_ERROR_NOT_FOUND.
CFTypeRef find(const qensub_report& report, const char* name) {
    ZCFObject<CFStringRef> key = storageKey(report, name);
    CFTypeRef value = nullptr;
    if (report.kind == QENSUB_KIND_STATPING) value = CFDictionaryGetValue(report.pendingPingValues, key);
    if (value == nullptr) value = report.submission->getSubmissionDataValue(key);
    if (value == nullptr)
        throw CallFailure(QENSUB_ERROR_NOT_FOUND, std::string("the report has no '") + name + "'");
    return value;
}

qensub_type typeOf(CFTypeRef value) {
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) return QENSUB_TYPE_TEXT;
    if (type == CFNumberGetTypeID())
        return CFNumberIsFloatType(static_cast<CFNumberRef>(value)) ? QENSUB_TYPE_REAL : QENSUB_TYPE_INTEGER;
    if (type == CFBooleanGetTypeID()) return QENSUB_TYPE_BOOLEAN;
    if (type == CFDateGetTypeID()) return QENSUB_TYPE_DATE;
    if (type == CFDataGetTypeID()) return QENSUB_TYPE_BYTES;
    return QENSUB_TYPE_OTHER;
}

CFTypeRef findTyped(const qensub_report& report, const char* name, qensub_type wanted, const char* what) {
    CFTypeRef value = find(report, name);
    if (typeOf(value) != wanted)
        throw CallFailure(QENSUB_ERROR_WRONG_TYPE, std::string("'") + name + "' is not " + what);
    return value;
}

void requireFinite(double value, const char* what) {
    if (!std::isfinite(value)) throw CallFailure(QENSUB_ERROR_ARGUMENT, std::string(what) + " is not finite");
}

template <typename Make>
qensub_status setValue(qensub_report* report, const char* name, qensub_error* error, Make&& make) {
    return guard(error, [&] {
        qensub_report& held = reportOf(report);
        ZCFObject<CFTypeRef> value(make(), true);
        store(held, name, value);
    });
}

} // namespace

extern "C" {

qensub_status qensub_report_set_text(qensub_report* report, const char* name, const char* text,
                                     qensub_error* error) {
    return setValue(report, name, error, [&]() -> CFTypeRef { return makeString(text, "text").release(); });
}

qensub_status qensub_report_set_integer(qensub_report* report, const char* name, int64_t value,
                                        qensub_error* error) {
    return setValue(report, name, error, [&]() -> CFTypeRef {
        const SInt64 number = value;
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &number);
    });
}

qensub_status qensub_report_set_real(qensub_report* report, const char* name, double value,
                                     qensub_error* error) {
    return setValue(report, name, error, [&]() -> CFTypeRef {
        requireFinite(value, "the real");
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value);
    });
}

qensub_status qensub_report_set_boolean(qensub_report* report, const char* name, int value,
                                        qensub_error* error) {
    return setValue(report, name, error,
                    [&]() -> CFTypeRef { return CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse); });
}

qensub_status qensub_report_set_date(qensub_report* report, const char* name, double unix_time,
                                     qensub_error* error) {
    return setValue(report, name, error, [&]() -> CFTypeRef {
        requireFinite(unix_time, "the date");
        return CFDateCreate(kCFAllocatorDefault, unix_time - kCFAbsoluteTimeIntervalSince1970);
    });
}

qensub_status qensub_report_set_bytes(qensub_report* report, const char* name, const void* bytes, size_t size,
                                      qensub_error* error) {
    return setValue(report, name, error, [&]() -> CFTypeRef {
        if (bytes == nullptr && size > 0) throw CallFailure(QENSUB_ERROR_ARGUMENT, "bytes is NULL");
        if (size > static_cast<size_t>(std::numeric_limits<CFIndex>::max()))
            throw CallFailure(QENSUB_ERROR_ARGUMENT, "size is too large");
        return CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(bytes),
                            static_cast<CFIndex>(size));
    });
}

qensub_status qensub_report_remove(qensub_report* report, const char* name, qensub_error* error) {
    return guard(error, [&] {
        qensub_report& held = reportOf(report);
        find(held, name);
        ZCFObject<CFStringRef> key = storageKey(held, name);
        if (held.kind == QENSUB_KIND_STATPING) CFDictionaryRemoveValue(held.pendingPingValues, key);
        held.submission->setSubmissionDataValue(key, nullptr);
    });
}

qensub_status qensub_report_get_type(const qensub_report* report, const char* name, qensub_type* out_type,
                                     qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_type, "out_type");
        *out_type = typeOf(find(held, name));
    });
}

qensub_status qensub_report_get_text(const qensub_report* report, const char* name, char** out_text,
                                     qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_text, "out_text");
        *out_text = copyOut(utf8(static_cast<CFStringRef>(findTyped(held, name, QENSUB_TYPE_TEXT, "text"))));
    });
}

qensub_status qensub_report_get_integer(const qensub_report* report, const char* name, int64_t* out_value,
                                        qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_value, "out_value");
        SInt64 number = 0;
        if (!CFNumberGetValue(
                static_cast<CFNumberRef>(findTyped(held, name, QENSUB_TYPE_INTEGER, "an integer")),
                kCFNumberSInt64Type, &number))
            throw CallFailure(QENSUB_ERROR_WRONG_TYPE, std::string("'") + name + "' does not fit 64 bits");
        *out_value = number;
    });
}

qensub_status qensub_report_get_real(const qensub_report* report, const char* name, double* out_value,
                                     qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_value, "out_value");
        double number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(findTyped(held, name, QENSUB_TYPE_REAL, "a real")),
                         kCFNumberDoubleType, &number);
        *out_value = number;
    });
}

qensub_status qensub_report_get_boolean(const qensub_report* report, const char* name, int* out_value,
                                        qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_value, "out_value");
        *out_value = CFBooleanGetValue(
                         static_cast<CFBooleanRef>(findTyped(held, name, QENSUB_TYPE_BOOLEAN, "a boolean")))
                         ? 1
                         : 0;
    });
}

qensub_status qensub_report_get_date(const qensub_report* report, const char* name, double* out_unix_time,
                                     qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_unix_time, "out_unix_time");
        *out_unix_time =
            CFDateGetAbsoluteTime(static_cast<CFDateRef>(findTyped(held, name, QENSUB_TYPE_DATE, "a date"))) +
            kCFAbsoluteTimeIntervalSince1970;
    });
}

qensub_status qensub_report_get_bytes(const qensub_report* report, const char* name, void** out_bytes,
                                      size_t* out_size, qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_bytes, "out_bytes");
        require(out_size, "out_size");
        CFDataRef data = static_cast<CFDataRef>(findTyped(held, name, QENSUB_TYPE_BYTES, "bytes"));
        const size_t size = static_cast<size_t>(CFDataGetLength(data));
        void* block = nullptr;
        if (size > 0) {
            block = std::malloc(size);
            if (block == nullptr) throw std::bad_alloc();
            std::memcpy(block, CFDataGetBytePtr(data), size);
        }
        *out_bytes = block;
        *out_size = size;
    });
}

qensub_status qensub_report_copy_names(const qensub_report* report, char** out_names, qensub_error* error) {
    return guard(error, [&] {
        const qensub_report& held = reportOf(report);
        require(out_names, "out_names");
        std::vector<std::string> names;
        auto collect = [&](CFDictionaryRef dictionary) {
            if (dictionary == nullptr) return;
            const CFIndex count = CFDictionaryGetCount(dictionary);
            std::vector<const void*> keys(static_cast<size_t>(count));
            CFDictionaryGetKeysAndValues(dictionary, keys.data(), nullptr);
            for (const void* key : keys)
                if (CFGetTypeID(key) == CFStringGetTypeID())
                    names.push_back(utf8(static_cast<CFStringRef>(key)));
        };
        collect(held.pendingPingValues);
        SubmissionEntries data(*held.submission);
        for (CFIndex i = 0; i < data.count; ++i)
            if (CFGetTypeID(data.keys[i]) == CFStringGetTypeID())
                names.push_back(utf8(static_cast<CFStringRef>(data.keys[i])));
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::string block;
        for (const std::string& name : names)
            block.append(name).push_back('\0');
        char* out = static_cast<char*>(std::malloc(block.size() + 1));
        if (out == nullptr) throw std::bad_alloc();
        std::memcpy(out, block.data(), block.size());
        out[block.size()] = '\0';
        *out_names = out;
    });
}

} // extern "C"
