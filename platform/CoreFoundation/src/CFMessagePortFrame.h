// The frames of the message-port protocol, and the reader that takes them apart from a byte stream.
//
// A frame is a 16-byte header and then length bytes of body. Header fields, little-endian: magic
// "QMPF" (4 bytes), version 1 (2), type (2), message ID (4, signed), length (4). A sender writes
// kMessage (no reply wanted) or kRequest (reply wanted); the receiver answers each, after its callback
// has returned, with kConfirmation (empty body) or kReply (the callback's data). A receiver that does
// not serve the sender writes kRefusal (empty body) as soon as it accepts the connection, then closes
// it.
//
// The reader keeps one frame at a time and allocates its body as the bytes arrive, never ahead of
// them, so a header that announces a large body costs nothing until the body is really sent. The body
// is a malloc(3) block that takeBody() hands over, so that it becomes a CFData without a copy. A wrong
// magic or version, a type the reader does not accept or a length over its limit make it kBad for good;
// so does running out of memory. Header-only so that the fuzz target takes it as it is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

enum class _CFMessagePortFrameType : uint16_t {
    kMessage = 1,
    kRequest = 2,
    kConfirmation = 3,
    kReply = 4,
    kRefusal = 5,
};

struct _CFMessagePortFrameHeader {
    static constexpr size_t kSize = 16;
    static constexpr uint32_t kMagic = 0x46504D51; // "QMPF" as little-endian bytes
    static constexpr uint16_t kVersion = 1;

    uint32_t magic = kMagic;
    uint16_t version = kVersion;
    uint16_t type = 0;
    int32_t msgid = 0;
    uint32_t length = 0;

    void encode(uint8_t* out) const {
        put(out, magic, 4);
        put(out + 4, version, 2);
        put(out + 6, type, 2);
        put(out + 8, static_cast<uint32_t>(msgid), 4);
        put(out + 12, length, 4);
    }

    static _CFMessagePortFrameHeader decode(const uint8_t* in) {
        _CFMessagePortFrameHeader header;
        header.magic = static_cast<uint32_t>(get(in, 4));
        header.version = static_cast<uint16_t>(get(in + 4, 2));
        header.type = static_cast<uint16_t>(get(in + 6, 2));
        header.msgid = static_cast<int32_t>(static_cast<uint32_t>(get(in + 8, 4)));
        header.length = static_cast<uint32_t>(get(in + 12, 4));
        return header;
    }

private:
    static void put(uint8_t* out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    static uint64_t get(const uint8_t* in, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<uint64_t>(in[i]) << (8 * i);
        return value;
    }
};

class _CFMessagePortFrameReader {
public:
    enum class Status { kNeedMore, kFrame, kBad };

    // acceptedTypes: bit (1 << type) for each frame type this side may receive.
    _CFMessagePortFrameReader(uint32_t maxLength, unsigned acceptedTypes)
        : _maxLength(maxLength), _acceptedTypes(acceptedTypes) {}
    ~_CFMessagePortFrameReader() { std::free(_body); }
    _CFMessagePortFrameReader(const _CFMessagePortFrameReader&) = delete;
    _CFMessagePortFrameReader& operator=(const _CFMessagePortFrameReader&) = delete;

    static unsigned typeBit(_CFMessagePortFrameType type) { return 1u << static_cast<unsigned>(type); }

    // Takes bytes up to the end of the current frame; *used tells how many. kFrame: header() and the
    // body hold the frame until next(). Bytes after a complete frame are left for the next call.
    Status feed(const uint8_t* data, size_t size, size_t* used) {
        *used = 0;
        if (_status != Status::kNeedMore) return _status;
        if (_headerBytes < _CFMessagePortFrameHeader::kSize) {
            size_t take = std::min(size, _CFMessagePortFrameHeader::kSize - _headerBytes);
            std::memcpy(_headerData + _headerBytes, data, take);
            _headerBytes += take;
            *used += take;
            data += take;
            size -= take;
            if (_headerBytes < _CFMessagePortFrameHeader::kSize) return _status;
            _header = _CFMessagePortFrameHeader::decode(_headerData);
            if (!headerIsValid()) return _status = Status::kBad;
        }
        size_t take = std::min(size, static_cast<size_t>(_header.length) - _bodySize);
        if (take > 0) {
            if (!reserve(_bodySize + take)) return _status = Status::kBad;
            std::memcpy(_body + _bodySize, data, take);
            _bodySize += take;
            *used += take;
        }
        if (_bodySize == _header.length) _status = Status::kFrame;
        return _status;
    }

    // Ready for the next frame.
    void next() {
        if (_status == Status::kBad) return;
        _status = Status::kNeedMore;
        _headerBytes = 0;
        _bodySize = 0;
    }

    // True while part of a frame has been read.
    bool inFrame() const { return _headerBytes > 0; }
    const _CFMessagePortFrameHeader& header() const { return _header; }
    const uint8_t* body() const { return _body; }
    size_t bodySize() const { return _bodySize; }
    size_t bodyCapacity() const { return _bodyCapacity; }

    // After kFrame: the body as a malloc(3) block for the caller to free (NULL when it is empty);
    // the reader starts its next body afresh.
    uint8_t* takeBody() {
        uint8_t* body = _bodySize > 0 ? _body : nullptr;
        if (body != nullptr) {
            _body = nullptr;
            _bodyCapacity = 0;
        }
        _bodySize = 0;
        return body;
    }

private:
    // Grows the body to hold size bytes, doubling at most, never beyond the announced length.
    bool reserve(size_t size) {
        if (size <= _bodyCapacity) return true;
        size_t capacity =
            std::max(size, std::min<size_t>(_header.length, std::max<size_t>(2 * _bodyCapacity, 4096)));
        void* grown = std::realloc(_body, capacity);
        if (grown == nullptr) return false;
        _body = static_cast<uint8_t*>(grown);
        _bodyCapacity = capacity;
        return true;
    }

    bool headerIsValid() const {
        return _header.magic == _CFMessagePortFrameHeader::kMagic &&
               _header.version == _CFMessagePortFrameHeader::kVersion && _header.type < 32 &&
               (_acceptedTypes & (1u << _header.type)) != 0 && _header.length <= _maxLength;
    }

    uint32_t _maxLength;
    unsigned _acceptedTypes;
    Status _status = Status::kNeedMore;
    uint8_t _headerData[_CFMessagePortFrameHeader::kSize] = {};
    size_t _headerBytes = 0;
    _CFMessagePortFrameHeader _header;
    uint8_t* _body = nullptr;
    size_t _bodySize = 0;
    size_t _bodyCapacity = 0;
};
