// The engine's spool, the client's side: where a submission goes when no engine process serves the
// port, for the engine to take in when it starts (or while it runs).
//
// One file per submission, named by its "uuid" (the canonical 36-character text), holding the bytes of
// message 1. The file is written under a private temporary name in the spool folder (a build setting
// below the persistent-state root), synced and renamed, so the engine never sees half a file. The
// spool is bounded: at most kMaxFiles files and kMaxBytes bytes when the folder can be listed (root
// and the engine's user can), and, whoever writes, never closer than kFreeReserve bytes to a full file
// system.
// Threads: any. Errors: none thrown; false when the submission was not spooled.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace QenSubSDK {
namespace EngineSpool {

constexpr std::size_t kMaxFiles = 10000;
constexpr std::uint64_t kMaxBytes = std::uint64_t(256) << 20;
constexpr std::uint64_t kFreeReserve = std::uint64_t(64) << 20;

std::string folder();
// uuid: the submission's "uuid" property (anything but a canonical UUID string is refused).
bool write(const void* uuid, CFDataRef message);

} // namespace EngineSpool
} // namespace QenSubSDK
