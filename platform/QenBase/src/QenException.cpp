// The exception classes; their type information lives in this library, so they can be caught in any
// module of the process.
#include <QenBase/QenException.h>

namespace QenException {

// Holds a reference to the optional domain string for as long as the exception lives, with each
// copy taking its own, so a caught exception can outlive the code that threw it. The other classes
// add no CF ownership.
RuntimeError::RuntimeError(const std::string& message, CFStringRef domain, CFIndex code)
    : std::runtime_error(message), _domain(domain), _code(code) {
    if (_domain != nullptr) CFRetain(_domain);
}

RuntimeError::RuntimeError(const RuntimeError& other) noexcept
    : std::runtime_error(other), _domain(other._domain), _code(other._code) {
    if (_domain != nullptr) CFRetain(_domain);
}

// Retains the new domain before releasing the old one. On self-assignment a count of 1 goes to 2
// and back; the other order would free the string first.
RuntimeError& RuntimeError::operator=(const RuntimeError& other) noexcept {
    if (other._domain != nullptr) CFRetain(other._domain);
    if (_domain != nullptr) CFRelease(_domain);
    std::runtime_error::operator=(other);
    _domain = other._domain;
    _code = other._code;
    return *this;
}

RuntimeError::~RuntimeError() {
    if (_domain != nullptr) CFRelease(_domain);
}

LogicError::LogicError(const std::string& message) : std::logic_error(message) {}

LogicError::~LogicError() = default;

StdErrException::StdErrException(std::error_code code, const std::string& text)
    : std::system_error(code, text), _textLength(text.size()) {}

StdErrException::~StdErrException() = default;

BadAlloc::~BadAlloc() = default;

const char* BadAlloc::what() const noexcept {
    return "QenException::BadAlloc";
}

} // namespace QenException
