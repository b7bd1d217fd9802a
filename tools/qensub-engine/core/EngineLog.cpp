// Log lines of the engine: "qensub-engine: <text>" on standard error, one write per line so that
// lines of concurrent writers do not interleave.
#include "EngineLog.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace qensub_engine {
namespace {

bool gVerbose = false;

void write(const char* format, va_list arguments) {
    char line[1024];
    int length = std::snprintf(line, sizeof line, "qensub-engine: ");
    const int text =
        std::vsnprintf(line + length, sizeof line - static_cast<std::size_t>(length) - 1, format, arguments);
    if (text > 0) length += text;
    if (length > static_cast<int>(sizeof line) - 2) length = static_cast<int>(sizeof line) - 2;
    line[length++] = '\n';
    if (::write(STDERR_FILENO, line, static_cast<std::size_t>(length)) < 0) return;
}

} // namespace

void logLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write(format, arguments);
    va_end(arguments);
}

void logDetail(const char* format, ...) {
    if (!gVerbose) return;
    va_list arguments;
    va_start(arguments, format);
    write(format, arguments);
    va_end(arguments);
}

void setVerbose(bool verbose) {
    gVerbose = verbose;
}

} // namespace qensub_engine
