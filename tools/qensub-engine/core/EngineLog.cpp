// Log lines of the engine: "qensub-engine: <text>" on standard error, one write per line (or per
// group of lines) so that lines of concurrent writers do not interleave.
#include "EngineLog.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace qensub_engine {
namespace {

bool gVerbose = false;

constexpr int kLineBytes = 1024;

// Formats one line, its text cut to fit kLineBytes with the newline; its length.
int formatLine(char (&line)[kLineBytes], const char* format, va_list arguments) {
    int length = std::snprintf(line, sizeof line, "qensub-engine: ");
    const int text =
        std::vsnprintf(line + length, sizeof line - static_cast<std::size_t>(length) - 1, format, arguments);
    if (text > 0) length += text;
    if (length > kLineBytes - 2) length = kLineBytes - 2;
    line[length++] = '\n';
    return length;
}

void writeOut(const char* text, std::size_t size) {
    if (::write(STDERR_FILENO, text, size) < 0) return;
}

void write(const char* format, va_list arguments) {
    char line[kLineBytes];
    const int length = formatLine(line, format, arguments);
    writeOut(line, static_cast<std::size_t>(length));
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

void LogLines::add(const char* format, ...) {
    char line[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    const int length = formatLine(line, format, arguments);
    va_end(arguments);
    _text.append(line, static_cast<std::size_t>(length));
}

void LogLines::write() {
    if (!_text.empty()) writeOut(_text.data(), _text.size());
    _text.clear();
}

} // namespace qensub_engine
