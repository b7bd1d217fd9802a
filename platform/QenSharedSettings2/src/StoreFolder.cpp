// The store folder: the build setting, or what a caller set.
#include <QenSharedSettings2/Store.h>

#include <mutex>

#ifndef QENSS_STORE_FOLDER
#error "QENSS_STORE_FOLDER must be defined by the build"
#endif

namespace QenSS {
namespace {

std::mutex& folderMutex() {
    static std::mutex* mutex = new std::mutex; // never destroyed: usable during static destruction
    return *mutex;
}

std::string& folder() {
    static std::string* current = new std::string(QENSS_STORE_FOLDER);
    return *current;
}

} // namespace

void SetStoreFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(folderMutex());
    folder() = path;
}

std::string GetStoreFolder() {
    std::lock_guard<std::mutex> lock(folderMutex());
    return folder();
}

} // namespace QenSS
