// Submission: construction, the two dictionaries and their accessors, and comparison by "uuid".
#include <QenSubmission/Submission.h>

#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

#include <new>
#include <vector>

namespace QenSubSDK {

namespace {

CFMutableDictionaryRef createPropertiesDictionary() {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (dictionary == nullptr) throw QenException::BadAlloc();
    return dictionary;
}

CFMutableDictionaryRef createSubmissionDataDictionary() {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (dictionary == nullptr) throw QenException::BadAlloc();
    return dictionary;
}

// Copies out every key and value, retained, into two arrays from the non-throwing array new; the
// caller releases the objects and deletes both arrays with delete[].
CFIndex copyAllEntries(CFDictionaryRef dictionary, const void**& keys, const void**& values) {
    if (dictionary == nullptr) return 0;
    CFIndex count = CFDictionaryGetCount(dictionary);
    const void** newKeys = new (std::nothrow) const void*[count];
    const void** newValues = new (std::nothrow) const void*[count];
    if (newKeys == nullptr || newValues == nullptr) {
        delete[] newKeys;
        delete[] newValues;
        return 0;
    }
    CFDictionaryGetKeysAndValues(dictionary, newKeys, newValues);
    for (CFIndex i = 0; i < count; ++i) {
        CFRetain(newKeys[i]);
        CFRetain(newValues[i]);
    }
    keys = newKeys;
    values = newValues;
    return count;
}

void storeValue(CFMutableDictionaryRef dictionary, const void* key, const void* value, bool replace) {
    if (key == nullptr) return;
    if (value == nullptr) {
        CFDictionaryRemoveValue(dictionary, key);
    } else if (replace) {
        CFDictionarySetValue(dictionary, key, value);
    } else {
        CFDictionaryAddValue(dictionary, key, value);
    }
}

} // namespace

Submission::Submission() : _properties(nullptr), _submissionData(nullptr) {
    ZCFObject<CFUUIDRef> uuid(CFUUIDCreate(kCFAllocatorDefault), true);
    ZCFObject<CFStringRef> uuidString(CFUUIDCreateString(kCFAllocatorDefault, uuid), true);
    setProperty(kQenSubSDKSubmissionUniqueIDKey, uuidString);
}

Submission::~Submission() {
    if (_properties != nullptr) CFRelease(_properties);
    if (_submissionData != nullptr) CFRelease(_submissionData);
}

bool Submission::prepareForTransmission(Transmission*, Formatter*) {
    return true;
}

void Submission::finalize(bool) {}

void Submission::setProperty(CFStringRef key, const void* value) {
    if (_properties == nullptr) _properties = createPropertiesDictionary();
    storeValue(_properties, key, value, true);
}

void Submission::setProperties(CFDictionaryRef properties) {
    if (_properties == nullptr) _properties = createPropertiesDictionary();
    if (properties == nullptr) return;
    // A snapshot, so that passing this submission's own dictionary is safe.
    CFIndex count = CFDictionaryGetCount(properties);
    std::vector<const void*> keys(static_cast<size_t>(count));
    std::vector<const void*> values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(properties, keys.data(), values.data());
    CFTypeID stringType = CFStringGetTypeID();
    for (CFIndex i = 0; i < count; ++i) {
        if (keys[i] != nullptr && CFGetTypeID(keys[i]) == stringType) {
            setProperty(static_cast<CFStringRef>(keys[i]), values[i]);
        }
    }
}

const void* Submission::getProperty(CFStringRef key) const {
    if (_properties == nullptr || key == nullptr) return nullptr;
    return CFDictionaryGetValue(_properties, key);
}

CFIndex Submission::copyAllProperties(const void**& keys, const void**& values) const {
    return copyAllEntries(_properties, keys, values);
}

void Submission::addSubmissionDataValue(const void* key, const void* value) {
    if (_submissionData == nullptr) _submissionData = createSubmissionDataDictionary();
    storeValue(_submissionData, key, value, false);
}

void Submission::setSubmissionDataValue(const void* key, const void* value) {
    if (_submissionData == nullptr) _submissionData = createSubmissionDataDictionary();
    storeValue(_submissionData, key, value, true);
}

const void* Submission::getSubmissionDataValue(const void* key) const {
    if (_submissionData == nullptr || key == nullptr) return nullptr;
    return CFDictionaryGetValue(_submissionData, key);
}

CFIndex Submission::copyAllSubmissionData(const void**& keys, const void**& values) const {
    return copyAllEntries(_submissionData, keys, values);
}

bool Submission::operator==(const Submission* other) const {
    return other != nullptr && *this == *other;
}

bool Submission::operator==(const Submission& other) const {
    return *this == static_cast<CFStringRef>(other.getProperty(kQenSubSDKSubmissionUniqueIDKey));
}

bool Submission::operator==(boost::intrusive_ptr<Submission>& other) const {
    return *this == other.get();
}

bool Submission::operator==(CFStringRef uuid) const {
    const void* mine = getProperty(kQenSubSDKSubmissionUniqueIDKey);
    return uuid != nullptr && mine != nullptr && CFEqual(mine, uuid);
}

bool Submission::operator!=(const Submission* other) const {
    return other != nullptr && *this != *other;
}

bool Submission::operator!=(const Submission& other) const {
    return *this != static_cast<CFStringRef>(other.getProperty(kQenSubSDKSubmissionUniqueIDKey));
}

bool Submission::operator!=(boost::intrusive_ptr<Submission>& other) const {
    return *this != other.get();
}

bool Submission::operator!=(CFStringRef uuid) const {
    const void* mine = getProperty(kQenSubSDKSubmissionUniqueIDKey);
    return uuid != nullptr && mine != nullptr && !CFEqual(mine, uuid);
}

} // namespace QenSubSDK
