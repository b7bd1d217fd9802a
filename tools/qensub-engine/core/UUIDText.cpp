// Checking the canonical text of a UUID.
#include "UUIDText.h"

#include <cctype>

namespace qensub_engine {

bool isCanonicalUUID(const std::uint8_t* bytes, std::size_t size) {
    if (size != 36) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? bytes[i] != '-' : !std::isxdigit(bytes[i])) return false;
    }
    return true;
}

} // namespace qensub_engine
