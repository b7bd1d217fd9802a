#include "QenBasePaths.h"

#include <QenBase/QenBasePaths.h>

namespace {

std::string& root() {
    static std::string value;
    return value;
}

} // namespace

void QenBaseSetPathRoot(const char* newRoot) {
    std::string& value = root();
    value = newRoot != nullptr ? newRoot : "";
    while (!value.empty() && value.back() == '/')
        value.pop_back();
}

namespace QenBasePaths {

std::string registryFolder() {
    return root() + QENSUB_REGISTRY_FOLDER;
}

std::string siloFolder() {
    return root() + QENSUB_DATA_SILO_FOLDER;
}

} // namespace QenBasePaths
