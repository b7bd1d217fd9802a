// Process exit as the queues see it: once exit has begun, workers start no further items, so no work
// runs against statics that are being destroyed.
#pragma once

namespace dispatch_internal {

// Registers (once) the exit handler that raises the flag.
void watchProcessExit();
bool processIsExiting();

} // namespace dispatch_internal
