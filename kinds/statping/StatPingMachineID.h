// The machine identifier of statistics pings. Internal to the kinds component.
//
// copyMachineID returns the text of the data store's machine GUID (create rule), or NULL after a
// 'SPDS' report when the store cannot be opened, holds no GUID it can give or gives no text for it.
// A stored machine GUID never changes, so its text is read from the store once and kept for as long
// as the store folder stays the same: moving the folder (QenSS::SetStoreFolder, and with it
// SetPersistentStateRoot) reads the GUID of the store there. Failures are never kept.
// Threads: any.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK::StatPing {

CFStringRef copyMachineID();

} // namespace QenSubSDK::StatPing
