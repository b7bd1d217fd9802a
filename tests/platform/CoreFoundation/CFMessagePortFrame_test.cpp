// The frame reader of the message-port protocol: the header layout (checked against Python's struct),
// frames split at any point, the rules that make a frame bad, and no allocation ahead of the bytes.
#include "../../../platform/CoreFoundation/src/CFMessagePortFrame.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Reader = _CFMessagePortFrameReader;
using Type = _CFMessagePortFrameType;

// The longest body the test readers accept: a length of exactly 1000 must pass, and 1001 must make
// the reader bad.
constexpr uint32_t kLimit = 1000;
// The types these readers take, one bit for each. A type outside the mask is as bad as an unknown
// one, which the type 3 case below relies on.
const unsigned kRequests = Reader::typeBit(Type::kMessage) | Reader::typeBit(Type::kRequest);

// Leaves magic and version at the header's defaults, so the frame is good as long as the type is
// accepted and the body is within the reader's limit.
std::vector<uint8_t> frame(Type type, int32_t msgid, const std::string& body) {
    _CFMessagePortFrameHeader header;
    header.type = static_cast<uint16_t>(type);
    header.msgid = msgid;
    header.length = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> bytes(_CFMessagePortFrameHeader::kSize + body.size());
    header.encode(bytes.data());
    std::copy(body.begin(), body.end(), bytes.begin() + _CFMessagePortFrameHeader::kSize);
    return bytes;
}

// High nibble first, in lower case, to match Python's bytes.hex(): 0xfe gives "fe".
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Feeds the stream in pieces of at most step bytes; the frames read, as (msgid, body).
std::vector<std::pair<int32_t, std::string>> readAll(const std::vector<uint8_t>& stream, size_t step,
                                                     bool* bad) {
    Reader reader(kLimit, kRequests);
    std::vector<std::pair<int32_t, std::string>> frames;
    *bad = false;
    for (size_t at = 0; at < stream.size();) {
        const size_t piece = std::min(step, stream.size() - at);
        size_t offset = 0;
        // One piece can hold several frames, or the end of one and the start of another, so what
        // feed() leaves unused is offered again until the piece is spent.
        while (offset < piece) {
            size_t used = 0;
            Reader::Status status = reader.feed(stream.data() + at + offset, piece - offset, &used);
            offset += used;
            if (status == Reader::Status::kBad) {
                *bad = true;
                return frames;
            }
            if (status == Reader::Status::kFrame) {
                // The body is copied out before next() moves the reader on to another frame.
                frames.emplace_back(reader.header().msgid,
                                    std::string(reader.body(), reader.body() + reader.bodySize()));
                reader.next();
            }
        }
        at += piece;
    }
    return frames;
}

TEST(CFMessagePortFrame, TheHeaderIsLaidOutAsPythonsStructPacksIt) {
    // Values whose bytes differ show the byte order: in little-endian, 300 is 2c 01 00 00 and -2
    // is fe ff ff ff. The '<' in the Python format also rules out padding, so the fields take 4 +
    // 2 + 2 + 4 + 4 = 16 bytes.
    const std::vector<uint8_t> ours = frame(Type::kRequest, -2, std::string(300, 'x'));
    std::string python;
    ASSERT_EQ(qensub_test::runCommand(
                  "python3 -c \"import struct; print(struct.pack('<4sHHiI', b'QMPF', 1, 2, -2, 300).hex())\"",
                  &python),
              0);
    // Python's print ends its output with a newline, hence the one added here.
    EXPECT_EQ(hex(std::vector<uint8_t>(ours.begin(), ours.begin() + 16)) + "\n", python);
}

TEST(CFMessagePortFrame, FramesReadTheSameHoweverTheStreamIsSplit) {
    std::vector<uint8_t> stream;
    // Covers a negative msgid, an empty body that is complete with its header, a msgid too big for
    // 16 bits and a body exactly at the limit.
    const std::vector<std::pair<int32_t, std::string>> sent = {
        {1, "first"}, {-5, ""}, {70000, std::string(kLimit, 'L')}, {2, "last"}};
    for (const auto& f : sent) {
        // Comparing with 0 also works for negative ids: -5 % 2 is -1, so that frame is a kMessage.
        const std::vector<uint8_t> bytes =
            frame(f.first % 2 == 0 ? Type::kRequest : Type::kMessage, f.first, f.second);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // The stream is 4 * 16 + 1009 = 1073 bytes. Steps of 1 and 3 cut inside header fields, 16 ends
    // the first piece right after a header, 17 takes one body byte with it, and the last two
    // deliver all four frames in one piece.
    for (size_t step : {size_t(1), size_t(3), size_t(16), size_t(17), size_t(4096), stream.size()}) {
        SCOPED_TRACE(step);
        // Starts true so that the check below proves readAll() cleared it.
        bool bad = true;
        EXPECT_EQ(readAll(stream, step, &bad), sent);
        EXPECT_FALSE(bad);
    }
}

TEST(CFMessagePortFrame, AHeaderThatBreaksARuleMakesTheReaderBadForGood) {
    // Each case edits one field of an otherwise acceptable header, so only the rule it names can
    // fail.
    auto withHeader = [](void (*edit)(_CFMessagePortFrameHeader&)) {
        _CFMessagePortFrameHeader header;
        header.type = static_cast<uint16_t>(Type::kMessage);
        edit(header);
        std::vector<uint8_t> bytes(_CFMessagePortFrameHeader::kSize);
        header.encode(bytes.data());
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"magic", withHeader([](_CFMessagePortFrameHeader& h) { h.magic = 0x46504D52; })},
        {"version 0", withHeader([](_CFMessagePortFrameHeader& h) { h.version = 0; })},
        {"version 2", withHeader([](_CFMessagePortFrameHeader& h) { h.version = 2; })},
        {"type 0", withHeader([](_CFMessagePortFrameHeader& h) { h.type = 0; })},
        {"an answer type", withHeader([](_CFMessagePortFrameHeader& h) { h.type = 3; })},
        {"type 65535", withHeader([](_CFMessagePortFrameHeader& h) { h.type = 65535; })},
        {"over the limit", withHeader([](_CFMessagePortFrameHeader& h) { h.length = kLimit + 1; })},
        {"4 GiB", withHeader([](_CFMessagePortFrameHeader& h) { h.length = 0xFFFFFFFFu; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader reader(kLimit, kRequests);
        size_t used = 0;
        // No body bytes are sent: the header alone must be enough to refuse the frame, even when
        // it announces a huge length.
        EXPECT_EQ(reader.feed(c.bytes.data(), c.bytes.size(), &used), Reader::Status::kBad);
        // next() readies a reader after a good frame, but must not revive a bad one: the valid
        // frame that follows is refused with none of its bytes used.
        reader.next();
        const std::vector<uint8_t> good = frame(Type::kMessage, 1, "ok");
        EXPECT_EQ(reader.feed(good.data(), good.size(), &used), Reader::Status::kBad);
        EXPECT_EQ(used, 0u);
    }
}

TEST(CFMessagePortFrame, ABodyIsAllocatedOnlyAsItsBytesArrive) {
    // The limit is the largest 32-bit length, so the announced 4 GiB body is allowed and the
    // reader waits for it instead of turning bad.
    Reader reader(0xFFFFFFFFu, kRequests);
    _CFMessagePortFrameHeader header;
    header.type = static_cast<uint16_t>(Type::kMessage);
    header.length = 0xFFFFFFFFu;
    uint8_t bytes[_CFMessagePortFrameHeader::kSize];
    header.encode(bytes);
    size_t used = 0;
    ASSERT_EQ(reader.feed(bytes, sizeof bytes, &used), Reader::Status::kNeedMore);
    EXPECT_TRUE(reader.inFrame());
    // Nothing is reserved on the strength of the announced length alone.
    EXPECT_EQ(reader.bodyCapacity(), 0u);
    const std::vector<uint8_t> some(1000, 1);
    ASSERT_EQ(reader.feed(some.data(), some.size(), &used), Reader::Status::kNeedMore);
    // Leaves room for the buffer to grow in steps beyond the 1000 bytes received, yet stays far
    // below the announced length.
    EXPECT_LE(reader.bodyCapacity(), 4096u);
}

} // namespace
