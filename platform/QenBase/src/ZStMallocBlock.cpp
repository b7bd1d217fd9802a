// Heap block holder.
#include <QenBase/QenException.h>
#include <QenBase/ZStMallocBlock.h>

#include <cstdlib>

// malloc(0) may return NULL; one byte keeps "empty" distinct from "failed".
ZStMallocBlock::ZStMallocBlock(size_t size, bool throwOnFailure)
    : _block(std::malloc(size > 0 ? size : 1)), _size(size) {
    if (_block == nullptr) {
        _size = 0;
        if (throwOnFailure) throw QenException::BadAlloc();
    }
}

ZStMallocBlock::~ZStMallocBlock() {
    std::free(_block);
}

void* ZStMallocBlock::Release() noexcept {
    void* block = _block;
    _block = nullptr;
    _size = 0;
    return block;
}
