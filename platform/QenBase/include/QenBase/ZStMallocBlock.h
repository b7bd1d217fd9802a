// Scope holder for one heap block from malloc.
//
// Ownership: the block is freed at scope end unless Release() hands it to the caller, who then frees it
// with free(). A block that cannot be allocated leaves Get() NULL (GetSize() 0), or, with
// `throwOnFailure` true, throws QenException::BadAlloc. A size of 0 gives a valid, empty block.
// Threads: one holder is used by one thread at a time.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <cstddef>

class QENBASE_EXPORT ZStMallocBlock {
public:
    ZStMallocBlock(size_t size, bool throwOnFailure);
    ~ZStMallocBlock();
    ZStMallocBlock(const ZStMallocBlock&) = delete;
    ZStMallocBlock& operator=(const ZStMallocBlock&) = delete;

    void* Get() const noexcept { return _block; }
    size_t GetSize() const noexcept { return _size; }
    // Returns the block without freeing it; the holder becomes empty.
    void* Release() noexcept;

private:
    void* _block;
    size_t _size;
};
