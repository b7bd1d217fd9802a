// One line per event of the engine on standard error (the journal, under systemd).
#pragma once

#include <string>

namespace qensub_engine {

// printf-style; a newline is added.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Detail lines, written only with --verbose.
void logDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setVerbose(bool verbose);

// Lines kept to be written together with one write: what a pass of the port stored, once it is
// committed.
class LogLines {
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes the lines kept and forgets them.
    void write();
    void clear() { _text.clear(); }

private:
    std::string _text;
};

} // namespace qensub_engine
