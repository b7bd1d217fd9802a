// Error codes of the shared-settings library.
//
// Every operation returns a std::error_code in the library's own category (name "QenSS"); compare a
// result with make_error_code(ErrorCode::...) or directly with an ErrorCode value. Two codes are equal
// only when value and category are both equal.
#pragma once

#include <QenSharedSettings2/Export.h>

#include <system_error>

namespace QenSS {

enum class ErrorCode : int {
    kSuccess = 100,         // the operation did what was asked
    kNoValue = 203,         // the key (or hash entry, array index) holds nothing
    kInvalidArgument = 400, // NULL or malformed key, name or value; a hash cycle
    kInvalidState = 409,    // no transaction open, or one open on another thread
    kWrongKind = 415,       // the key holds a value of another kind than the one asked for
    kGeneralFailure = 500,  // anything else
    kIOError = 501,         // the store's folder or file cannot be created, read or written
    kBusy = 502,            // another connection held the database longer than the busy time-out
    kCorrupt = 503,         // the database file is damaged or is not a settings database
};

QSS_EXPORT const std::error_category& ErrorCategory();
QSS_EXPORT std::error_code make_error_code(ErrorCode code);

} // namespace QenSS

template <> struct std::is_error_code_enum<QenSS::ErrorCode> : std::true_type {};
