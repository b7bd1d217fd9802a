// Where the persistent state lives on disk.
//
// Every absolute path of the persistent state (the endpoint ID's folders and files, the random device,
// the embedded data-store path, the settings store's folder, the message-port folder) is a build
// setting. SetPersistentStateRoot puts all of them below one folder instead, for tests and sandboxed
// runs, and forgets the endpoint ID held in memory so that the next call reads the new location. Data
// store domains opened before keep their files. Call it while no other thread uses the persistent state.
// The system files the SDK reads (the system version files, the automation file, the product registry
// and data silo) follow the same root.
#pragma once

#include <QenSubmission/Export.h>

namespace QenSubSDK {

// root NULL or empty: the built-in locations. Otherwise root is prefixed to each of them
// (root "/tmp/x" turns "/var/tmp/Data2.chk" into "/tmp/x/var/tmp/Data2.chk"). The settings store's
// folder is set through QenSS::SetStoreFolder, which can point it elsewhere again afterwards.
QENSUB_EXPORT void SetPersistentStateRoot(const char* root);

} // namespace QenSubSDK
