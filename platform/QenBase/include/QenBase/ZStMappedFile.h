// Read-only mapping of a whole file.
//
// Ownership: the mapping lives until the holder goes out of scope. GetErrorCode() is 0 when the file is
// mapped, otherwise an errno value (ENOENT, EACCES, EISDIR, EINVAL for anything that is not a regular
// file, ...), and then GetBytes() is NULL and GetLength() 0. An empty file maps to length 0, code 0 and
// a non-NULL pointer to no bytes. With `throwOnError` true a failure throws
// QenException::StdErrException (system category) instead.
// A file that is truncated by another process while mapped faults on access, as any mapping does.
// Threads: immutable after construction.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <cstddef>

class QENBASE_EXPORT ZStMappedFile {
public:
    ZStMappedFile(const char* path, bool throwOnError);
    ~ZStMappedFile();
    ZStMappedFile(const ZStMappedFile&) = delete;
    ZStMappedFile& operator=(const ZStMappedFile&) = delete;

    const unsigned char* GetBytes() const noexcept { return _bytes; }
    size_t GetLength() const noexcept { return _length; }
    int GetErrorCode() const noexcept { return _errorCode; }

private:
    const unsigned char* _bytes;
    size_t _length;
    int _errorCode;
    bool _mapped;
};
