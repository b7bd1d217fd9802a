// Front end of property lists: format detection, streams and the error channels (CFError in
// kCFErrorDomainCocoa, or a description string for the older functions).
//
// Data starting with "bplist00" is read as a binary property list, other "bplist" versions are
// refused as unknown; everything else goes to the XML reader. The OpenStep format is neither read
// nor written. Writers build the whole encoding in memory (a buffer kept per thread) and then hand it
// to the stream or copy it into the data. Readers of a
// memory stream parse its bytes in place; other streams are read in doubling steps from 4 KiB.
#include "CFPropertyListInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using cfplist::Holder;
using cfplist::Problem;

// The outcome of a failed operation: an error code and a static description.
struct Failure {
    CFIndex code = 0;
    // Only the pointer to the text is kept, so the text must outlive the failure, as string
    // literals do.
    Problem problem = nullptr;
};

CFStringRef createDescription(Problem problem) {
    return CFStringCreateWithCString(kCFAllocatorDefault, problem, kCFStringEncodingUTF8);
}

// The created error belongs to the caller; with no error pointer it is not built at all. If the
// description cannot be made the pair count is 0, so the error still carries the domain and code.
void report(const Failure& failure, CFErrorRef* error) {
    if (error == nullptr) return;
    Holder<CFStringRef> description(createDescription(failure.problem));
    const void* keys[] = {kCFErrorDescriptionKey};
    const void* values[] = {description.get()};
    *error = CFErrorCreateWithUserInfoKeysAndValues(kCFAllocatorDefault, kCFErrorDomainCocoa, failure.code,
                                                    keys, values, description ? 1 : 0);
}

void report(const Failure& failure, CFStringRef* errorString) {
    if (errorString != nullptr) *errorString = createDescription(failure.problem);
}

// Sets *format only on success and *failure on every NULL result, which the public functions rely
// on when they report.
CFPropertyListRef read(CFAllocatorRef allocator, const UInt8* bytes, size_t length, CFOptionFlags options,
                       CFPropertyListFormat* format, Failure* failure) {
    Problem problem = nullptr;
    CFPropertyListRef result;
    CFPropertyListFormat found;
    // The length tests guard the comparisons. The seven bytes "bplist0" and the eight bytes
    // "bplist01" both end as an unknown version, while the five bytes "bplis" go to the XML
    // reader.
    if (length >= 6 && std::memcmp(bytes, "bplist", 6) == 0) {
        if (length < 8 || std::memcmp(bytes + 6, "00", 2) != 0) {
            *failure =
                Failure{kCFPropertyListReadUnknownVersionError, "binary property list: unknown version"};
            return nullptr;
        }
        found = kCFPropertyListBinaryFormat_v1_0;
        result = cfplist::readBinary(allocator, bytes, length, options, &problem);
    } else {
        found = kCFPropertyListXMLFormat_v1_0;
        result = cfplist::readXML(allocator, bytes, length, options, &problem);
    }
    if (result == nullptr) {
        *failure = Failure{kCFPropertyListReadCorruptError, problem};
        return nullptr;
    }
    if (format != nullptr) *format = found;
    return result;
}

CFPropertyListRef readData(CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options,
                           CFPropertyListFormat* format, Failure* failure) {
    if (data == nullptr || CFGetTypeID(data) != CFDataGetTypeID()) {
        *failure = Failure{kCFPropertyListReadCorruptError, "no property list data"};
        return nullptr;
    }
    return read(allocator, CFDataGetBytePtr(data), size_t(CFDataGetLength(data)), options, format, failure);
}

// Bytes read from a stream into a malloc'd block that doubles as it fills (never zero-filled).
class StreamBytes {
public:
    StreamBytes() = default;
    ~StreamBytes() { std::free(_data); }
    // The block has one owner; a copied object would free it a second time.
    StreamBytes(const StreamBytes&) = delete;
    StreamBytes& operator=(const StreamBytes&) = delete;

    const UInt8* data() const { return _data; }
    size_t size() const { return _size; }
    size_t room() const { return _capacity - _size; }
    UInt8* end() { return _data + _size; }
    // For bytes already written at end(): count must not exceed room(), or the next room() would
    // wrap around.
    void added(size_t count) { _size += count; }

    // Room for at least one more byte, and at most limit bytes in all.
    bool grow(size_t limit) {
        // With a limit of 10000 the capacity goes 4096, 8192, 10000, and a further call returns
        // false. A failed realloc leaves the old block valid, so _data is replaced only after the
        // test and the destructor still frees it.
        constexpr size_t kFirstStep = 4096;
        size_t capacity = _capacity == 0 ? kFirstStep : 2 * _capacity;
        if (capacity > limit) capacity = limit;
        if (capacity <= _capacity) return false;
        void* block = std::realloc(_data, capacity);
        if (block == nullptr) return false;
        _data = static_cast<UInt8*>(block);
        _capacity = capacity;
        return true;
    }

    // Grows as often as needed, then copies once: 10000 bytes into an empty object take three
    // steps, to 16384. The requested stream length is no limit here, so the capacity can pass it.
    bool append(const UInt8* bytes, size_t count) {
        while (room() < count) {
            if (!grow(SIZE_MAX)) return false;
        }
        std::memcpy(end(), bytes, count);
        _size += count;
        return true;
    }

private:
    UInt8* _data = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
};

// Reads streamLength bytes (0: to the end). A stream that lends its buffer (a memory stream) is
// parsed in place when it lends everything at once; otherwise the bytes are gathered in steps.
CFPropertyListRef readStream(CFAllocatorRef allocator, CFReadStreamRef stream, CFIndex streamLength,
                             CFOptionFlags options, CFPropertyListFormat* format, Failure* failure) {
    if (stream == nullptr || streamLength < 0) {
        *failure = Failure{kCFPropertyListReadStreamError, "no stream to read"};
        return nullptr;
    }
    const Failure kReadFailed{kCFPropertyListReadStreamError, "reading the stream failed"};
    const Failure kNoMemory{kCFPropertyListReadStreamError, "out of memory reading the stream"};
    // With no length given the target is out of reach, so the loop below runs to the end of the
    // stream.
    size_t wanted = streamLength > 0 ? size_t(streamLength) : SIZE_MAX;
    StreamBytes bytes;
    CFIndex lent = 0;
    const UInt8* buffer = CFReadStreamGetBuffer(stream, streamLength, &lent);
    if (lent < 0) {
        *failure = kReadFailed;
        return nullptr;
    }
    if (buffer != nullptr && lent > 0) {
        // Without a length only the at-end status can show that the loan is whole; parsing a
        // partial loan would cut the list short.
        bool complete = size_t(lent) == wanted || CFReadStreamGetStatus(stream) == kCFStreamStatusAtEnd;
        if (complete) return read(allocator, buffer, size_t(lent), options, format, failure);
        // Lent bytes count as read and the loan may not outlast the next read, so they are copied
        // to the front before the loop goes on.
        if (!bytes.append(buffer, size_t(lent))) {
            *failure = kNoMemory;
            return nullptr;
        }
    }
    while (bytes.size() < wanted) {
        // Size equals capacity when room is 0, and size is below wanted here, so grow cannot fail
        // on the limit: false means memory ran out.
        if (bytes.room() == 0 && !bytes.grow(wanted)) {
            *failure = kNoMemory;
            return nullptr;
        }
        // The capacity may exceed what is wanted: with 5000 bytes asked and 4500 lent, append
        // leaves a capacity of 8192 and room for 3692, but only 500 more may be taken from the
        // stream.
        size_t ask = std::min(bytes.room(), wanted - bytes.size());
        CFIndex n = CFReadStreamRead(stream, bytes.end(), CFIndex(ask));
        if (n < 0) {
            *failure = kReadFailed;
            return nullptr;
        }
        // An early end is no error here: a stream shorter than streamLength is parsed as far as it
        // went, and the reader judges it.
        if (n == 0) break;
        bytes.added(size_t(n));
    }
    if (bytes.size() == 0) {
        *failure = Failure{kCFPropertyListReadCorruptError, "stream holds no property list"};
        return nullptr;
    }
    return read(allocator, bytes.data(), bytes.size(), options, format, failure);
}

// The encoding of a writing, kept per thread between writings (cfplist::Reused).
struct Encoding {
    std::vector<UInt8> bytes;
    void recycle() { cfplist::recycleVector(bytes); }
};

bool encode(CFPropertyListRef plist, CFPropertyListFormat format, std::vector<UInt8>& out, Failure* failure) {
    Problem problem = nullptr;
    bool ok;
    if (format == kCFPropertyListBinaryFormat_v1_0)
        ok = cfplist::writeBinary(plist, out, &problem);
    else if (format == kCFPropertyListXMLFormat_v1_0)
        ok = cfplist::writeXML(plist, out, &problem);
    else
        ok = false, problem = "property list format not supported for writing";
    // Every failure gets the write stream code, also for createData where no stream is involved;
    // only the text tells an unsupported format from a list that cannot be encoded.
    if (!ok) *failure = Failure{kCFPropertyListWriteStreamError, problem};
    return ok;
}

// Returns the byte count, or 0 on failure. Encoding comes first, so a list that cannot be encoded
// sends nothing to the stream, and is reported even when the stream is NULL.
CFIndex writeStream(CFPropertyListRef plist, CFWriteStreamRef stream, CFPropertyListFormat format,
                    Failure* failure) {
    cfplist::Reused<Encoding> encoding;
    std::vector<UInt8>& out = encoding->bytes;
    if (!encode(plist, format, out, failure)) return 0;
    if (stream == nullptr) {
        *failure = Failure{kCFPropertyListWriteStreamError, "no stream to write"};
        return 0;
    }
    for (size_t written = 0; written < out.size();) {
        // A stream may take part of the bytes: if 4096 of 10000 are accepted, the next call offers
        // the remaining 5904. Zero counts as failure, as the loop could otherwise repeat without
        // end. Bytes sent before a failure stay sent.
        CFIndex n = CFWriteStreamWrite(stream, out.data() + written, CFIndex(out.size() - written));
        if (n <= 0) {
            *failure = Failure{kCFPropertyListWriteStreamError, "writing the stream failed"};
            return 0;
        }
        written += size_t(n);
    }
    return CFIndex(out.size());
}

CFDataRef createData(CFAllocatorRef allocator, CFPropertyListRef plist, CFPropertyListFormat format,
                     Failure* failure) {
    cfplist::Reused<Encoding> encoding;
    std::vector<UInt8>& out = encoding->bytes;
    if (!encode(plist, format, out, failure)) return nullptr;
    // The bytes are copied because out belongs to the thread's reused buffer, which a later
    // writing fills again.
    CFDataRef data = CFDataCreate(allocator, out.data(), CFIndex(out.size()));
    if (data == nullptr) *failure = Failure{kCFPropertyListWriteStreamError, "out of memory"};
    return data;
}

} // namespace

// The failure becomes a CFError only when the result is NULL; on success *error is left as it was,
// so callers must test the result first.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error) {
    Failure failure;
    CFPropertyListRef result = readData(allocator, data, options, format, &failure);
    if (result == nullptr) report(failure, error);
    return result;
}

CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags options,
                                                 CFPropertyListFormat* format, CFErrorRef* error) {
    Failure failure;
    CFPropertyListRef result = readStream(allocator, stream, streamLength, options, format, &failure);
    if (result == nullptr) report(failure, error);
    return result;
}

CFIndex CFPropertyListWrite(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                            CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    Failure failure;
    CFIndex written = writeStream(propertyList, stream, format, &failure);
    if (written == 0) report(failure, error);
    return written;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    Failure failure;
    CFDataRef data = createData(allocator, propertyList, format, &failure);
    if (data == nullptr) report(failure, error);
    return data;
}

// Binary data is accepted as well, since readData goes by the first bytes; the caller is not told
// which format was found.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption, CFStringRef* errorString) {
    Failure failure;
    CFPropertyListRef result = readData(allocator, xmlData, mutabilityOption, nullptr, &failure);
    if (result == nullptr) report(failure, errorString);
    return result;
}

// There is no error channel: NULL is all the caller learns of a failure.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList) {
    Failure failure;
    return createData(allocator, propertyList, kCFPropertyListXMLFormat_v1_0, &failure);
}

// Takes the same path as CFPropertyListCreateWithStream; the type of errorString picks the report
// overload that yields a string.
CFPropertyListRef CFPropertyListCreateFromStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags mutabilityOption,
                                                 CFPropertyListFormat* format, CFStringRef* errorString) {
    Failure failure;
    CFPropertyListRef result =
        readStream(allocator, stream, streamLength, mutabilityOption, format, &failure);
    if (result == nullptr) report(failure, errorString);
    return result;
}

// As with CFPropertyListWrite, 0 means failure; the reason goes out as a string the caller must
// release.
CFIndex CFPropertyListWriteToStream(CFPropertyListRef propertyList, CFWriteStreamRef stream,
                                    CFPropertyListFormat format, CFStringRef* errorString) {
    Failure failure;
    CFIndex written = writeStream(propertyList, stream, format, &failure);
    if (written == 0) report(failure, errorString);
    return written;
}
