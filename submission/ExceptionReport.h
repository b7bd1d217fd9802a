// The one-call failure report of the exception being handled, with the base library's overload for
// its class (QenException::RuntimeError, QenException::LogicError, other standard exceptions, anything
// else), as the report helpers of the kinds and the engine make it. Internal to the SDK.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace QenSubSDK {

// Text "", module "Framework", the caller's location. Call from inside a catch block only.
void reportCurrentException(int severity, UInt32 code) noexcept;

} // namespace QenSubSDK
