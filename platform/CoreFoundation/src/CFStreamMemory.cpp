// Memory streams: reading the caller's bytes in place, writing into the caller's fixed buffer, and
// writing into buffers the stream allocates and grows itself.
#include "CFScopedRef.h"

#include <CoreFoundation/CFStreamAbstract.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Moves position up to count steps towards end; returns the steps taken.
CFIndex advance(CFIndex& position, CFIndex end, CFIndex count) {
    // Needs position at or below end and a count that is not negative, so room cannot drop below
    // zero. With position 8, end 10 and count 5, the step is 2 and position becomes 10.
    CFIndex room = end - position;
    CFIndex n = count < room ? count : room;
    position += n;
    return n;
}

// Frees bytes with the allocator that holds them and releases the allocator.
void freeBytes(CFAllocatorRef allocator, const UInt8* bytes) {
    // The memory goes back first, while the reference to its allocator is still held.
    CFAllocatorDeallocate(allocator, const_cast<UInt8*>(bytes));
    CFRelease(allocator);
}

// Reading the caller's bytes.

struct BytesReader {
    // Borrowed from the caller and read in place, so the bytes have to stay valid and unchanged
    // while the stream reads them.
    const UInt8* bytes;
    CFIndex length;
    CFIndex position = 0;
    CFAllocatorRef deallocator = kCFAllocatorNull; // set once the stream owns the bytes

    BytesReader(const UInt8* b, CFIndex n) : bytes(b), length(n) {}
};

BytesReader& readerOf(void* info) {
    return *static_cast<BytesReader*>(info);
}

// Takes up to count bytes from the current position.
const UInt8* takeBytes(BytesReader& reader, CFIndex count, CFIndex* taken, Boolean* atEOF) {
    // The start is taken before advance moves the position. For 10 bytes taken 4 at a time the
    // counts are 4, 4 and 2, and the end is reported along with the last 2 bytes, with no extra
    // empty read. An empty source reports the end at once.
    const UInt8* start = reader.bytes + reader.position;
    *taken = advance(reader.position, reader.length, count);
    *atEOF = reader.position == reader.length;
    return *taken > 0 ? start : nullptr;
}

CFIndex bytesRead(CFReadStreamRef, UInt8* buffer, CFIndex bufferLength, CFStreamError*, Boolean* atEOF,
                  void* info) {
    CFIndex n = 0;
    const UInt8* start = takeBytes(readerOf(info), bufferLength, &n, atEOF);
    // When nothing was taken, start is null and must not reach memcpy.
    if (n > 0) std::memcpy(buffer, start, static_cast<size_t>(n));
    return n;
}

const UInt8* bytesGetBuffer(CFReadStreamRef, CFIndex maxBytesToRead, CFIndex* numBytesRead, CFStreamError*,
                            Boolean* atEOF, void* info) {
    // Hands out a pointer into the caller's own bytes without copying. It moves the same position
    // as bytesRead, so the two can be mixed and no byte is delivered twice.
    return takeBytes(readerOf(info), maxBytesToRead, numBytesRead, atEOF);
}

Boolean bytesCanRead(CFReadStreamRef, void* info) {
    BytesReader& reader = readerOf(info);
    // False at the end means that no bytes are left; nothing here waits for more to arrive.
    return reader.position < reader.length;
}

void bytesFinalize(CFReadStreamRef, void* info) {
    BytesReader* reader = static_cast<BytesReader*>(info);
    // kCFAllocatorNull marks bytes that still belong to the caller. Another value is a retained
    // allocator, and freeBytes uses it and drops that reference.
    if (reader->deallocator != kCFAllocatorNull) freeBytes(reader->deallocator, reader->bytes);
    delete reader;
}

constexpr _CFReadStreamCallBacks makeBytesReaderCallBacks() {
    // Open, close and the property callbacks stay null, as memory needs no opening.
    _CFReadStreamCallBacks callbacks = {};
    callbacks.read = bytesRead;
    callbacks.getBuffer = bytesGetBuffer;
    callbacks.canRead = bytesCanRead;
    callbacks.finalize = bytesFinalize;
    return callbacks;
}
constexpr _CFReadStreamCallBacks kBytesReaderCallBacks = makeBytesReaderCallBacks();

// Writing into the caller's fixed buffer.

struct FixedBufferWriter {
    // Belongs to the caller, who reads the result straight from it; the stream neither frees nor
    // resizes it.
    UInt8* buffer;
    CFIndex capacity;
    CFIndex position = 0;

    FixedBufferWriter(UInt8* b, CFIndex n) : buffer(b), capacity(n) {}
};

CFIndex fixedWrite(CFWriteStreamRef, const UInt8* bytes, CFIndex length, CFStreamError*, Boolean* atEnd,
                   void* info) {
    FixedBufferWriter& writer = *static_cast<FixedBufferWriter*>(info);
    UInt8* start = writer.buffer + writer.position;
    // Takes what fits and drops nothing silently: with capacity 8, position 6 and length 5, two
    // bytes are copied, 2 is returned and the end flag is set. A full buffer gives 0, not an
    // error.
    CFIndex n = advance(writer.position, writer.capacity, length);
    if (n > 0) std::memcpy(start, bytes, static_cast<size_t>(n));
    *atEnd = writer.position == writer.capacity;
    return n;
}

Boolean fixedCanWrite(CFWriteStreamRef, void* info) {
    const FixedBufferWriter& writer = *static_cast<FixedBufferWriter*>(info);
    return writer.position < writer.capacity;
}

void fixedFinalize(CFWriteStreamRef, void* info) {
    // Deletes the bookkeeping record and leaves the buffer with its owner.
    delete static_cast<FixedBufferWriter*>(info);
}

constexpr _CFWriteStreamCallBacks makeFixedBufferCallBacks() {
    _CFWriteStreamCallBacks callbacks = {};
    callbacks.write = fixedWrite;
    callbacks.canWrite = fixedCanWrite;
    callbacks.finalize = fixedFinalize;
    return callbacks;
}
constexpr _CFWriteStreamCallBacks kFixedBufferCallBacks = makeFixedBufferCallBacks();

// Writing into buffers of the stream's own, grown geometrically.

struct GrowingWriter {
    CFAllocatorRef allocator; // retained
    UInt8* bytes = nullptr;
    // Bytes in use; it stays at or below capacity, and the room after it is uninitialized.
    CFIndex length = 0;
    CFIndex capacity = 0;

    explicit GrowingWriter(CFAllocatorRef a) : allocator(a) {}
};

constexpr CFIndex kFirstCapacity = 1024;

// Makes room for extra more bytes; false when the allocator cannot.
bool reserve(GrowingWriter& writer, CFIndex extra) {
    // Compared by subtraction, because length + extra could overflow. The next test rules that
    // overflow out before the sum is formed.
    if (extra <= writer.capacity - writer.length) return true;
    if (extra > LONG_MAX - writer.length) return false;
    CFIndex needed = writer.length + extra;
    CFIndex capacity = writer.capacity < kFirstCapacity ? kFirstCapacity : writer.capacity;
    // Doubling keeps the number of reallocations small over many little writes. With capacity
    // 1024, length 1000 and extra 2000, needed is 3000 and capacity goes 2048, then 4096. Near the
    // top of the range it jumps to needed, because doubling would overflow.
    while (capacity < needed)
        capacity = capacity > LONG_MAX / 2 ? needed : capacity * 2;
    // The first call passes a null block, which makes this a plain allocation. The result goes
    // into a local first: if growing fails, the old block is still valid and the writer still
    // points to it.
    void* grown = CFAllocatorReallocate(writer.allocator, writer.bytes, capacity, 0);
    if (grown == nullptr) return false;
    writer.bytes = static_cast<UInt8*>(grown);
    writer.capacity = capacity;
    return true;
}

CFIndex growingWrite(CFWriteStreamRef, const UInt8* bytes, CFIndex length, CFStreamError* error, Boolean*,
                     void* info) {
    GrowingWriter& writer = *static_cast<GrowingWriter*>(info);
    // A write is taken whole or not at all; on ENOMEM the bytes and length from earlier writes are
    // unchanged.
    if (!reserve(writer, length)) {
        *error = {kCFStreamErrorDomainPOSIX, ENOMEM};
        return -1;
    }
    // The destination is worked out after reserve, which may have moved the block.
    std::memcpy(writer.bytes + writer.length, bytes, static_cast<size_t>(length));
    writer.length += length;
    return length;
}

CFTypeRef growingCopyProperty(CFWriteStreamRef, CFStringRef propertyName, void* info) {
    if (!CFEqual(propertyName, kCFStreamPropertyDataWritten)) return nullptr;
    const GrowingWriter& writer = *static_cast<GrowingWriter*>(info);
    // Copies what has been written so far, so the data object stays as it is when later writes
    // grow or move the block.
    return CFDataCreate(nullptr, writer.bytes, writer.length);
}

void growingFinalize(CFWriteStreamRef, void* info) {
    GrowingWriter* writer = static_cast<GrowingWriter*>(info);
    // Returns the block to the allocator that grew it and drops the reference taken at creation,
    // before the record holding both pointers is deleted.
    freeBytes(writer->allocator, writer->bytes);
    delete writer;
}

constexpr _CFWriteStreamCallBacks makeGrowingCallBacks() {
    _CFWriteStreamCallBacks callbacks = {};
    callbacks.write = growingWrite;
    callbacks.copyProperty = growingCopyProperty;
    callbacks.finalize = growingFinalize;
    return callbacks;
}
constexpr _CFWriteStreamCallBacks kGrowingCallBacks = makeGrowingCallBacks();

} // namespace

CFReadStreamRef CFReadStreamCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                                  CFAllocatorRef bytesDeallocator) {
    // A null pointer is accepted for an empty stream, where nothing reads through it.
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    BytesReader* reader = new (std::nothrow) BytesReader(bytes, length);
    if (reader == nullptr) return nullptr;
    CFReadStreamRef stream = _CFReadStreamCreate(alloc, &kBytesReaderCallBacks, reader);
    // The bytes become the stream's only once it exists, so a failed creation frees nothing of the caller's.
    if (stream != nullptr && bytesDeallocator != kCFAllocatorNull) {
        // A null deallocator stands for the default allocator, so it is replaced by the real
        // object before being retained. bytesFinalize can then compare and release the field
        // directly.
        reader->deallocator = static_cast<CFAllocatorRef>(
            CFRetain(bytesDeallocator != nullptr ? bytesDeallocator : CFAllocatorGetDefault()));
    }
    return stream;
}

CFWriteStreamRef CFWriteStreamCreateWithBuffer(CFAllocatorRef alloc, UInt8* buffer, CFIndex bufferCapacity) {
    // Capacity 0 with a null buffer is allowed and gives a stream that takes no bytes.
    if (bufferCapacity < 0 || (buffer == nullptr && bufferCapacity > 0)) return nullptr;
    FixedBufferWriter* writer = new (std::nothrow) FixedBufferWriter(buffer, bufferCapacity);
    if (writer == nullptr) return nullptr;
    return _CFWriteStreamCreate(alloc, &kFixedBufferCallBacks, writer);
}

CFWriteStreamRef CFWriteStreamCreateWithAllocatedBuffers(CFAllocatorRef alloc,
                                                         CFAllocatorRef bufferAllocator) {
    // The null default is resolved now, so later growth and the final free go to the same
    // allocator even if the default changes in between.
    CFAllocatorRef allocator = bufferAllocator != nullptr ? bufferAllocator : CFAllocatorGetDefault();
    GrowingWriter* writer =
        new (std::nothrow) GrowingWriter(static_cast<CFAllocatorRef>(CFRetain(allocator)));
    if (writer == nullptr) {
        CFRelease(allocator);
        return nullptr;
    }
    return _CFWriteStreamCreate(alloc, &kGrowingCallBacks, writer);
}
