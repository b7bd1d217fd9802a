/*
 * Loads the text in one bounded read, then cuts it into lines and stores the assignments whose
 * name and value both pass their checks. readOSRelease drives the helpers in order:
 * openRegularFile, readFile, then isName and parseValue for a candidate line. The only state they
 * share is errno, through which openRegularFile tells its caller whether the fallback may be
 * tried. A bad line costs only itself; a failed open or read fails the whole call.
 */
#include "kinds/OSRelease.h"

#include "kinds/KindPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QenSubSDK::OSRelease {
namespace {

// A longer file is cut at this size, not refused.
constexpr size_t kMaxBytes = 64 * 1024;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool isUTF8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        unsigned long cp = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms.
            extra = 1, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before it is read.
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Smallest code point for each count of extra bytes. E2 82 AC gives 0x2, 0x82, then
        // 0x20AC, which passes 0x800; E0 80 80 gives 0 and is refused as overlong.
        const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool isName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// Opens path for reading without blocking and only when it is a regular file; -1 otherwise, with
// errno set (ENOENT when it does not exist).
int openRegularFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could refuse
    // it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        // Set after close, which may change errno. Being other than ENOENT, it keeps readOSRelease
        // from turning to the fallback when the path exists but is no regular file.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool readFile(int fd, std::string& text) {
    text.assign(kMaxBytes, '\0');
    size_t used = 0;
    // A read may return less than asked, so it repeats until end of file or a full buffer.
    while (used < text.size()) {
        const ssize_t got = read(fd, &text[used], text.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    // Drops the unused zero bytes, which would otherwise be parsed as text.
    text.resize(used);
    return true;
}

// The value of one assignment's right-hand side; false when it is malformed (an open quote, text
// after unquoted white space, a control character, or bytes that are not UTF-8).
bool parseValue(const std::string& raw, std::string& value) {
    value.clear();
    size_t i = 0;
    // Adjacent quoted and unquoted pieces join into one value, as in a shell: a'b c'"d" gives ab
    // cd. Only a blank outside quotes ends it.
    while (i < raw.size() && !isBlank(raw[i])) {
        const char c = raw[i];
        if (c == '\'') {
            const size_t close = raw.find('\'', i + 1);
            if (close == std::string::npos) return false;
            value.append(raw, i + 1, close - i - 1);
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= raw.size()) return false;
                if (raw[i] == '"') break;
                // In double quotes a backslash escapes only $ ` " \ (a line break cannot occur here).
                if (raw[i] == '\\' && i + 1 < raw.size() &&
                    (raw[i + 1] == '$' || raw[i + 1] == '`' || raw[i + 1] == '"' || raw[i + 1] == '\\'))
                    ++i;
                // Copies the escaped character, or the backslash itself when it escapes nothing:
                // "a\n" keeps the backslash and the n.
                value += raw[i++];
            }
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= raw.size()) return false;
            value += raw[i + 1];
            i += 2;
        } else {
            value += c;
            ++i;
        }
    }
    while (i < raw.size() && isBlank(raw[i]))
        ++i;
    if (i != raw.size()) return false;
    // Checked after unquoting, so a tab inside quotes is refused too.
    for (unsigned char c : value)
        if (isControl(c)) return false;
    return isUTF8(value);
}

} // namespace

bool readOSRelease(std::map<std::string, std::string>& fields) {
    int fd = openRegularFile(KindPaths::osReleaseFile());
    if (fd < 0 && errno == ENOENT) fd = openRegularFile(KindPaths::osReleaseFallbackFile());
    if (fd < 0) return false;
    std::string text;
    const bool read = readFile(fd, text);
    close(fd);
    if (!read) return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = 0;
        while (first < line.size() && isBlank(line[first]))
            ++first;
        if (first == line.size() || line[first] == '#') continue;
        const size_t equals = line.find('=', first);
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(first, equals - first);
        std::string value;
        // Blanks around the equals sign fail here: "A =x" leaves a blank in the name, and "A= x"
        // leaves text after the blank.
        if (!isName(name) || !parseValue(line.substr(equals + 1), value)) continue;
        // A repeated name takes its last accepted value; entries already in the caller's map stay
        // unless overwritten.
        fields[name] = value;
    }
    return true;
}

} // namespace QenSubSDK::OSRelease
