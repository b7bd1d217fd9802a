// Submission: the binding string, the serialized form, and rebuilding from it (in place through the
// constructor, or as the right kind through the factory registered for its binding).
#include <QenSubmission/ServicesManager.h>
#include <QenSubmission/Submission.h>

#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>
#include <QenBase/ZStMallocBlock.h>

#include <cstring>

namespace QenSubSDK {

namespace {

const CFStringRef kBindingKey = CFSTR("Binding");
const CFStringRef kSubmissionDataKey = CFSTR("SubmissionData");
const CFStringRef kPropertiesKey = CFSTR("Properties");
const CFStringRef kSubmissionsErrorDomain = CFSTR("com.qenvale.submissions");

// Error codes of kSubmissionsErrorDomain.
enum : CFIndex {
    kErrorMalformedInput = 0, // missing or malformed input
    kErrorNoBinding = 1,      // no usable binding, or the factory produced nothing
};

bool isDictionary(CFTypeRef object) {
    return object != nullptr && CFGetTypeID(object) == CFDictionaryGetTypeID();
}

Submission* failDeserializing(CFErrorRef* outError, CFIndex code, CFErrorRef underlying = nullptr) {
    if (outError == nullptr) return nullptr;
    ZCFObject<CFDictionaryRef> userInfo;
    if (underlying != nullptr) {
        const void* keys[] = {kCFErrorUnderlyingErrorKey};
        const void* values[] = {underlying};
        userInfo.reset(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                          &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    }
    *outError = CFErrorCreate(kCFAllocatorDefault, kSubmissionsErrorDomain, code, userInfo);
    return nullptr;
}

// The top level of a serialized CFDataRef, read with mutable containers straight from the data's
// bytes. NULL (with *outError set) when the bytes are no property list.
CFPropertyListRef copyPropertyListFromData(CFDataRef data, CFErrorRef* outError) {
    ZCFObject<CFPropertyListRef> list(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data, kCFPropertyListMutableContainers, nullptr, nullptr));
    if (list.get() == nullptr) failDeserializing(outError, kErrorMalformedInput);
    return list.release();
}

// The ranges of the three parts of a binding "service/product/component". False when the binding
// does not split at "/" into exactly three parts; the separators are counted before anything is
// allocated, so a long run of "/" costs nothing.
bool splitBinding(CFStringRef binding, CFRange parts[3]) {
    CFIndex length = CFStringGetLength(binding);
    CFIndex start = 0;
    for (int i = 0; i < 3; ++i) {
        CFRange separator;
        bool found =
            CFStringFindWithOptions(binding, CFSTR("/"), CFRangeMake(start, length - start), 0, &separator);
        if (found != (i < 2)) return false;
        CFIndex end = found ? separator.location : length;
        parts[i] = CFRangeMake(start, end - start);
        start = end + 1;
    }
    return true;
}

// Writes the parts one after the other as NUL-terminated ASCII into `buffer`, which holds the
// binding's length plus one bytes (the parts, each followed by its NUL in place of a separator).
// False when a part holds a character other than ASCII, or a NUL that would cut it short.
bool copyBindingParts(CFStringRef binding, const CFRange parts[3], char* buffer, const char* starts[3]) {
    char* next = buffer;
    for (int i = 0; i < 3; ++i) {
        CFIndex used = 0;
        CFIndex converted = CFStringGetBytes(binding, parts[i], kCFStringEncodingASCII, 0, false,
                                             reinterpret_cast<UInt8*>(next), parts[i].length, &used);
        if (converted != parts[i].length || used != parts[i].length) return false;
        if (std::memchr(next, '\0', static_cast<size_t>(used)) != nullptr) return false;
        next[used] = '\0';
        starts[i] = next;
        next += used + 1;
    }
    return true;
}

// "service/product/component". Three strings are joined directly (as bytes when all three are stored
// as ASCII); other objects are described, and long texts formatted.
CFStringRef createBinding(const void* service, const void* product, const void* component) {
    constexpr CFIndex kLongestJoined = 256;
    const void* const parts[] = {service, product, component};
    CFStringRef strings[3];
    const char* bytes[3];
    CFIndex lengths[3];
    CFIndex total = 2; // the separators
    bool ascii = true;
    for (int i = 0; i < 3; ++i) {
        if (CFGetTypeID(parts[i]) != CFStringGetTypeID()) {
            total = kLongestJoined + 1;
            break;
        }
        strings[i] = static_cast<CFStringRef>(parts[i]);
        lengths[i] = CFStringGetLength(strings[i]);
        total += lengths[i];
        bytes[i] = CFStringGetCStringPtr(strings[i], kCFStringEncodingASCII);
        ascii = ascii && bytes[i] != nullptr;
    }
    if (total > kLongestJoined) {
        return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%@/%@/%@"), service, product,
                                        component);
    }
    if (ascii) {
        UInt8 joined[kLongestJoined];
        UInt8* at = joined;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) *at++ = '/';
            std::memcpy(at, bytes[i], static_cast<size_t>(lengths[i]));
            at += lengths[i];
        }
        return CFStringCreateWithBytes(kCFAllocatorDefault, joined, total, kCFStringEncodingASCII, false);
    }
    UniChar joined[kLongestJoined];
    UniChar* at = joined;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) *at++ = '/';
        CFStringGetCharacters(strings[i], CFRangeMake(0, lengths[i]), at);
        at += lengths[i];
    }
    return CFStringCreateWithCharacters(kCFAllocatorDefault, joined, total);
}

} // namespace

CFStringRef Submission::copyBindingFromComponents(const char* service, const char* product,
                                                  const char* component) {
    if (service == nullptr || product == nullptr || component == nullptr) return nullptr;
    return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s/%s/%s"), service, product,
                                    component);
}

CFStringRef Submission::copyBindingFromComponents(CFStringRef service, CFStringRef product,
                                                  CFStringRef component) {
    return createBinding(service, product, component);
}

const void* Submission::copySerializedData(bool asData) {
    if (_submissionData == nullptr || _properties == nullptr) return nullptr;
    const void* controlID = CFDictionaryGetValue(_properties, kQenSubSDKSubmissionControlIDKey);
    const void* component = CFDictionaryGetValue(_properties, kQenSubSDKSubmissionControlComponentKey);
    const void* product = CFDictionaryGetValue(_properties, kQenSubSDKSubmissionControlProductKey);
    if (controlID == nullptr || component == nullptr || product == nullptr) return nullptr;

    ZCFObject<CFStringRef> binding(createBinding(controlID, product, component), true);
    // A property-list file holds no URLs: its "completeUrl" is written as the absolute text, which the
    // rebuilding constructor makes a URL again.
    ZCFObject<CFDictionaryRef> properties(static_cast<CFDictionaryRef>(CFRetain(_properties)));
    const void* completeURL = CFDictionaryGetValue(_properties, kQenSubSDKSubmissionURLKey);
    if (asData && completeURL != nullptr && CFGetTypeID(completeURL) == CFURLGetTypeID()) {
        ZCFObject<CFURLRef> absolute(CFURLCopyAbsoluteURL(static_cast<CFURLRef>(completeURL)), true);
        ZCFObject<CFMutableDictionaryRef> copy(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, _properties), true);
        CFDictionarySetValue(copy, kQenSubSDKSubmissionURLKey, CFURLGetString(absolute));
        properties.reset(copy.release());
    }
    const void* keys[] = {kBindingKey, kSubmissionDataKey, kPropertiesKey};
    const void* values[] = {binding.get(), _submissionData, properties.get()};
    ZCFObject<CFDictionaryRef> serialized(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 3,
                                                             &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks),
                                          true);
    if (!asData) return serialized.release();

    // Written straight into data: the bytes that a write stream into memory would collect.
    CFErrorRef rawWriteError = nullptr;
    ZCFObject<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, serialized,
                                                       kCFPropertyListBinaryFormat_v1_0, 0, &rawWriteError));
    ZCFObject<CFErrorRef> writeError(rawWriteError);
    if (data.get() == nullptr) throw QenException::LogicError("theSize <= 0");
    return data.release();
}

Submission::Submission(const void* serialized) : _properties(nullptr), _submissionData(nullptr) {
    ZCFObject<CFPropertyListRef> topLevel;
    if (serialized != nullptr && CFGetTypeID(serialized) == CFDataGetTypeID()) {
        CFErrorRef rawError = nullptr;
        topLevel.reset(CFPropertyListCreateWithData(kCFAllocatorDefault, static_cast<CFDataRef>(serialized),
                                                    kCFPropertyListMutableContainers, nullptr, &rawError));
        ZCFObject<CFErrorRef> parseError(rawError);
        if (topLevel.get() == nullptr) {
            throw QenException::RuntimeError("Invalid serialied data: Parse error",
                                             parseError ? CFErrorGetDomain(parseError) : nullptr,
                                             parseError ? CFErrorGetCode(parseError) : 0);
        }
    } else if (isDictionary(serialized)) {
        topLevel.reset(
            CFPropertyListCreateDeepCopy(kCFAllocatorDefault, serialized, kCFPropertyListMutableContainers));
    } else {
        throw QenException::RuntimeError("Invalid serialied data", kSubmissionsErrorDomain, 0);
    }

    // Entries that are missing or of the wrong type build nothing.
    const void* properties = nullptr;
    const void* submissionData = nullptr;
    if (isDictionary(topLevel.get())) {
        CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(topLevel.get());
        properties = CFDictionaryGetValue(dictionary, kPropertiesKey);
        submissionData = CFDictionaryGetValue(dictionary, kSubmissionDataKey);
    }
    if (!isDictionary(properties) || !isDictionary(submissionData)) {
        throw QenException::RuntimeError("Invalid serialied data: Nil values", kSubmissionsErrorDomain, 0);
    }
    // Read with mutable containers, so both are mutable dictionaries.
    _properties = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFRetain(properties)));
    _submissionData = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFRetain(submissionData)));
    const void* completeURL = CFDictionaryGetValue(_properties, kQenSubSDKSubmissionURLKey);
    if (completeURL != nullptr && CFGetTypeID(completeURL) == CFStringGetTypeID()) {
        ZCFObject<CFURLRef> url(
            CFURLCreateWithString(kCFAllocatorDefault, static_cast<CFStringRef>(completeURL), nullptr));
        if (url) CFDictionarySetValue(_properties, kQenSubSDKSubmissionURLKey, url.get());
    }
}

Submission* Submission::deserialize(const void* serialized, CFErrorRef* outError) {
    if (serialized == nullptr) return failDeserializing(outError, kErrorMalformedInput);

    ZCFObject<CFPropertyListRef> topLevel;
    CFTypeID type = CFGetTypeID(serialized);
    if (type == CFDataGetTypeID()) {
        topLevel.reset(copyPropertyListFromData(static_cast<CFDataRef>(serialized), outError));
        if (topLevel.get() == nullptr) return nullptr;
    } else if (type == CFDictionaryGetTypeID()) {
        topLevel.reset(
            CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, static_cast<CFDictionaryRef>(serialized)));
    }
    if (!isDictionary(topLevel.get())) return failDeserializing(outError, kErrorMalformedInput);
    CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(topLevel.get());

    const void* binding = CFDictionaryGetValue(dictionary, kBindingKey);
    if (binding == nullptr || CFGetTypeID(binding) != CFStringGetTypeID()) {
        return failDeserializing(outError, kErrorNoBinding);
    }
    CFStringRef bindingString = static_cast<CFStringRef>(binding);
    CFRange parts[3];
    if (!splitBinding(bindingString, parts)) return failDeserializing(outError, kErrorMalformedInput);

    ZStMallocBlock buffer(static_cast<size_t>(CFStringGetLength(bindingString)) + 1, false);
    const char* components[3] = {nullptr, nullptr, nullptr};
    if (buffer.Get() == nullptr ||
        !copyBindingParts(bindingString, parts, static_cast<char*>(buffer.Get()), components)) {
        return nullptr;
    }

    Submission* result = nullptr;
    if (!ServicesManager::get().instantiateBinding(dictionary, components[0], components[1], components[2],
                                                   &result) ||
        result == nullptr) {
        return failDeserializing(outError, kErrorNoBinding);
    }
    return result;
}

} // namespace QenSubSDK
