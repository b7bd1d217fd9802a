// A thread that takes no signal, so that SIGTERM and SIGINT stay with the thread that waits for them.
#pragma once

#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace qensub_engine {

// Starts std::thread(args...) with every signal blocked on it.
template <typename... Args> std::thread signalFreeThread(Args&&... args) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(std::forward<Args>(args)...);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

} // namespace qensub_engine
