// Running out of memory on purpose: while a FailingAllocations object lives, the next `count`
// allocations through operator new on its thread fail (std::bad_alloc, or NULL for the nothrow forms),
// as they would when memory runs out. The transport test program replaces the global operator new and
// delete for this (FailingAllocations.cpp); every other allocation goes to malloc and free unchanged.
#pragma once

namespace transport_test {

class FailingAllocations {
public:
    explicit FailingAllocations(int count);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

} // namespace transport_test
