// The statistics ping formatter: submission values as query parameters, merged with the automation
// file and appended to the server URL or URLs of the transmission options.
#include <QenSubmission/StatPing.h>

#include "kinds/KindPaths.h"
#include "transport/NumberText.h"

#include <QenSubmission/Transmission.h>

#include <QenBase/QenCFJSON.h>
#include <QenBase/QenCFURLParameters.h>
#include <QenBase/QenCFUtilities.h>
#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

#include <string>
#include <sys/stat.h>

namespace QenSubSDK::StatPing {
namespace {

void setEntry(const void* key, const void* value, void* context) {
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(context), key, value);
}

// The entries of the automation file replace or add parameters. The file decides what every ping
// sends, so it is read only when no user but root or the process's own can have written it. Most
// machines have no such file: a look at its path, cheaper than an opening, tells so.
void mergeAutomationFile(CFMutableDictionaryRef values) {
    try {
        const std::string file = KindPaths::automationFolder() + "/StatPing.json";
        struct stat status;
        if (stat(file.c_str(), &status) != 0) return;
        ZCFObject<CFURLRef> fileURL(CFURLCreateFromFileSystemRepresentation(
                                        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(file.c_str()),
                                        static_cast<CFIndex>(file.size()), false),
                                    true);
        ZCFObject<CFDictionaryRef> overrides(QenCFDictionaryCreateWithContentsOfJSONAtURL(
            kCFAllocatorDefault, fileURL, kQenJSONReadTrustedFileOnly, nullptr));
        if (overrides) CFDictionaryApplyFunction(overrides, setEntry, values);
    } catch (...) {
        // A missing or unusable automation file changes nothing.
    }
}

} // namespace

Formatter::Formatter(CFMutableDictionaryRef theOptions)
    : options(nullptr),
      values(CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks)) {
    if (values == nullptr) throw QenException::BadAlloc();
    if (theOptions == nullptr) {
        CFRelease(values);
        throw QenException::LogicError("inOptions != NULL");
    }
    options = static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFRetain(theOptions)));
}

Formatter::~Formatter() {
    CFRelease(options);
    CFRelease(values);
}

bool Formatter::formatSubmissionValue(const void* key, const void* value, Transmission*) {
    if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID() || value == nullptr) return false;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        CFDictionarySetValue(values, key, value);
        return true;
    }
    if (type == CFNumberGetTypeID()) {
        ZCFObject<CFStringRef> text(copyNumberText(static_cast<CFNumberRef>(value)));
        if (!text) return false;
        CFDictionarySetValue(values, key, text.get());
        return true;
    }
    if (type == CFBooleanGetTypeID()) {
        ZCFObject<CFStringRef> text(QenCFStringCreateWithInt(
            kCFAllocatorDefault, CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0));
        if (text) CFDictionarySetValue(values, key, text.get());
        return false;
    }
    return false;
}

void Formatter::finalize(Transmission* transmission) {
    CFTypeRef theURLItemRef = CFDictionaryGetValue(options, kQenSubSDKSubmissionURLKey);
    mergeAutomationFile(values);
    if (theURLItemRef == nullptr) throw QenException::LogicError("theURLItemRef == NULL");
    ZCFObject<CFTypeRef> completed;
    if (CFGetTypeID(theURLItemRef) == CFArrayGetTypeID()) {
        CFArrayRef urls = static_cast<CFArrayRef>(theURLItemRef);
        ZCFObject<CFMutableArrayRef> list(
            CFArrayCreateMutable(kCFAllocatorDefault, CFArrayGetCount(urls), &kCFTypeArrayCallBacks), true);
        for (CFIndex i = 0; i < CFArrayGetCount(urls); ++i) {
            CFTypeRef theURLRef = CFArrayGetValueAtIndex(urls, i);
            if (CFGetTypeID(theURLRef) != CFURLGetTypeID())
                throw QenException::LogicError("::CFURLGetTypeID() == ::CFGetTypeID (theURLRef)");
            ZCFObject<CFURLRef> full(QenCFURLCreateURLAppendingParametersWithEncoding(
                                         static_cast<CFURLRef>(theURLRef), values, kCFStringEncodingUTF8),
                                     true);
            CFArrayAppendValue(list, full.get());
        }
        completed.reset(list.release());
    } else {
        if (CFGetTypeID(theURLItemRef) != CFURLGetTypeID())
            throw QenException::LogicError("::CFURLGetTypeID() == ::CFGetTypeID (theURLItemRef)");
        completed.reset(QenCFURLCreateURLAppendingParametersWithEncoding(static_cast<CFURLRef>(theURLItemRef),
                                                                         values, kCFStringEncodingUTF8),
                        true);
    }
    if (transmission == nullptr) throw QenException::LogicError("transmission != NULL");
    CFDictionarySetValue(options, kQenSubSDKSubmissionURLKey, completed.get());
    transmission->initializeWithOptions(options);
}

} // namespace QenSubSDK::StatPing
