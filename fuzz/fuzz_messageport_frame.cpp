// libFuzzer target: the message-port frame reader over arbitrary bytes. The first byte picks the size
// of the pieces the rest is fed in; the frames read (or the point where the stream turns bad) must not
// depend on it, each frame must keep to the rules, and every call must consume what it says.
#include "../platform/CoreFoundation/src/CFMessagePortFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLimit = 4096; // small, so that the fuzzer reaches whole frames

#define check(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "frame fuzz check failed: %s (line %d)\n", #condition, __LINE__);           \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

struct Result {
    std::vector<std::string> frames; // type, msgid and body of each frame
    bool bad = false;
    size_t consumed = 0;
};

Result read(const uint8_t* bytes, size_t size, size_t step) {
    const unsigned accepted = _CFMessagePortFrameReader::typeBit(_CFMessagePortFrameType::kMessage) |
                              _CFMessagePortFrameReader::typeBit(_CFMessagePortFrameType::kRequest);
    _CFMessagePortFrameReader reader(kLimit, accepted);
    Result result;
    while (result.consumed < size && !result.bad) {
        const size_t piece = std::min(step, size - result.consumed);
        size_t used = 0;
        const _CFMessagePortFrameReader::Status status = reader.feed(bytes + result.consumed, piece, &used);
        check(used <= piece);
        result.consumed += used;
        switch (status) {
        case _CFMessagePortFrameReader::Status::kBad:
            result.bad = true;
            break;
        case _CFMessagePortFrameReader::Status::kNeedMore:
            check(used == piece);
            break;
        case _CFMessagePortFrameReader::Status::kFrame: {
            const _CFMessagePortFrameHeader& header = reader.header();
            check(header.length <= kLimit && reader.bodySize() == header.length);
            check(header.type == 1 || header.type == 2);
            std::string frame = std::to_string(header.type) + ":" + std::to_string(header.msgid) + ":";
            frame.append(reader.body(), reader.body() + reader.bodySize());
            result.frames.push_back(frame);
            reader.next();
            check(!reader.inFrame());
            break;
        }
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const size_t step = 1 + bytes[0] % 32;
    const Result whole = read(bytes + 1, size - 1, size);
    const Result pieces = read(bytes + 1, size - 1, step);
    check(whole.frames == pieces.frames);
    check(whole.bad == pieces.bad);
    return 0;
}
