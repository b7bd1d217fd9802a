// Failure reports.
//
// A report is opened with QenErrReportingBeginFailureReport (severity 0, 1 or 2, a four-character
// component code such as 0x44495320 'DIS ', a text, a module and the caller's location), collects
// failure items (what failed, an error domain or NULL, and a message, a number, a CF error or a C++
// exception) and named data, and is submitted by QenErrReportingEndFailureReport, which also frees it.
// QenErrReportingReportCxxException does all of that for one exception.
//
// Every field of a submitted report reaches the installed sink. The default sink writes one line per
// report to the trace log at fault level (subsystem "com.qenvale.QenBase", category "ErrReporting"):
//   failure-report severity=0 code="DIS " text="" module="Framework" location="file.cpp:12"
//   function="f" failure1.kind=int failure1.where="sysctlbyname" failure1.domain="POSIX"
//   failure1.number=2 data1.kind=string data1.name="sysctl" data1.value="hw.cpufamily"
// (one line; values in double quotes with \" \\ \n \r \t and \xHH escapes). A process installs its own
// sink with QenErrReportingSetSink; an empty function restores the default.
//
// Text arguments (QenErrText) are C strings (UTF-8), CF strings or std::strings, whichever the caller
// has; error domains are CF strings.
//
// Ownership: the report handle belongs to the caller from Begin until End. Text arguments are copied;
// CF arguments are read, not retained. Every call accepts NULL for any pointer argument (a NULL report
// makes the call do nothing; a NULL text of a report, location or "where" is recorded as empty, a NULL
// message, datum or CF value as "(null)").
// Threads: reports may be built and submitted on any thread; one report is used by one thread at a
// time; sinks are called one at a time, and once QenErrReportingSetSink returns the previous sink is
// not running. Errors: none; no call throws (a report that cannot be allocated is dropped).
#pragma once

#include <QenBase/QenBaseExport.h>

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

typedef struct __QenErrFailureReport* QenErrReportRef;

// A text argument: borrows a C string, a CF string (or a holder of one) or a std::string for the length
// of the call.
class QenErrText {
public:
    QenErrText(std::nullptr_t) noexcept : _text(nullptr), _string(nullptr) {}
    QenErrText(const char* text) noexcept : _text(text), _string(nullptr) {}
    QenErrText(CFStringRef text) noexcept : _text(nullptr), _string(text) {}
    QenErrText(const std::string& text) noexcept : _text(text.c_str()), _string(nullptr) {}
    // Anything else that converts to a CF string, such as a ZCFObject<CFStringRef> holder.
    template <class T, typename std::enable_if<std::is_convertible<const T&, CFStringRef>::value &&
                                                   !std::is_convertible<const T&, const char*>::value,
                                               int>::type = 0>
    QenErrText(const T& text) noexcept : _text(nullptr), _string(static_cast<CFStringRef>(text)) {}

    bool isNull() const noexcept { return _text == nullptr && _string == nullptr; }
    const char* cString() const noexcept { return _text; }
    CFStringRef cfString() const noexcept { return _string; }

private:
    const char* _text;
    CFStringRef _string;
};

// Where a report was made. kQenErrLocationCaller records the calling source position.
struct QenErrLocation {
    const char* file;
    int line;
    const char* function;
};
#define kQenErrLocationCaller (QenErrLocation{__FILE__, __LINE__, __func__})

// Error domains for failure items.
QENBASE_EXPORT extern const CFStringRef kQenErrDomainPOSIX;          // "POSIX": errno values
QENBASE_EXPORT extern const CFStringRef kQenErrDomainCoreFoundation; // "CoreFoundation"

// Opening and closing.
QENBASE_EXPORT QenErrReportRef QenErrReportingBeginFailureReport(int severity, UInt32 code, QenErrText text,
                                                                 QenErrText module,
                                                                 QenErrLocation location) noexcept;
QENBASE_EXPORT void QenErrReportingEndFailureReport(QenErrReportRef report) noexcept;

// Failure items.
QENBASE_EXPORT void QenErrReportingAddStringFailure(QenErrReportRef report, QenErrText where,
                                                    CFStringRef domain, QenErrText message) noexcept;
QENBASE_EXPORT void QenErrReportingAddIntFailure(QenErrReportRef report, QenErrText where, CFStringRef domain,
                                                 SInt64 value) noexcept;
// The error's domain, code and description.
QENBASE_EXPORT void QenErrReportingAddCFErrorFailure(QenErrReportRef report, QenErrText where,
                                                     CFErrorRef error) noexcept;
// The exception's class and what(); for QenException::RuntimeError also its domain and code, for
// std::system_error (QenException::StdErrException) its category name and code value.
QENBASE_EXPORT void QenErrReportingAddCxxExceptionFailure(QenErrReportRef report, QenErrText where,
                                                          const std::exception& exception) noexcept;
// Any thrown object, as caught by `catch (...)` with std::current_exception().
QENBASE_EXPORT void QenErrReportingAddCxxExceptionFailure(QenErrReportRef report, QenErrText where,
                                                          std::exception_ptr exception) noexcept;

// Named data.
QENBASE_EXPORT void QenErrReportingAddStringErrorData(QenErrReportRef report, QenErrText name,
                                                      QenErrText value) noexcept;
QENBASE_EXPORT void QenErrReportingAddIntErrorData(QenErrReportRef report, QenErrText name,
                                                   SInt64 value) noexcept;
// A CF string's text, or any other CF object's description.
QENBASE_EXPORT void QenErrReportingAddCFTypeErrorData(QenErrReportRef report, QenErrText name,
                                                      CFTypeRef value) noexcept;

// One report holding one exception failure (with an empty "where"), submitted at once.
QENBASE_EXPORT void QenErrReportingReportCxxException(int severity, UInt32 code, QenErrText text,
                                                      QenErrText module, QenErrLocation location,
                                                      const std::exception& exception) noexcept;
QENBASE_EXPORT void QenErrReportingReportCxxException(int severity, UInt32 code, QenErrText text,
                                                      QenErrText module, QenErrLocation location,
                                                      std::exception_ptr exception) noexcept;

// A submitted report, as a sink receives it.
struct QenErrFailureItem {
    enum Kind { kString, kInt, kCFError, kCxxException };
    Kind kind;
    std::string where;
    bool hasDomain; // false when the domain was NULL
    std::string domain;
    std::string message;   // kString, kCFError (description), kCxxException (what())
    bool hasNumber;        // kInt, kCFError, and exceptions that carry a code
    SInt64 number;         // the value or code
    std::string exception; // kCxxException: the class name, "unknown" for a non-standard object
};

struct QenErrDatum {
    enum Kind { kString, kInt, kCFType };
    Kind kind;
    std::string name;
    std::string value; // the text, the decimal number, or the CF value's text
};

struct QenErrReport {
    int severity;
    UInt32 code;
    std::string codeText; // the four characters of `code`, most significant first
    std::string text;
    std::string module;
    std::string file;
    int line;
    std::string function;
    std::vector<QenErrFailureItem> failures;
    std::vector<QenErrDatum> data;
};

typedef std::function<void(const QenErrReport&)> QenErrReportSink;

QENBASE_EXPORT void QenErrReportingSetSink(QenErrReportSink sink);

// The default sink's line for a report (without a newline).
QENBASE_EXPORT std::string QenErrReportingFormatLine(const QenErrReport& report);
