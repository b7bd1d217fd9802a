#include "CPUInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sysctl_standin {
namespace {

// The first processor block ends at the first empty line; nothing real comes close to this bound.
constexpr size_t kMaxBlockBytes = 64 * 1024;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Reads until the first empty line, the end of the file or the bound.
std::string readFirstBlock(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxBlockBytes && text.find("\n\n") == std::string::npos) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    const size_t end = text.find("\n\n");
    if (end != std::string::npos) text.resize(end + 1);
    return text;
}

} // namespace

std::map<std::string, std::string> readFirstProcessor(const std::string& path) {
    std::map<std::string, std::string> fields;
    const std::string block = readFirstBlock(path);
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            fields.emplace(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        start = end + 1;
    }
    return fields;
}

} // namespace sysctl_standin
