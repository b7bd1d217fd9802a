// Fuzzes ConfigManager::applyConfiguration over the bytes of a control file.
#include <QenSubmission/ConfigManager.h>
#include <QenSubmission/Submission.h>

#include <QenBase/QenBase.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class PlainSubmission : public QenSubSDK::Submission {
public:
    bool copyServicesForUploadingSubmission(QenSubSDK::Transmission**, QenSubSDK::Formatter**,
                                            CFDictionaryRef*) override {
        return false;
    }
};

const std::string& controlFilePath() {
    static const std::string path = "/tmp/fuzz_controlfile." + std::to_string(getpid()) + ".xml";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(controlFilePath().c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    boost::intrusive_ptr<PlainSubmission> submission(new PlainSubmission, false);
    QenSubSDK::ConfigManager manager(controlFilePath().c_str());
    try {
        manager.applyConfiguration("S", "Macintosh", "QenSubSDK", submission.get());
        manager.applyConfiguration("S", "Macintosh", 1, 2, "QenSubSDK", 4, 0, submission.get());
    } catch (const QenException::LogicError&) {
        // Text that is not UTF-8 cannot become a CF string; the manager reports it by this exception.
    }
    return 0;
}
