// Where the persistent state lives on disk.
//
// Every absolute path of the persistent state (the endpoint ID's folders and files, the random device,
// the embedded data-store path) is a build setting. SetPersistentStateRoot puts all of them below one
// folder instead, for tests and sandboxed runs, and forgets the endpoint ID held in memory so that the
// next call reads the new location. Call it while no other thread uses the persistent state.
#pragma once

#include <QenSubmission/Export.h>

namespace QenSubSDK {

// root NULL or empty: the built-in locations. Otherwise root is prefixed to each of them
// (root "/tmp/x" turns "/var/tmp/Data2.chk" into "/tmp/x/var/tmp/Data2.chk").
QENSUB_EXPORT void SetPersistentStateRoot(const char* root);

} // namespace QenSubSDK
