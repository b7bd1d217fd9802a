// The machine identifier of statistics pings, read from the data store once per store folder.
#include "kinds/statping/StatPingMachineID.h"

#include "kinds/statping/StatPingReports.h"

#include <QenSubmission/DataStoreDomain.h>

#include <QenSharedSettings2/Store.h>

#include <memory>
#include <mutex>
#include <string>

namespace QenSubSDK::StatPing {
namespace {

// The kept text and the store folder it was read from; never destroyed, so that a ping filled
// during exit still finds it.
struct Kept {
    std::mutex mutex;
    std::string folder;
    CFStringRef text = nullptr;
};

Kept& kept() {
    static Kept* value = new Kept;
    return *value;
}

CFStringRef copyKeptText(const std::string& folder) {
    Kept& current = kept();
    std::lock_guard<std::mutex> lock(current.mutex);
    if (current.text == nullptr || current.folder != folder) return nullptr;
    return static_cast<CFStringRef>(CFRetain(current.text));
}

void keep(const std::string& folder, CFStringRef text) {
    Kept& current = kept();
    CFRetain(text);
    CFStringRef old = nullptr;
    {
        std::lock_guard<std::mutex> lock(current.mutex);
        old = current.text;
        current.text = text;
        current.folder = folder;
    }
    if (old != nullptr) CFRelease(old);
}

CFStringRef readMachineID() {
    std::shared_ptr<DataStoreDomain> domain;
    std::error_code code = DataStoreDomain::Create(domain, false);
    if (code != QenSS::make_error_code(QenSS::ErrorCode::kSuccess)) {
        StatPingReports::reportDataStore("Failed to create DataStore domain", "DataStoreDomain::Create",
                                         code);
        return nullptr;
    }
    std::shared_ptr<QenSS::IUUID> guid;
    code = domain->GetMachineGUID(guid);
    if (code != QenSS::make_error_code(QenSS::ErrorCode::kSuccess)) {
        StatPingReports::reportDataStore("Failed to getMachineGUID", "DataStoreDomain::GetMAchineGUID", code);
        return nullptr;
    }
    CFStringRef text = guid->CreateString();
    if (text == nullptr)
        StatPingReports::reportDataStore("Failed to create CFSTring on machineGUID", "CreateString", code);
    return text;
}

} // namespace

CFStringRef copyMachineID() {
    // The folder is taken before the store is opened, so that a text read while another thread moves
    // the folder is kept under the folder it came from.
    const std::string folder = QenSS::GetStoreFolder();
    if (CFStringRef text = copyKeptText(folder)) return text;
    CFStringRef text = readMachineID();
    if (text != nullptr) keep(folder, text);
    return text;
}

} // namespace QenSubSDK::StatPing
