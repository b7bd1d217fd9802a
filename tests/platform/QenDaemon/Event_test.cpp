// The daemon library's events: parameters keep their bytes and length, the integer getters fill
// only the storage they are given, and socket addresses are written as Python's socket.inet_ntop
// writes them.
#include "CFTestSupport.h"
#include "TestSupport.h"

#include <QenDaemon/QenDaemon.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

using QenDaemon::Event;
using QenDaemon::EventParameter;
using qensub_test::Held;
using qensub_test::text;

TEST(EventParameter, KeepsItsBytesAndLengthAndTerminatesText) {
    const char bytes[] = {'a', '\0', 'b'};
    const EventParameter data = EventParameter::withData(bytes, 3);
    void* held = nullptr;
    unsigned long size = 0;
    ASSERT_TRUE(data.getValueAsData(&held, size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(held, bytes, 3), 0);
    EXPECT_EQ(data.getValueAsString(), nullptr);
    EXPECT_FALSE(EventParameter::withData(bytes, 0).getValueAsData(&held, size));

    // Raw text without a terminator still ends within the parameter, also for wide text whose byte
    // count is no multiple of 4.
    const EventParameter raw = EventParameter::withRaw(QenDaemon::kEventParameterTypeString, "abc", 3);
    EXPECT_STREQ(static_cast<const char*>(raw.getValueAsString()), "abc");
    const EventParameter wideRaw =
        EventParameter::withRaw(QenDaemon::kEventParameterTypeWideString, "x\0\0\0y", 5);
    const char32_t* wide = static_cast<const char32_t*>(wideRaw.getValueAsString());
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 4, 0u);
    EXPECT_EQ(wide[0], U'x');
    EXPECT_EQ(wide[1], U'y');
    EXPECT_EQ(wide[2], 0u);

    const EventParameter wideText = EventParameter::withWideString(U"h\u00e9\U0001D11E");
    EXPECT_EQ(wideText.getSize(), 12u);
    EXPECT_EQ(std::memcmp(wideText.getValueAsString(), "h\0\0\0\xe9\0\0\0\x1e\xd1\x01\0\0\0\0\0", 16), 0);
    EXPECT_EQ(EventParameter::withString(nullptr).getValueAsString(), nullptr);
    EXPECT_EQ(EventParameter::withString("").getSize(), 0u);
    EXPECT_EQ(EventParameter::withSInt64(1).getSize(), 8u);
}

TEST(Event, SettingAnIDAgainReplacesItsParameterInPlace) {
    Event event;
    event.setParameter(9, EventParameter::withSInt32(1));
    event.setParameter(2, EventParameter::withSInt32(2));
    event.setParameter(9, EventParameter::withString("nine"));
    ASSERT_EQ(event.getParameters().size(), 2u);
    EXPECT_EQ(event.getParameters()[0].first, 9u);
    EXPECT_EQ(event.getParameters()[0].second.getType(), QenDaemon::kEventParameterTypeString);
    EXPECT_EQ(event.getParameters()[1].first, 2u);
    EXPECT_EQ(event.getParameter(3), nullptr);
}

TEST(Event, IntegerGettersFillOnlyStorageTheValueFits) {
    Event event;
    event.setParameter(3, EventParameter::withSInt32(-5));
    event.setParameter(4, EventParameter::withSInt64(INT64_MIN));
    event.setParameter(5, EventParameter::withDouble(2.5));
    event.setParameter(6,
                       EventParameter::withRaw(QenDaemon::kEventParameterTypeSInt64, "\x01\x02\x03\x04", 4));
    event.setParameter(7, EventParameter::withRaw(QenDaemon::kEventParameterTypeSInt32, "\x01\x02", 2));
    event.setParameter(8,
                       EventParameter::withRaw(QenDaemon::kEventParameterTypeDouble, "\x01\x02\x03\x04", 4));

    struct Probe {
        unsigned int id;
        bool asInt, asInt64, asDouble;
    };
    const Probe probes[] = {
        {3, true, true, false},    {4, false, true, false},  {5, false, false, true},
        {6, false, false, false},  {7, false, false, false}, {8, false, false, false},
        {99, false, false, false},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.id);
        // Each value sits between guards that must stay untouched.
        struct {
            uint32_t before;
            int value;
            uint32_t after;
        } i32{0xA5A5A5A5, 77, 0x5A5A5A5A};
        struct {
            uint32_t before;
            int64_t value;
            uint32_t after;
        } i64{0xA5A5A5A5, 77, 0x5A5A5A5A};
        double real = 77;
        EXPECT_EQ(event.getParameterValueAsInteger(p.id, i32.value), p.asInt);
        EXPECT_EQ(event.getParameterValueAsInteger(p.id, i64.value), p.asInt64);
        EXPECT_EQ(event.getParameterValueAsInteger(p.id, real), p.asDouble);
        EXPECT_EQ(i32.before, 0xA5A5A5A5u);
        EXPECT_EQ(i32.after, 0x5A5A5A5Au);
        EXPECT_EQ(i64.before, 0xA5A5A5A5u);
        EXPECT_EQ(i64.after, 0x5A5A5A5Au);
        if (!p.asInt) {
            EXPECT_EQ(i32.value, 77);
        }
        if (!p.asInt64) {
            EXPECT_EQ(i64.value, 77);
        }
        if (!p.asDouble) {
            EXPECT_EQ(real, 77);
        }
    }
    int narrow = 0;
    int64_t wide = 0;
    double real = 0;
    ASSERT_TRUE(event.getParameterValueAsInteger(3, narrow) && event.getParameterValueAsInteger(3, wide));
    EXPECT_EQ(narrow, -5);
    EXPECT_EQ(wide, -5);
    ASSERT_TRUE(event.getParameterValueAsInteger(4, wide));
    EXPECT_EQ(wide, INT64_MIN);
    ASSERT_TRUE(event.getParameterValueAsInteger(5, real));
    EXPECT_EQ(real, 2.5);
}

// Addresses as Python writes them: one line per address, in the order given.
std::vector<std::string> pythonText(const std::vector<std::pair<int, std::string>>& packed) {
    std::ostringstream script;
    script << "import socket\n";
    for (const auto& p : packed) {
        script << "print(socket.inet_ntop(" << (p.first == AF_INET ? "socket.AF_INET" : "socket.AF_INET6")
               << ", bytes.fromhex('";
        for (unsigned char c : p.second) {
            static const char kDigits[] = "0123456789abcdef";
            script << kDigits[c >> 4] << kDigits[c & 0xf];
        }
        script << "')))\n";
    }
    qensub_test::TemporaryFolder folder;
    const std::string path = folder.file("ntop.py");
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(script.str().c_str(), file);
    std::fclose(file);
    std::string output;
    if (qensub_test::runCommand("python3 " + path, &output) != 0) return {};
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(SocketAddress, AddressesAreWrittenAsPythonsInetNtopWritesThem) {
    const char* const kAddresses[] = {
        "0.0.0.0",
        "127.0.0.1",
        "192.0.2.7",
        "255.255.255.255",
        "::",
        "::1",
        "2001:db8::1",
        "2001:db8:0:0:1:0:0:1",
        "fe80::1:2:3:4",
        "::ffff:198.51.100.9",
        "1:2:3:4:5:6:7:8",
        "2001:db8:1::",
        "::ffff:0:0",
        "64:ff9b::192.0.2.33",
    };
    std::vector<std::pair<int, std::string>> packed;
    std::vector<std::vector<unsigned char>> socketAddresses;
    for (const char* address : kAddresses) {
        const bool v4 = std::strchr(address, ':') == nullptr;
        // Each socket address starts at an odd offset, so nothing may rely on its alignment.
        std::vector<unsigned char> bytes(1 + sizeof(sockaddr_in6));
        if (v4) {
            sockaddr_in in{};
            in.sin_family = AF_INET;
            inet_pton(AF_INET, address, &in.sin_addr);
            std::memcpy(bytes.data() + 1, &in, sizeof in);
            bytes.resize(1 + sizeof in);
            packed.emplace_back(AF_INET, std::string(reinterpret_cast<char*>(&in.sin_addr), 4));
        } else {
            sockaddr_in6 in{};
            in.sin6_family = AF_INET6;
            inet_pton(AF_INET6, address, &in.sin6_addr);
            std::memcpy(bytes.data() + 1, &in, sizeof in);
            packed.emplace_back(AF_INET6, std::string(reinterpret_cast<char*>(&in.sin6_addr), 16));
        }
        socketAddresses.push_back(bytes);
    }
    const std::vector<std::string> expected = pythonText(packed);
    ASSERT_EQ(expected.size(), socketAddresses.size());
    for (size_t i = 0; i < socketAddresses.size(); ++i) {
        const std::vector<unsigned char>& bytes = socketAddresses[i];
        const socklen_t length = static_cast<socklen_t>(bytes.size() - 1);
        Held<CFStringRef> written(
            QenDaemon::createString(reinterpret_cast<const sockaddr*>(bytes.data() + 1), length));
        EXPECT_EQ(text(written.get()), expected[i]) << kAddresses[i];
        // Every shorter length is refused.
        for (socklen_t shorter = 0; shorter < length; ++shorter) {
            Held<CFStringRef> none(
                QenDaemon::createString(reinterpret_cast<const sockaddr*>(bytes.data() + 1), shorter));
            EXPECT_EQ(none.get(), nullptr) << kAddresses[i] << " at length " << shorter;
        }
    }
}

TEST(SocketAddress, OtherFamiliesAndNullGiveNull) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::strcpy(local.sun_path, "/run/daemon.sock");
    sockaddr_in unspecified{};
    unspecified.sin_family = AF_UNSPEC;
    EXPECT_EQ(QenDaemon::createString(reinterpret_cast<const sockaddr*>(&local), sizeof local), nullptr);
    EXPECT_EQ(QenDaemon::createString(reinterpret_cast<const sockaddr*>(&unspecified), sizeof unspecified),
              nullptr);
    EXPECT_EQ(QenDaemon::createString(nullptr, sizeof(sockaddr_in6)), nullptr);
}

} // namespace
