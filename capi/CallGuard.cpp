// Statuses and messages of the C interface.
#include "capi/CallGuard.h"

#include <cstring>
#include <new>

namespace QenSubSDK::CInterface {

qensub_status report(qensub_error* error, qensub_status status, const char* message) noexcept {
    if (error != nullptr) {
        error->code = status;
        std::size_t length = std::strlen(message);
        if (length >= sizeof error->message) {
            // Cut before the character that does not fit, not inside it.
            length = sizeof error->message - 1;
            while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80)
                --length;
        }
        std::memcpy(error->message, message, length);
        error->message[length] = '\0';
    }
    return status;
}

qensub_status reportCurrentException(qensub_error* error) noexcept {
    try {
        throw;
    } catch (const CallFailure& failure) {
        return report(error, failure.status(), failure.what());
    } catch (const std::bad_alloc&) { // QenException::BadAlloc too
        return report(error, QENSUB_ERROR_NO_MEMORY, "out of memory");
    } catch (const std::exception& other) {
        const std::string message = std::string("the SDK failed: ") + other.what();
        return report(error, QENSUB_ERROR_INTERNAL, message.c_str());
    } catch (...) {
        return report(error, QENSUB_ERROR_INTERNAL, "the SDK failed");
    }
}

} // namespace QenSubSDK::CInterface
