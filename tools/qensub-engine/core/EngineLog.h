// One line per event of the engine on standard error (the journal, under systemd).
#pragma once

namespace qensub_engine {

// printf-style; a newline is added.
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Detail lines, written only with --verbose.
void logDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setVerbose(bool verbose);

} // namespace qensub_engine
