// Internal hook of the endpoint ID's process-wide state (UnsecuredTelemetryInfo.cpp).
#pragma once

namespace QenSubSDK::EndpointState {

// Empties the endpoint ID held in memory and returns to the first location, under endpointMutex.
void forget();

} // namespace QenSubSDK::EndpointState
