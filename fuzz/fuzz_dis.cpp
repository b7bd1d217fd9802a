// libFuzzer target: DIS detections and samples rebuilt from an arbitrary property list (binary or
// XML), then asked for their delivery services, prepared and formatted as a driver would, without a
// send. Properties and data of any type must give false, a LogicError or a request, never a crash.
#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>
#include <QenSubmission/QenSubmission.h>

#include "DeliverWithoutSending.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

template <class Kind> void rebuildAndDeliver(CFDictionaryRef serialized) {
    try {
        ZStSharedObject<Kind> submission(new Kind(serialized), false);
        deliverWithoutSending(*submission);
    } catch (const QenException::RuntimeError&) {
        // Rebuilding refuses dictionaries of the wrong shape.
    } catch (const QenException::LogicError&) {
        // A URL text that makes no URL, or a body that is not ASCII.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    ZCFObject<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bytes, static_cast<CFIndex>(size)));
    if (!data) return 0;
    ZCFObject<CFPropertyListRef> list(
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr));
    if (!list || CFGetTypeID(list) != CFDictionaryGetTypeID()) return 0;
    CFDictionaryRef serialized = static_cast<CFDictionaryRef>(list.get());
    rebuildAndDeliver<QenSubSDK::DIS::Detection>(serialized);
    rebuildAndDeliver<QenSubSDK::DIS::Sample>(serialized);
    return 0;
}
