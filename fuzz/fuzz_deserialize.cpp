// libFuzzer target: Submission::deserialize over arbitrary bytes. One factory is registered, so
// well-formed inputs with the binding Fuzz/Target/One also run the rebuilding constructor. Bad input
// must come back as NULL with an error or as QenException::RuntimeError, never as a crash.
#include <QenBase/ZCFObject.h>
#include <QenSubmission/QenSubmission.h>

#include <cstddef>
#include <cstdint>

namespace {

class FuzzSubmission : public QenSubSDK::Submission {
public:
    explicit FuzzSubmission(const void* serialized) : QenSubSDK::Submission(serialized) {}
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

QenSubSDK::Submission* rebuild(const void* serialized) {
    return new FuzzSubmission(serialized);
}

bool registerFactory() {
    QenSubSDK::ServicesManager::get().createServiceBinding("Fuzz", "Target", "One",
                                                           QenSubSDK::ServiceBinding(&rebuild));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool registered = registerFactory();
    (void)registered;
    ZCFObject<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bytes, static_cast<CFIndex>(size)));
    if (data.get() == nullptr) return 0;
    CFErrorRef rawError = nullptr;
    try {
        QenSubSDK::Submission* submission = QenSubSDK::Submission::deserialize(data, &rawError);
        if (submission != nullptr) {
            // Serializing the rebuilt dictionaries again must work or fail cleanly (a list nested
            // too deep to write again is a LogicError).
            try {
                ZCFObject<CFTypeRef> again(submission->copySerializedData(true));
            } catch (const QenException::LogicError&) {
            }
            submission->Release();
        }
    } catch (const QenException::RuntimeError&) {
    }
    ZCFObject<CFErrorRef> error(rawError);
    return 0;
}
