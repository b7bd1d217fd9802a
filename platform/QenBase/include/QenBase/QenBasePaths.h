// The folders the base library reads: the product registry and the product data silo.
//
// Both are build settings (QENSUB_REGISTRY_FOLDER, QENSUB_DATA_SILO_FOLDER). QenBaseSetPathRoot puts
// them below a root folder instead (root "/tmp/x" turns "/var/lib/qensub/registry" into
// "/tmp/x/var/lib/qensub/registry"); NULL or "" restores the built-in locations. It is the seam of tests
// and sandboxed runs; call it while no other thread uses the registry or the silo.
#pragma once

#include <QenBase/QenBaseExport.h>

QENBASE_EXPORT void QenBaseSetPathRoot(const char* root);
