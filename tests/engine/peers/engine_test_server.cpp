// A submission engine stand-in for tests: serves the engine's message port on a run loop.
//
//   engine_test_server ROOT MODE
// ROOT is the folder the message-port folder goes below. MODE:
//   record   append each message to ROOT/received: message ID (int32), length (uint32), the bytes
//   discard  return at once, keeping nothing
//   hang     never return from the first message's callback
//   die      kill this process with SIGKILL in the first message's callback, before it returns
//   decline  like record, but declines every fifth message (records none of those), which closes its
//            sender's connection
// Prints "ready" once the port is served.
#include <QenSubmission/EngineMessages.h>

#include <CoreFoundation/CFMessagePort.h>
#include <CoreFoundation/CoreFoundation.h>

#include "CFTestSupport.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

enum class Mode { Record, Discard, Hang, Die, Decline };

Mode mode = Mode::Record;
FILE* received = nullptr;

int calls = 0;

CFDataRef serve(CFMessagePortRef port, SInt32 messageID, CFDataRef data, void*) {
    switch (mode) {
    case Mode::Discard:
        break;
    case Mode::Hang:
        for (;;)
            pause();
    case Mode::Die:
        kill(getpid(), SIGKILL);
        break;
    case Mode::Decline:
        if (++calls % 5 == 0) {
            _CFMessagePortDeclineMessage(port);
            break;
        }
        [[fallthrough]];
    case Mode::Record: {
        const int32_t id = messageID;
        const uint32_t length = data != nullptr ? static_cast<uint32_t>(CFDataGetLength(data)) : 0;
        std::fwrite(&id, sizeof id, 1, received);
        std::fwrite(&length, sizeof length, 1, received);
        if (length != 0) std::fwrite(CFDataGetBytePtr(data), 1, length, received);
        std::fflush(received);
        break;
    }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: engine_test_server ROOT record|discard|hang|die|decline\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string modeName = argv[2];
    if (modeName == "record")
        mode = Mode::Record;
    else if (modeName == "discard")
        mode = Mode::Discard;
    else if (modeName == "hang")
        mode = Mode::Hang;
    else if (modeName == "die")
        mode = Mode::Die;
    else if (modeName == "decline")
        mode = Mode::Decline;
    else
        return 2;
    if (mode == Mode::Record || mode == Mode::Decline) {
        received = std::fopen((root + "/received").c_str(), "ab");
        if (received == nullptr) return 1;
    }
    _CFMessagePortSetFolderRoot(root.c_str());
    qensub_test::Held<CFMessagePortRef> port(
        CFMessagePortCreateLocal(nullptr, QenSubSDK::kEngineMessagePortName, serve, nullptr, nullptr));
    if (port == nullptr) {
        std::fprintf(stderr, "engine_test_server: cannot serve the port\n");
        return 1;
    }
    qensub_test::Held<CFRunLoopSourceRef> source(CFMessagePortCreateRunLoopSource(nullptr, port.get(), 0));
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    std::printf("ready\n");
    std::fflush(stdout);
    CFRunLoopRun();
    return 0;
}
