// Built-in locations of the persistent state (build settings) and the root folder that moves them.
#include "state/StatePaths.h"

#include "state/EndpointState.h"

#include <QenSubmission/StatePaths.h>

#include <CoreFoundation/CFMessagePort.h>
#include <QenBase/QenBasePaths.h>
#include <QenSharedSettings2/Store.h>

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <vector>

namespace QenSubSDK {
namespace {

constexpr const char kEndpointFileName[] = "/Data2.chk";
constexpr size_t kGroupBufferLimit = 1 << 20; // a group entry with more members is not looked at

std::string& root() {
    static std::string value;
    return value;
}

std::string underRoot(const char* builtIn) {
    return root() + builtIn;
}

} // namespace

void SetPersistentStateRoot(const char* newRoot) {
    root() = newRoot ? newRoot : "";
    while (root().size() > 1 && root().back() == '/')
        root().pop_back();
    if (root() == "/") root().clear();
    QenSS::SetStoreFolder(StatePaths::storeFolder());
    _CFMessagePortSetFolderRoot(root().c_str());
    EndpointState::forget();
    QenBaseSetPathRoot(root().c_str());
}

namespace StatePaths {

std::string pathUnderRoot(const char* builtIn) {
    return underRoot(builtIn);
}

std::string endpointFolder() {
    return underRoot(QENSUB_ENDPOINT_FOLDER);
}

std::string endpointParentFolder() {
    std::string folder = endpointFolder();
    const std::string::size_type slash = folder.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
}

std::string endpointFile() {
    return endpointFolder() + kEndpointFileName;
}

std::string fallbackFolder() {
    return underRoot(QENSUB_ENDPOINT_FALLBACK_FOLDER);
}

std::string fallbackFile() {
    return fallbackFolder() + kEndpointFileName;
}

std::string randomDevice() {
    return underRoot(QENSUB_RANDOM_DEVICE);
}

std::string embeddedDomainPath() {
    return underRoot(QENSUB_EMBEDDED_DOMAIN_PATH);
}

std::string storeFolder() {
    return underRoot(QENSS_STORE_FOLDER);
}

std::optional<gid_t> daemonFolderGroup() {
    const char* const setting = QENSUB_DAEMON_FOLDER_GROUP;
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(setting, &end, 10);
    if (*setting >= '0' && *setting <= '9' && *end == '\0' && errno == 0) return static_cast<gid_t>(number);

    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    int failure;
    while ((failure = getgrnam_r(setting, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kGroupBufferLimit)
        buffer.resize(buffer.size() * 2);
    if (failure != 0 || found == nullptr) return std::nullopt;
    return found->gr_gid;
}

mode_t endpointFolderMode() {
    return QENSUB_ENDPOINT_FOLDER_MODE;
}

mode_t endpointFileMode() {
    return QENSUB_ENDPOINT_FILE_MODE;
}

} // namespace StatePaths
} // namespace QenSubSDK
