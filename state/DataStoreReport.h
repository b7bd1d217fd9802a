// The failure reports of the data store: component 'DADO', severity 1, domain
// "QenSubmissionErrorDomain", each paired with fault-level trace messages.
#pragma once

#include <system_error>

namespace QenSubSDK {

// Traces the message, adds it as a string failure under name, traces "<name> failed (%d)" with the
// code's value and adds that value as an integer failure.
void reportDataStoreFailure(const char* name, const char* message, const std::error_code& code);

// The same without an error value: only the traced message and the string failure.
void reportDataStoreMessage(const char* name, const char* message);

} // namespace QenSubSDK
