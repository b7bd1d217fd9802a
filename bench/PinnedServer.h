// Server processes for benchmarks that compare two servers: each is forked onto one processor, the
// last this program may use, so that on a shared machine neither gets a quieter one than the other.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

inline void pinToSharedProcessor() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

// Runs serve(ready) in a pinned child and returns once the child has written one byte to `ready`.
template <class Serve> pid_t startPinnedServer(Serve serve) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        pinToSharedProcessor();
        serve(ready[1]);
        _exit(0);
    }
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1) std::abort();
    close(ready[0]);
    return pid;
}

inline void stopPinnedServer(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
