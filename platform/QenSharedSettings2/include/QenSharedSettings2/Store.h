// Where the settings store keeps its domains.
//
// A domain that is not embedded is the SQLite database "<store folder>/<domain name>.db". The store
// folder defaults to the build setting QENSS_STORE_FOLDER (CMake cache variable of the same name,
// default "/var/lib/qensub/settings") and can be pointed elsewhere, for example by tests at a
// temporary folder. The folder is created (with its parents, mode 0770 less the umask) when a domain is
// first opened; a database file is created with the mode 0660 whatever the umask, so that processes of
// one group (a set-group-ID folder gives its files its group) share the store.
// The setting is process-wide; change it only while no other thread opens domains. Domains already
// open keep their files.
#pragma once

#include <QenSharedSettings2/Export.h>

#include <string>

namespace QenSS {

QSS_EXPORT void SetStoreFolder(const std::string& folder);
QSS_EXPORT std::string GetStoreFolder();

} // namespace QenSS
