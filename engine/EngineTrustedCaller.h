// The caller check of Engine::copyConnection: the base library's trusted-caller service, whose own
// image must pass the code-signing check against this build's requirement before its verdict counts.
#pragma once

namespace QenSubSDK {

// Result code when the service has installed no verdict function, or its image failed the check.
constexpr int kTrustedCallerServiceUnavailable = -70607;

// 0 when the caller is trusted. The service is verified and registered with once per process; its
// verdict is asked on every call.
int trustedCallerStatus() noexcept;

} // namespace QenSubSDK
