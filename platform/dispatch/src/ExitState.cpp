// The process-exit flag of the queues (see ExitState.h).
#include "ExitState.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace dispatch_internal {
namespace {

std::atomic<bool> exiting{false}; // trivially destructible: valid through static destruction

void markExiting() {
    exiting.store(true, std::memory_order_release);
}

} // namespace

void watchProcessExit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(markExiting); });
}

bool processIsExiting() {
    return exiting.load(std::memory_order_acquire);
}

} // namespace dispatch_internal
