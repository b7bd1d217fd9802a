// Opening an image and its signature file for the check: only safe regular files, the image the same
// file this process has mapped from its path.
#pragma once

#include <Security/SecBase.h>

#include <string>
#include <vector>

namespace security {

// A file's bytes, mapped read-only.
class MappedBytes {
public:
    MappedBytes() = default;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes();

    // Maps all of fd (which it does not keep); false when the mapping fails.
    bool map(int fd, size_t length);
    const unsigned char* bytes() const { return _bytes; }
    size_t length() const { return _length; }

private:
    void* _mapping = nullptr;
    const unsigned char* _bytes = nullptr;
    size_t _length = 0;
};

// Maps the image at path (after resolving symbolic links) into image and its signature file
// "<resolved path>.sig" into signature. Refuses what SecStaticCode.h lists.
OSStatus openSignedImage(const std::string& path, MappedBytes& image, MappedBytes& signature);

} // namespace security
