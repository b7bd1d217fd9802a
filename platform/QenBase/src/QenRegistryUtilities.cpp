/*
 * Parses a dotted decimal version into its first two parts: "12.3.456" gives 12 and 3, and "7"
 * gives 7 and 0. Each part, ignored ones too, needs a digit and must not exceed 65535, so "1." and
 * "1.70000" fail.
 */
#include <QenBase/QenRegistryUtilities.h>

namespace QenRegistry {

namespace {

// Reads one decimal part of at most 65535; advances text past it.
bool readPart(const char*& text, unsigned short& value) {
    if (*text < '0' || *text > '9') return false;
    unsigned long number = 0;
    while (*text >= '0' && *text <= '9') {
        number = number * 10 + static_cast<unsigned long>(*text - '0');
        // Checked after each digit, so number stays below 655360 and cannot wrap however long the
        // input.
        if (number > 0xFFFF) return false;
        ++text;
    }
    value = static_cast<unsigned short>(number);
    return true;
}

} // namespace

bool Utilities::decomposeVersion(const char* version, unsigned short& major, unsigned short& minor) {
    if (version == nullptr) return false;
    const char* text = version;
    unsigned short parsedMajor = 0;
    unsigned short parsedMinor = 0;
    if (!readPart(text, parsedMajor)) return false;
    if (*text == '.') {
        ++text;
        if (!readPart(text, parsedMinor)) return false;
        // Further parts (build numbers) are accepted and ignored.
        while (*text == '.') {
            ++text;
            unsigned short ignored = 0;
            if (!readPart(text, ignored)) return false;
        }
    }
    if (*text != '\0') return false;
    // Written after the whole text has passed, so a failed call leaves the caller's values
    // untouched.
    major = parsedMajor;
    minor = parsedMinor;
    return true;
}

} // namespace QenRegistry
