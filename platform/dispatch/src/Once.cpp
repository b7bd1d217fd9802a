// dispatch_once_f: the predicate goes 0 (not run) -> 1 (running) -> -1 (done). The common path is one
// acquire load; callers that find it running wait on a process-wide condition variable.
#include <dispatch/dispatch.h>

#include <condition_variable>
#include <mutex>

namespace {

constexpr dispatch_once_t kNotRun = 0;
constexpr dispatch_once_t kRunning = 1;
constexpr dispatch_once_t kDone = -1;

// Never destroyed, so once-guards keep working during static destruction.
std::mutex& onceMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::condition_variable& onceFinished() {
    static std::condition_variable* finished = new std::condition_variable;
    return *finished;
}

void finish(dispatch_once_t* predicate, dispatch_once_t state) {
    std::lock_guard<std::mutex> lock(onceMutex());
    __atomic_store_n(predicate, state, __ATOMIC_RELEASE);
    onceFinished().notify_all();
}

} // namespace

void dispatch_once_f(dispatch_once_t* predicate, void* context, dispatch_function_t function) {
    if (__atomic_load_n(predicate, __ATOMIC_ACQUIRE) == kDone) return;
    {
        std::unique_lock<std::mutex> lock(onceMutex());
        for (;;) {
            const dispatch_once_t state = __atomic_load_n(predicate, __ATOMIC_ACQUIRE);
            if (state == kDone) return;
            if (state == kNotRun) break;
            onceFinished().wait(lock);
        }
        __atomic_store_n(predicate, kRunning, __ATOMIC_RELAXED);
    }
    try {
        function(context);
    } catch (...) {
        finish(predicate, kNotRun);
        throw;
    }
    finish(predicate, kDone);
}
