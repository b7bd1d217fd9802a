// Heap accounting for the submission tests and the benchmarks that print heap figures: a program that
// links this wraps malloc, calloc, realloc and free, and a HeapMeasurement follows the bytes that
// blocks take (their usable sizes) while it lives: the most at any moment, what is still held and what
// was allocated in all, counted from its start. Only one measurement runs at a time,
// on one thread. Sanitizer builds bring their own allocator: there nothing is counted.
#pragma once

namespace submission_test {

// Whether this build counts the heap (false under the sanitizers).
bool heapIsCounted();

class HeapMeasurement {
public:
    HeapMeasurement();
    ~HeapMeasurement();
    HeapMeasurement(const HeapMeasurement&) = delete;
    HeapMeasurement& operator=(const HeapMeasurement&) = delete;

    long long peak() const;
    long long held() const;
    long long allocated() const;
};

} // namespace submission_test
