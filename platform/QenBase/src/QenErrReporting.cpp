// Failure reports: collecting the fields, handing them to the sink, and the default trace-log line.
#include <QenBase/QenErrReporting.h>
#include <QenBase/QenException.h>
#include <QenBase/ZCFObject.h>

#include <os/log.h>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>

// Builds a failure report step by step behind an opaque handle: a begin call copies the header
// fields, add calls append failures and data, and the end call hands the report to the sink and
// frees it. Values become std::string as they arrive, so the sink needs none of the caller's CF
// objects. These calls do not throw: a failed begin yields a null handle, which the add and end
// calls accept, and a failed add loses just its item. One lock guards the sink and stays held
// while it runs.
struct __QenErrFailureReport {
    QenErrReport report;
};

const CFStringRef kQenErrDomainPOSIX = CFSTR("POSIX");
const CFStringRef kQenErrDomainCoreFoundation = CFSTR("CoreFoundation");

namespace {

const char kNullValue[] = "(null)";

std::string textOf(const char* text) {
    return text != nullptr ? text : "";
}

std::string textOf(CFStringRef string) {
    if (string == nullptr) return kNullValue;
    // This is a worst case, not the real length: "abc" gets 3 * 3 + 1 = 10 bytes, and the buffer
    // is cut to 3 below.
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    // CFStringGetMaximumSizeForEncoding answers kCFNotFound, which is -1, when the size would
    // overflow; with the 1 added that is 0.
    if (size <= 0) return std::string();
    std::string buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(string, &buffer[0], size, kCFStringEncodingUTF8)) return std::string();
    // CFStringGetCString has written a NUL within the buffer, so find succeeds. A NUL inside the
    // string itself also ends the text here.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

// The text of a report field: NULL is empty.
std::string fieldText(QenErrText text) {
    // A null CF string must take the C string overload, which turns NULL into an empty text; the
    // CF overload would answer "(null)".
    return text.cfString() != nullptr ? textOf(text.cfString()) : textOf(text.cString());
}

// The text of a message or datum: NULL is "(null)".
std::string valueText(QenErrText text) {
    return text.isNull() ? kNullValue : fieldText(text);
}

// A CF string's text, any other object's description.
std::string textOfCFType(CFTypeRef value) {
    // CFGetTypeID must not be given NULL, so this test comes first.
    if (value == nullptr) return kNullValue;
    if (CFGetTypeID(value) == CFStringGetTypeID()) return textOf(static_cast<CFStringRef>(value));
    ZCFObject<CFStringRef> description(CFCopyDescription(value));
    return description.get() != nullptr ? textOf(description.get()) : std::string();
}

// Takes the bytes from the highest down, so 0x41424344 reads "ABCD". Unprintable bytes are kept as
// they are and escaped later by appendQuoted.
std::string fourCharText(UInt32 code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[static_cast<size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

std::string demangled(const char* name) {
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. When it fails,
    // the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// Sets the fields common to all kinds and clears the number, so a caller that has a number must
// set both hasNumber and number. The message and the exception name start out empty.
QenErrFailureItem makeItem(QenErrFailureItem::Kind kind, QenErrText where, bool hasDomain,
                           std::string domain) {
    QenErrFailureItem item;
    item.kind = kind;
    item.where = fieldText(where);
    item.hasDomain = hasDomain;
    item.domain = std::move(domain);
    item.hasNumber = false;
    item.number = 0;
    return item;
}

// A null domain is recorded as absent, not as "(null)", and the formatted line then has no domain
// key.
QenErrFailureItem makeItem(QenErrFailureItem::Kind kind, QenErrText where, CFStringRef domain) {
    return makeItem(kind, where, domain != nullptr, domain != nullptr ? textOf(domain) : std::string());
}

// Fills the domain and number from the exception types that carry them; for the others the type
// name and what() are all there is.
QenErrFailureItem exceptionItem(QenErrText where, const std::exception& exception) {
    QenErrFailureItem item = makeItem(QenErrFailureItem::kCxxException, where, false, std::string());
    item.message = textOf(exception.what());
    if (auto runtime = dynamic_cast<const QenException::RuntimeError*>(&exception)) {
        item.exception = "QenException::RuntimeError";
        // The domain is optional in this class but the code is not, so an item can have a number
        // and no domain.
        item.hasDomain = runtime->domain() != nullptr;
        if (item.hasDomain) item.domain = textOf(runtime->domain());
        item.hasNumber = true;
        item.number = runtime->code();
    } else if (auto stdErr = dynamic_cast<const std::system_error*>(&exception)) {
        // typeid on a reference to a polymorphic class names the thrown type, so a class derived
        // from std::system_error appears under its own name.
        item.exception = demangled(typeid(exception).name());
        item.hasDomain = true;
        item.domain = stdErr->code().category().name();
        item.hasNumber = true;
        item.number = stdErr->code().value();
    } else {
        item.exception = demangled(typeid(exception).name());
    }
    return item;
}

QenErrFailureItem exceptionItem(QenErrText where, std::exception_ptr exception) {
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr. The item is built
        // inside the handler, while the exception is alive, and copies its text. If that copying
        // throws, the catch-all beside it does not apply and the error goes on to addFailure.
        if (exception) std::rethrow_exception(exception);
    } catch (const std::exception& standard) {
        return exceptionItem(where, standard);
    } catch (...) {
    }
    // Reached for a null pointer, named "(null)", and for a thrown object not derived from
    // std::exception, named "unknown". The message stays empty in both cases.
    QenErrFailureItem item = makeItem(QenErrFailureItem::kCxxException, where, false, std::string());
    item.exception = exception ? "unknown" : kNullValue;
    return item;
}

// Appends what `make` builds; an item that cannot be allocated is dropped.
template <class Make> void addFailure(QenErrReportRef report, Make make) noexcept {
    if (report == nullptr) return;
    try {
        // make() runs inside the try, so an allocation failure while converting text is caught as
        // well as one while growing the list.
        report->report.failures.push_back(make());
    } catch (...) {
    }
}

// The value comes as a callable so that its conversion happens inside the try; a ready-made string
// would be built at the call site, where an exception would leave a noexcept function and end the
// process.
template <class Value>
void addDatum(QenErrReportRef report, QenErrDatum::Kind kind, QenErrText name, Value value) noexcept {
    if (report == nullptr) return;
    try {
        report->report.data.push_back(QenErrDatum{kind, fieldText(name), value()});
    } catch (...) {
    }
}

// The installed sink; empty means the default sink.
struct SinkState {
    // Recursive because submit holds it during the sink call: a sink that itself reports a failure
    // on the same thread would deadlock on a plain mutex.
    std::recursive_mutex mutex;
    QenErrReportSink sink;
};

SinkState& sinkState() {
    static SinkState* const state = new SinkState; // lives until exit: reports may come from destructors
    return *state;
}

void writeDefaultLine(const QenErrReport& report) {
    static const os_log_t log = os_log_create("com.qenvale.QenBase", "ErrReporting");
    const std::string line = QenErrReportingFormatLine(report);
    // Without the public marker the unified log redacts strings that are not compile-time
    // constants.
    os_log_fault(log, "%{public}s", line.c_str());
}

// Holding the lock during the call serializes reports from different threads, and a slow sink
// makes the others wait.
void submit(const QenErrReport& report) {
    SinkState& state = sinkState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.sink) {
        state.sink(report);
    } else {
        writeDefaultLine(report);
    }
}

// Escapes quotes, backslashes and control characters, so a value can neither end its quotes early
// nor break the line. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
void appendQuoted(std::string& line, const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    line += '"';
    for (const char c : value) {
        // Where char is signed, a byte such as 0xC3 is negative; uncast, it would count as a
        // control character and give a negative index into kHex.
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            line += "\\\"";
            break;
        case '\\':
            line += "\\\\";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                line += "\\x";
                // The high half comes first: byte 0x1B is written as \x1b.
                line += kHex[byte >> 4];
                line += kHex[byte & 0xF];
            } else {
                line += c;
            }
        }
    }
    line += '"';
}

void appendField(std::string& line, const std::string& key, const std::string& value) {
    line += ' ';
    line += key;
    line += '=';
    appendQuoted(line, value);
}

// Writes the value without quotes or escapes, so it suits just numbers and fixed words; a space in
// the value would read as the start of another field.
void appendBare(std::string& line, const std::string& key, const std::string& value) {
    line += ' ';
    line += key;
    line += '=';
    line += value;
}

// There is no default label, so a compiler can warn about an enumerator left out; a value outside
// the enum falls through to "unknown".
const char* kindName(QenErrFailureItem::Kind kind) {
    switch (kind) {
    case QenErrFailureItem::kString:
        return "string";
    case QenErrFailureItem::kInt:
        return "int";
    case QenErrFailureItem::kCFError:
        return "cferror";
    case QenErrFailureItem::kCxxException:
        return "exception";
    }
    return "unknown";
}

const char* kindName(QenErrDatum::Kind kind) {
    switch (kind) {
    case QenErrDatum::kString:
        return "string";
    case QenErrDatum::kInt:
        return "int";
    case QenErrDatum::kCFType:
        return "cftype";
    }
    return "unknown";
}

} // namespace

// Copies all texts into the report, so the arguments need not outlive the call. A null result
// means the report could not be allocated and may be passed on unchecked to the add and end calls.
QenErrReportRef QenErrReportingBeginFailureReport(int severity, UInt32 code, QenErrText text,
                                                  QenErrText module, QenErrLocation location) noexcept {
    try {
        // Until release() the unique_ptr owns the report, so it is freed if copying a field
        // throws.
        auto report = std::make_unique<__QenErrFailureReport>();
        QenErrReport& fields = report->report;
        fields.severity = severity;
        fields.code = code;
        fields.codeText = fourCharText(code);
        fields.text = fieldText(text);
        fields.module = fieldText(module);
        fields.file = textOf(location.file);
        fields.line = location.line;
        fields.function = textOf(location.function);
        return report.release(); // the caller's until QenErrReportingEndFailureReport
    } catch (...) {
        return nullptr;
    }
}

// Takes the handle over: it is invalid afterwards, even when the sink throws. The sink gets a
// reference that ends with this call, so it must copy what it wants to keep.
void QenErrReportingEndFailureReport(QenErrReportRef report) noexcept {
    std::unique_ptr<__QenErrFailureReport> owned(report);
    if (!owned) return;
    try {
        submit(owned->report);
    } catch (...) { // a sink that throws loses its report, never the caller's flow
    }
}

void QenErrReportingAddStringFailure(QenErrReportRef report, QenErrText where, CFStringRef domain,
                                     QenErrText message) noexcept {
    addFailure(report, [&] {
        QenErrFailureItem item = makeItem(QenErrFailureItem::kString, where, domain);
        // A null message shows as "(null)", while a null where is left empty by makeItem.
        item.message = valueText(message);
        return item;
    });
}

// Leaves the message empty, since QenErrReportingFormatLine prints no message for this kind.
void QenErrReportingAddIntFailure(QenErrReportRef report, QenErrText where, CFStringRef domain,
                                  SInt64 value) noexcept {
    addFailure(report, [&] {
        QenErrFailureItem item = makeItem(QenErrFailureItem::kInt, where, domain);
        item.hasNumber = true;
        item.number = value;
        return item;
    });
}

void QenErrReportingAddCFErrorFailure(QenErrReportRef report, QenErrText where, CFErrorRef error) noexcept {
    addFailure(report, [&] {
        // A null error still yields an item, so the report shows that a failure was noted without
        // details. It has no domain or number.
        if (error == nullptr) {
            QenErrFailureItem item = makeItem(QenErrFailureItem::kCFError, where, nullptr);
            item.message = kNullValue;
            return item;
        }
        QenErrFailureItem item = makeItem(QenErrFailureItem::kCFError, where, CFErrorGetDomain(error));
        item.hasNumber = true;
        item.number = CFErrorGetCode(error);
        // The copied description belongs to this function and the holder releases it; the domain
        // above is borrowed from the error and needs no release.
        ZCFObject<CFStringRef> description(CFErrorCopyDescription(error));
        item.message = description.get() != nullptr ? textOf(description.get()) : std::string();
        return item;
    });
}

void QenErrReportingAddCxxExceptionFailure(QenErrReportRef report, QenErrText where,
                                           const std::exception& exception) noexcept {
    addFailure(report, [&] { return exceptionItem(where, exception); });
}

void QenErrReportingAddCxxExceptionFailure(QenErrReportRef report, QenErrText where,
                                           std::exception_ptr exception) noexcept {
    addFailure(report, [&] { return exceptionItem(where, exception); });
}

void QenErrReportingAddStringErrorData(QenErrReportRef report, QenErrText name, QenErrText value) noexcept {
    addDatum(report, QenErrDatum::kString, name, [&] { return valueText(value); });
}

// Data values are stored as text whatever their kind, so the number becomes decimal digits here
// and the sink tells it from a string by the kind.
void QenErrReportingAddIntErrorData(QenErrReportRef report, QenErrText name, SInt64 value) noexcept {
    addDatum(report, QenErrDatum::kInt, name, [&] { return std::to_string(value); });
}

void QenErrReportingAddCFTypeErrorData(QenErrReportRef report, QenErrText name, CFTypeRef value) noexcept {
    addDatum(report, QenErrDatum::kCFType, name, [&] { return textOfCFType(value); });
}

// Runs begin, add and end in one go, with an empty where. A null handle from begin needs no check,
// as both later calls ignore it.
void QenErrReportingReportCxxException(int severity, UInt32 code, QenErrText text, QenErrText module,
                                       QenErrLocation location, const std::exception& exception) noexcept {
    QenErrReportRef report = QenErrReportingBeginFailureReport(severity, code, text, module, location);
    QenErrReportingAddCxxExceptionFailure(report, "", exception);
    QenErrReportingEndFailureReport(report);
}

void QenErrReportingReportCxxException(int severity, UInt32 code, QenErrText text, QenErrText module,
                                       QenErrLocation location, std::exception_ptr exception) noexcept {
    QenErrReportRef report = QenErrReportingBeginFailureReport(severity, code, text, module, location);
    QenErrReportingAddCxxExceptionFailure(report, "", std::move(exception));
    QenErrReportingEndFailureReport(report);
}

// Waits for a sink running on another thread, so once this returns the previous sink is no longer
// in use there. An empty sink brings back the default log line.
void QenErrReportingSetSink(QenErrReportSink sink) {
    SinkState& state = sinkState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    state.sink = std::move(sink);
}

// Writes one line of key=value fields, with failures and data numbered from 1. An int failure 5 at
// "open" without a domain gives: failure1.kind=int failure1.where="open" failure1.number=5.
std::string QenErrReportingFormatLine(const QenErrReport& report) {
    std::string line = "failure-report";
    appendBare(line, "severity", std::to_string(report.severity));
    appendField(line, "code", report.codeText);
    appendField(line, "text", report.text);
    appendField(line, "module", report.module);
    appendField(line, "location", report.file + ":" + std::to_string(report.line));
    appendField(line, "function", report.function);
    for (size_t i = 0; i < report.failures.size(); ++i) {
        const QenErrFailureItem& item = report.failures[i];
        const std::string prefix = "failure" + std::to_string(i + 1) + ".";
        appendBare(line, prefix + "kind", kindName(item.kind));
        appendField(line, prefix + "where", item.where);
        // Absent parts leave out their key, so a reader can tell a missing domain from an empty
        // one.
        if (item.hasDomain) appendField(line, prefix + "domain", item.domain);
        if (item.kind == QenErrFailureItem::kCxxException)
            appendField(line, prefix + "exception", item.exception);
        if (item.kind != QenErrFailureItem::kInt) appendField(line, prefix + "message", item.message);
        if (item.hasNumber) appendBare(line, prefix + "number", std::to_string(item.number));
    }
    for (size_t i = 0; i < report.data.size(); ++i) {
        const QenErrDatum& datum = report.data[i];
        const std::string prefix = "data" + std::to_string(i + 1) + ".";
        appendBare(line, prefix + "kind", kindName(datum.kind));
        appendField(line, prefix + "name", datum.name);
        appendField(line, prefix + "value", datum.value);
    }
    return line;
}
