// The exception classes of the base library.
//
// Every class derives from a standard exception, so `catch (const std::exception&)` sees them all:
// RuntimeError (std::runtime_error) carries a message, a CF error domain (retained, may be NULL) and a
// code; LogicError (std::logic_error) a message, for broken preconditions; StdErrException
// (std::system_error) an error code and a text; BadAlloc (std::bad_alloc) nothing.
// Threads: the objects are immutable after construction.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <CoreFoundation/CoreFoundation.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace QenException {

class QENBASE_EXPORT RuntimeError : public std::runtime_error {
public:
    RuntimeError(const std::string& message, CFStringRef domain, CFIndex code);
    RuntimeError(const RuntimeError& other) noexcept;
    RuntimeError& operator=(const RuntimeError& other) noexcept;
    ~RuntimeError() override;

    const char* message() const noexcept { return what(); }
    CFStringRef domain() const noexcept { return _domain; }
    CFIndex code() const noexcept { return _code; }

private:
    CFStringRef _domain;
    CFIndex _code;
};

class QENBASE_EXPORT LogicError : public std::logic_error {
public:
    explicit LogicError(const std::string& message);
    ~LogicError() override;

    const char* message() const noexcept { return what(); }
};

// what() is "text: description of the code"; text() is the text alone.
class QENBASE_EXPORT StdErrException : public std::system_error {
public:
    StdErrException(std::error_code code, const std::string& text);
    ~StdErrException() override;

    std::string text() const { return std::string(what(), _textLength); }

private:
    size_t _textLength; // what() starts with the text; keeps copies free of allocation
};

class QENBASE_EXPORT BadAlloc : public std::bad_alloc {
public:
    BadAlloc() noexcept = default;
    ~BadAlloc() override;

    const char* what() const noexcept override;
};

} // namespace QenException
