// The canonical text of a UUID, as the engine stores and looks up "uuid"s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qensub_engine {

// True for the 36 characters of a canonical UUID text (hexadecimal digits of either case).
bool isCanonicalUUID(const std::uint8_t* bytes, std::size_t size);
inline bool isCanonicalUUID(const std::string& text) {
    return isCanonicalUUID(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace qensub_engine
