// Statistics pings: construction and filling the data from a values dictionary and positional values.
#include <QenSubmission/StatPing.h>

#include "kinds/statping/StatPingRegistryReading.h"

#include <QenSubmission/ConfigManager.h>

#include <QenBase/QenException.h>
#include <QenBase/QenSiloedPath.h>
#include <QenBase/ZCFObject.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace QenSubSDK::StatPing {
namespace {

// The all-standard set, in its order.
const CFStringRef kAllStandardKeys[] = {
    kProductNameSubmissionValueKey,  kProductVersionSubmissionValueKey, kProductLanguageSubmissionValueKey,
    kProductBuildSubmissionValueKey, kOSVersionSubmissionValueKey,      kMachineIDSubmissionValueKey,
    kIsStartPingSubmissionValueKey,
};

// The all-standard set as a CF set, made once per process and never released (its keys are
// constants); a failure to make it throws, and the next call tries again.
CFSetRef allStandardKeySet() {
    static const CFSetRef keys =
        ZCFObject<CFSetRef>(
            CFSetCreate(kCFAllocatorDefault,
                        reinterpret_cast<const void**>(const_cast<CFStringRef*>(kAllStandardKeys)),
                        sizeof kAllStandardKeys / sizeof kAllStandardKeys[0], &kCFTypeSetCallBacks),
            true)
            .release();
    return keys;
}

struct FreePath {
    void operator()(char* path) const { std::free(path); }
};

void setTextProperty(QenSubSDK::Submission& submission, CFStringRef key, const char* text) {
    ZCFObject<CFStringRef> value(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8),
                                 true);
    submission.setProperty(key, value.get());
}

} // namespace

Submission::Submission() {}

Submission::Submission(const void* serialized) : QenSubSDK::Submission(serialized) {}

Submission::~Submission() {}

void Submission::setSubmissionDataValues(CFDictionaryRef values, ...) {
    va_list args;
    va_start(args, values);
    try {
        setSubmissionDataValues(values, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void Submission::setSubmissionDataValues(CFDictionaryRef values, va_list args) {
    if (values == nullptr) throw QenException::LogicError("theValues != NULL");
    const RegistryReading::Scope oneRegistryReading;
    const CFIndex count = CFDictionaryGetCount(values);
    if (count != 0) {
        std::vector<const void*> keys(static_cast<size_t>(count));
        std::vector<const void*> entries(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(values, keys.data(), entries.data());
        bool allStandard = false;
        for (CFIndex i = 0; i < count; ++i) {
            if (CFEqual(keys[i], kAllStandardKeysKey)) {
                if (CFGetTypeID(entries[i]) != CFBooleanGetTypeID())
                    throw QenException::LogicError("::CFGetTypeID (theValues[i]) == ::CFBooleanGetTypeID()");
                allStandard = entries[i] == kCFBooleanTrue;
            } else if (entries[i] == kCFBooleanTrue) {
                const bool isString = CFGetTypeID(keys[i]) == CFStringGetTypeID();
                ZCFObject<CFStringRef> value(
                    isString ? copyValueForStandardKey(static_cast<CFStringRef>(keys[i])) : nullptr);
                if (value) setSubmissionDataValue(keys[i], value.get());
            } else if (entries[i] != kCFBooleanFalse && entries[i] != kCFNull) {
                setSubmissionDataValue(keys[i], entries[i]);
            }
        }
        if (allStandard) {
            for (CFStringRef key : kAllStandardKeys) {
                if (CFDictionaryContainsKey(values, key)) continue;
                ZCFObject<CFStringRef> value(copyValueForStandardKey(key));
                if (value) setSubmissionDataValue(key, value.get());
            }
        }
    }

    char letter = 'a';
    if (getSubmissionDataValue(kModuleNameSubmissionValueKey) != nullptr) {
        letter = 'c';
    } else if (getSubmissionDataValue(kIsStartPingSubmissionValueKey) != nullptr) {
        letter = 'b';
    }
    if (getSubmissionDataValue(kModuleIDSubmissionValueKey) == nullptr) throw QenException::BadAlloc();

    if (getProperty(kQenSubSDKSubmissionControlIDKey) == nullptr) {
        ZCFObject<CFStringRef> binding(
            copyBindingFromComponents(kServiceBinding, kProductNameBinding, kComponentBinding), true);
        std::unique_ptr<char, FreePath> path(
            QenCreateSiloedPath(nullptr, kDefaultConfigurationSiloPath, nullptr));
        setProperty(kQenSubSDKSubmissionControlIDKey, binding.get());
        bool configured = false;
        if (path) {
            ConfigManager configuration(path.get());
            configured = configuration.applyConfiguration(kServiceBinding, kProductNameBinding,
                                                          kComponentBinding, this);
        }
        // Without its default control file the ping still gets the identity that file would give it,
        // since its serialized form needs a binding of three parts.
        if (!configured) {
            setTextProperty(*this, kQenSubSDKSubmissionControlIDKey, kServiceBinding);
            setTextProperty(*this, kQenSubSDKSubmissionControlProductKey, kProductNameBinding);
            setTextProperty(*this, kQenSubSDKSubmissionControlComponentKey, kComponentBinding);
        }
    }

    CFSetRef standardKeys = allStandardKeySet();
    while (letter <= 'z') {
        const void* entry = va_arg(args, const void*);
        if (entry == nullptr) break;
        if (entry == kCFNull) continue;
        const char name[2] = {letter, '\0'};
        ZCFObject<CFStringRef> key(
            CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII), true);
        if (CFSetContainsValue(standardKeys, entry)) {
            ZCFObject<CFStringRef> value(copyValueForStandardKey(static_cast<CFStringRef>(entry)));
            if (value) setSubmissionDataValue(key.get(), value.get());
        } else {
            setSubmissionDataValue(key.get(), entry);
        }
        ++letter;
    }
}

} // namespace QenSubSDK::StatPing
