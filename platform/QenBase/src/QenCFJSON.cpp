// JSON object files as CF dictionaries: nlohmann-json parses, a SAX handler builds the CF objects.
#include <QenBase/QenCFJSON.h>

#include "BoundedFile.h"

#include <QenBase/ZCFObject.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace {

// Builds CF objects from parser events; any failure (depth, a string that is no UTF-8, an object
// that cannot be made) stops the parse.
class Builder : public nlohmann::json::json_sax_t {
public:
    explicit Builder(CFAllocatorRef allocator) : _allocator(allocator) {}

    ZCFObject<CFTypeRef> takeRoot() { return std::move(_root); }

    bool null() override { return add(kCFNull); }
    bool boolean(bool value) override { return add(value ? kCFBooleanTrue : kCFBooleanFalse); }
    bool number_integer(number_integer_t value) override {
        const SInt64 number = value;
        return addNew(CFNumberCreate(_allocator, kCFNumberSInt64Type, &number));
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (value <= static_cast<number_unsigned_t>(INT64_MAX))
            return number_integer(static_cast<SInt64>(value));
        return number_float(static_cast<double>(value), "");
    }
    bool number_float(number_float_t value, const string_t&) override {
        const double number = value;
        return addNew(CFNumberCreate(_allocator, kCFNumberDoubleType, &number));
    }
    bool string(string_t& value) override { return addNew(createString(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        return push(CFDictionaryCreateMutable(_allocator, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks));
    }
    bool key(string_t& value) override {
        _stack.back().key.reset(createString(value));
        return _stack.back().key.get() != nullptr;
    }
    bool end_object() override { return pop(); }
    bool start_array(std::size_t) override {
        return push(CFArrayCreateMutable(_allocator, 0, &kCFTypeArrayCallBacks));
    }
    bool end_array() override { return pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    struct Frame {
        ZCFObject<CFTypeRef> container;
        ZCFObject<CFStringRef> key;
    };

    CFStringRef createString(const string_t& value) {
        if (value.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
        return CFStringCreateWithBytes(_allocator, reinterpret_cast<const UInt8*>(value.data()),
                                       static_cast<CFIndex>(value.size()), kCFStringEncodingUTF8, false);
    }

    bool addNew(CFTypeRef value) {
        ZCFObject<CFTypeRef> held(value);
        return held.get() != nullptr && add(held);
    }

    bool add(CFTypeRef value) {
        if (_stack.empty()) {
            CFRetain(value);
            _root.reset(value);
            return true;
        }
        Frame& top = _stack.back();
        if (CFGetTypeID(top.container) == CFArrayGetTypeID()) {
            CFArrayAppendValue(static_cast<CFMutableArrayRef>(const_cast<void*>(top.container.get())), value);
        } else {
            CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(top.container.get())),
                                 top.key, value);
        }
        return true;
    }

    bool push(CFTypeRef container) {
        ZCFObject<CFTypeRef> held(container);
        if (!held || _stack.size() >= kQenJSONMaxDepth) return false;
        _stack.push_back(Frame{std::move(held), {}});
        return true;
    }

    bool pop() {
        ZCFObject<CFTypeRef> container = std::move(_stack.back().container);
        _stack.pop_back();
        return add(container);
    }

    CFAllocatorRef _allocator;
    std::vector<Frame> _stack;
    ZCFObject<CFTypeRef> _root;
};

void setError(CFErrorRef* outError, CFErrorDomain domain, CFIndex code) {
    if (outError != nullptr) *outError = CFErrorCreate(kCFAllocatorDefault, domain, code, nullptr);
}

constexpr CFIndex kCocoaPropertyListReadCorruptError = 3840;

} // namespace

CFDictionaryRef QenCFDictionaryCreateWithJSONBytes(CFAllocatorRef allocator, const UInt8* bytes,
                                                   size_t length, CFErrorRef* outError) {
    if (outError != nullptr) *outError = nullptr;
    if (bytes == nullptr || length > kQenJSONMaxFileBytes) {
        setError(outError, kCFErrorDomainCocoa, kCocoaPropertyListReadCorruptError);
        return nullptr;
    }
    Builder builder(allocator);
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(bytes, bytes + length, &builder);
    } catch (const std::exception&) {
        parsed = false;
    }
    ZCFObject<CFTypeRef> root = builder.takeRoot();
    if (!parsed || !root || CFGetTypeID(root) != CFDictionaryGetTypeID()) {
        setError(outError, kCFErrorDomainCocoa, kCocoaPropertyListReadCorruptError);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(root.release());
}

CFDictionaryRef QenCFDictionaryCreateWithContentsOfJSONAtURL(CFAllocatorRef allocator, CFURLRef url,
                                                             CFOptionFlags options, CFErrorRef* outError) {
    if (outError != nullptr) *outError = nullptr;
    char path[PATH_MAX];
    if (url == nullptr || CFGetTypeID(url) != CFURLGetTypeID() ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path)) {
        setError(outError, kCFErrorDomainPOSIX, EINVAL);
        return nullptr;
    }
    const QenBaseFiles::Trust trust = (options & kQenJSONReadTrustedFileOnly) != 0
                                          ? QenBaseFiles::Trust::Trusted
                                          : QenBaseFiles::Trust::Any;
    std::string bytes;
    if (!QenBaseFiles::readFile(path, kQenJSONMaxFileBytes, trust, bytes)) {
        setError(outError, kCFErrorDomainPOSIX, errno);
        return nullptr;
    }
    return QenCFDictionaryCreateWithJSONBytes(allocator, reinterpret_cast<const UInt8*>(bytes.data()),
                                              bytes.size(), outError);
}
