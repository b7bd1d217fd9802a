// The trusted-caller service.
//
// A library that wants the service's verdict on its process registers a record: it calls _QenTCQ with
// a token taken from the time of day and a binding of that token to the record's address
// (QenTrustedCallerToken, QenTrustedCallerBinding). The service then installs its verdict function in
// the record. A record whose marker is wrong, or a binding that does not lead to one, is ignored.
//
// The verdict function answers 0 when the process is trusted: when its own executable
// (/proc/self/exe) carries a valid signature that meets this build's code requirement (the one the
// library holds the service's own image to). Otherwise it answers the Security result code of that
// check. The check runs once per process; later calls answer the same.
//
// Threads: any. The verdict field is atomic; registering twice is harmless.
#pragma once

#include <QenBase/QenBaseExport.h>

#include <atomic>
#include <cstdint>
#include <sys/time.h>

typedef int (*QenTrustedCallerVerdictFunction)(void);

struct TrustedCallerRegistration {
    static constexpr uint64_t kMarker = 0x5154435265636f72ull; // "QTCRecor"
    uint64_t marker = kMarker;
    std::atomic<QenTrustedCallerVerdictFunction> verdict{nullptr};
};

// Shared by both sides: mixes the record's address with the token.
constexpr uint64_t kQenTrustedCallerBindingConstant = 0x9e3779b97f4a7c15ull;

inline uint64_t QenTrustedCallerToken(const struct timeval& now) {
    return (static_cast<uint64_t>(now.tv_sec) << 20) ^ static_cast<uint64_t>(now.tv_usec);
}

inline uint64_t QenTrustedCallerBinding(uint64_t token, const TrustedCallerRegistration* record) {
    return reinterpret_cast<uintptr_t>(record) ^ (token * kQenTrustedCallerBindingConstant);
}

// The service's entry point.
extern "C" QENBASE_EXPORT void _QenTCQ(uint64_t token, uint64_t binding);
