// Damage SQLite can see in a queue file: 4,000 bytes of garbage from the start of the page in the
// middle of the file, where the page's header and cell pointers lie (garbage inside a row's bytes
// alone reads back as that row's data). The page size is read from the file's header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace qensub_test {

inline bool overwriteMiddlePage(const std::string& path, char fill) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char size[2] = {};
    if (!file.seekg(16) || !file.read(reinterpret_cast<char*>(size), 2)) return false;
    // Big-endian; 1 stands for 65,536.
    const std::uintmax_t stored = static_cast<std::uintmax_t>(size[0]) << 8 | size[1];
    const std::uintmax_t page = stored == 1 ? 65536 : stored;
    if (page < 512) return false;
    const std::uintmax_t pages = std::filesystem::file_size(path) / page;
    if (pages < 3) return false;
    const std::string garbage(4000, fill);
    return file.seekp(static_cast<std::streamoff>(pages / 2 * page)) &&
           file.write(garbage.data(), static_cast<std::streamsize>(garbage.size())) && file.flush();
}

} // namespace qensub_test
