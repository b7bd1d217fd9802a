// libFuzzer target: the statistics ping's automation file with arbitrary contents, read and merged
// into a ping's parameters by the formatter's finalize. Whatever the file holds, finalize completes
// the URL (the file is passed over when it is no JSON object within the limits); nothing crashes.
#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>
#include <QenSubmission/QenSubmission.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string& automationFile() {
    static std::string file;
    return file;
}

bool makeRoot() {
    static std::string root = "/tmp/fuzz_automation.XXXXXX";
    if (mkdtemp(&root[0]) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(root); });
    QenSubSDK::SetPersistentStateRoot(root.c_str());
    std::string folder = root;
    for (const char* part : {"/Library", "/Application Support", "/com.qenvale.automation"}) {
        folder += part;
        mkdir(folder.c_str(), 0755);
    }
    automationFile() = folder + "/StatPing.json";
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool made = makeRoot();
    (void)made;
    const int fd = open(automationFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (write(fd, bytes, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);

    ZCFObject<CFMutableDictionaryRef> options(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    ZCFObject<CFURLRef> url(
        CFURLCreateWithString(kCFAllocatorDefault, CFSTR("http://h.example/n/p"), nullptr));
    CFDictionarySetValue(options, QenSubSDK::kQenSubSDKSubmissionURLKey, url.get());
    ZStSharedObject<QenSubSDK::StatPing::Formatter> formatter(new QenSubSDK::StatPing::Formatter(options),
                                                              false);
    ZStSharedObject<QenSubSDK::HTTPTransmission> transmission(new QenSubSDK::HTTPTransmission, false);
    formatter->formatSubmissionValue(CFSTR("mid"), CFSTR("REAL"), transmission);
    try {
        formatter->finalize(transmission);
    } catch (const QenException::LogicError&) {
        // A JSON name or value without a UTF-8 form cannot be escaped into the query.
    }
    return 0;
}
