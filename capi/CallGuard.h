// How the C interface reports: every call runs inside guard(), which turns a CallFailure or any C++
// exception into a status and the caller's qensub_error, so that nothing is thrown across the interface.
#pragma once

#include <QenSubmission/qensub.h>

#include <stdexcept>
#include <string>

namespace QenSubSDK::CInterface {

// A failure with the status and message the caller gets.
class CallFailure : public std::runtime_error {
public:
    CallFailure(qensub_status status, const std::string& message)
        : std::runtime_error(message), _status(status) {}
    qensub_status status() const noexcept { return _status; }

private:
    qensub_status _status;
};

// Fills *error (when not NULL) and returns status.
qensub_status report(qensub_error* error, qensub_status status, const char* message) noexcept;
// The status and message of the exception being handled.
qensub_status reportCurrentException(qensub_error* error) noexcept;

// Throws QENSUB_ERROR_ARGUMENT "<what> is NULL" when pointer is NULL.
inline void require(const void* pointer, const char* what) {
    if (pointer == nullptr) throw CallFailure(QENSUB_ERROR_ARGUMENT, std::string(what) + " is NULL");
}

template <typename Body> qensub_status guard(qensub_error* error, Body&& body) noexcept {
    try {
        body();
        return report(error, QENSUB_OK, "");
    } catch (...) {
        return reportCurrentException(error);
    }
}

} // namespace QenSubSDK::CInterface
