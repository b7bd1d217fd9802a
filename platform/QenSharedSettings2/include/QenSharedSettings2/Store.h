// Where the settings store keeps its domains.
//
// A domain that is not embedded is the SQLite database "<store folder>/<domain name>.db". The store
// folder defaults to the build setting QENSS_STORE_FOLDER (CMake cache variable of the same name,
// default "/var/lib/qensub/settings") and can be pointed elsewhere, for example by tests at a
// temporary folder. The folder is created (with its parents, mode 0755) when a domain is first opened.
// The setting is process-wide; change it only while no other thread opens domains. Domains already
// open keep their files.
#pragma once

#include <QenSharedSettings2/Export.h>

#include <string>

namespace QenSS {

QSS_EXPORT void SetStoreFolder(const std::string& folder);
QSS_EXPORT std::string GetStoreFolder();

} // namespace QenSS
