// libFuzzer target: statistics pings rebuilt from an arbitrary property list (binary or XML), then
// asked for their delivery services and formatted into their URLs as a driver would, without a send.
// Server lists, ports and values of any type must give false, a LogicError or URLs, never a crash.
#include <QenBase/ZCFObject.h>
#include <QenBase/ZSharedObject.h>
#include <QenSubmission/QenSubmission.h>

#include "DeliverWithoutSending.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The automation file and every other path below an empty folder of this process.
bool useEmptyRoot() {
    static std::string root = "/tmp/fuzz_statping.XXXXXX";
    if (mkdtemp(&root[0]) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(root); });
    QenSubSDK::SetPersistentStateRoot(root.c_str());
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool rooted = useEmptyRoot();
    (void)rooted;
    ZCFObject<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bytes, static_cast<CFIndex>(size)));
    if (!data) return 0;
    ZCFObject<CFPropertyListRef> list(
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr));
    if (!list || CFGetTypeID(list) != CFDictionaryGetTypeID()) return 0;
    try {
        ZStSharedObject<QenSubSDK::StatPing::Submission> ping(new QenSubSDK::StatPing::Submission(list.get()),
                                                              false);
        deliverWithoutSending(*ping);
    } catch (const QenException::RuntimeError&) {
        // Rebuilding refuses dictionaries of the wrong shape.
    } catch (const QenException::LogicError&) {
        // A port outside 0 to 65535, a host that makes no URL, a value without a UTF-8 form.
    }
    return 0;
}
