// XMLFormatter: submission data collected into a dictionary and written as a property-list file.
#include <QenSubmission/Formatter.h>

#include <QenBase/QenCFDictionaryWriteToURL.h>
#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

#include <cstring>
#include <sys/stat.h>

namespace QenSubSDK {

XMLFormatter::XMLFormatter(const char* path) : _dictionaryRef(nullptr), _urlRef(nullptr) {
    ZCFObject<CFMutableDictionaryRef> dictionary(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    ZCFObject<CFURLRef> url;
    if (path != nullptr) {
        url.reset(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                          reinterpret_cast<const UInt8*>(path),
                                                          static_cast<CFIndex>(std::strlen(path)), false));
    }
    if (!dictionary || !url) throw QenException::BadAlloc();
    _dictionaryRef = dictionary.release();
    _urlRef = url.release();
}

XMLFormatter::~XMLFormatter() {
    CFRelease(_dictionaryRef);
    CFRelease(_urlRef);
}

bool XMLFormatter::formatSubmissionValue(const void* key, const void* value, Transmission*) {
    if (key == nullptr || value == nullptr) return false; // a dictionary holds no NULL
    CFDictionarySetValue(_dictionaryRef, key, value);
    return true;
}

void XMLFormatter::finalize(Transmission*) {
    if (!QenCFDictionaryWriteToURL(kCFAllocatorDefault, _dictionaryRef, _urlRef,
                                   (S_IRUSR | S_IWUSR | S_IWGRP | S_IROTH | S_IRGRP))) {
        throw QenException::LogicError(
            "::QenCFDictionaryWriteToURL( kCFAllocatorDefault, _dictionaryRef, _urlRef, "
            "(S_IRUSR | S_IWUSR | S_IWGRP | S_IROTH | S_IRGRP))");
    }
}

} // namespace QenSubSDK
