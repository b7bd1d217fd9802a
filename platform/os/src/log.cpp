// The trace log: handles, formatting without privacy annotations, syslog delivery and the test capture.
#include <os/log.h>
#include <os/log_capture.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <syslog.h>
#include <utility>

// Plain pointers keep the default handle constant-initialized, so logging works during static
// initialization of any library.
struct os_log_s {
    const char* subsystem;
    const char* category;
    const char* prefix; // "subsystem[category]" or "subsystem", as written to syslog
};

namespace {

std::string makePrefix(const std::string& subsystem, const std::string& category) {
    if (category.empty()) return subsystem;
    return subsystem + "[" + category + "]";
}

// A created handle with the texts it points to.
struct Handle {
    std::string subsystem;
    std::string category;
    std::string prefix;
    os_log_s log;
};

// Handles and the capture, each guarded by its own mutex.
struct Registry {
    std::mutex handlesMutex;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Handle>> handles;
    std::mutex captureMutex;
    os_log_capture_function_t capture = nullptr;
    void* captureContext = nullptr;
};

Registry& registry() {
    static Registry* instance = new Registry; // lives until exit, usable from other static destructors
    return *instance;
}

thread_local bool insideCapture = false;

// The format with every "%{...}" annotation reduced to "%"; "%%" is kept as it is.
std::string stripAnnotations(const char* format) {
    std::string result;
    for (const char* p = format; *p != '\0'; ++p) {
        result += *p;
        if (*p != '%') continue;
        if (p[1] == '%') {
            result += '%';
            ++p;
        } else if (p[1] == '{') {
            const char* close = p + 2;
            while (*close != '\0' && *close != '}')
                ++close;
            if (*close == '}') p = close;
        }
    }
    return result;
}

bool formatMessage(std::string& out, const char* format, va_list args) {
    const std::string plain = stripAnnotations(format);
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int needed = vsnprintf(small, sizeof small, plain.c_str(), copy);
    va_end(copy);
    if (needed < 0) return false;
    if (static_cast<size_t>(needed) < sizeof small) {
        out.assign(small, static_cast<size_t>(needed));
        return true;
    }
    out.resize(static_cast<size_t>(needed) + 1);
    vsnprintf(&out[0], out.size(), plain.c_str(), args);
    out.resize(static_cast<size_t>(needed));
    return true;
}

int syslogPriority(os_log_type_t type) {
    switch (type) {
    case OS_LOG_TYPE_FAULT:
        return LOG_CRIT;
    case OS_LOG_TYPE_ERROR:
        return LOG_ERR;
    case OS_LOG_TYPE_INFO:
        return LOG_INFO;
    case OS_LOG_TYPE_DEBUG:
        return LOG_DEBUG;
    default:
        return LOG_NOTICE;
    }
}

} // namespace

struct os_log_s _os_log_default = {"", "", ""};

extern "C" os_log_t os_log_create(const char* subsystem, const char* category) {
    std::string subsystemText = subsystem != nullptr ? subsystem : "";
    std::string categoryText = category != nullptr ? category : "";
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.handlesMutex);
    auto& slot = r.handles[{subsystemText, categoryText}];
    if (!slot) {
        auto handle = std::make_unique<Handle>();
        handle->prefix = makePrefix(subsystemText, categoryText);
        handle->subsystem = std::move(subsystemText);
        handle->category = std::move(categoryText);
        handle->log = os_log_s{handle->subsystem.c_str(), handle->category.c_str(), handle->prefix.c_str()};
        slot = std::move(handle);
    }
    return &slot->log;
}

extern "C" bool os_log_type_enabled(os_log_t, os_log_type_t) {
    return true;
}

extern "C" void _os_log_write(os_log_t log, os_log_type_t type, const char* format, ...) {
    if (format == nullptr) return;
    if (log == nullptr) log = OS_LOG_DEFAULT;
    std::string message;
    try {
        va_list args;
        va_start(args, format);
        const bool formatted = formatMessage(message, format, args);
        va_end(args);
        if (!formatted) return;
    } catch (...) { // no memory: the message is dropped
        return;
    }

    if (log->prefix[0] == '\0') {
        syslog(LOG_USER | syslogPriority(type), "%s", message.c_str());
    } else {
        syslog(LOG_USER | syslogPriority(type), "%s: %s", log->prefix, message.c_str());
    }

    if (insideCapture) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.captureMutex);
    if (r.capture == nullptr) return;
    insideCapture = true;
    r.capture(type, log->subsystem, log->category, message.c_str(), r.captureContext);
    insideCapture = false;
}

extern "C" void _os_log_set_capture(os_log_capture_function_t function, void* context) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.captureMutex);
    r.capture = function;
    r.captureContext = context;
}
