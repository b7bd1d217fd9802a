// Internal interface between the property-list front end (CFPropertyList.cpp) and its readers,
// writers and deep copy. Readers take a byte range and never look outside it; every function returns
// an owned object or NULL with a static description of the failure in *problem.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "CFScopedRef.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace cfplist {

// Scope holder for one owned CF object.
template <class Ref> using Holder = _CFScopedRef<Ref>;

// Failure text of the last failed operation; a static string, never freed.
using Problem = const char*;

// The run-time type (_kCFRuntimeID...) of an object that is not NULL, read in place.
inline CFTypeID typeOf(CFTypeRef cf) {
    return _CFBase(cf)->_cfClass->typeID;
}

CFPropertyListRef readBinary(CFAllocatorRef allocator, const UInt8* bytes, size_t length,
                             CFOptionFlags options, Problem* problem);
CFPropertyListRef readXML(CFAllocatorRef allocator, const UInt8* bytes, size_t length, CFOptionFlags options,
                          Problem* problem);

// Heap that a reading with mutable containers may take: kReadBudgetPerByte times the input's size
// plus kReadBudgetAllowance, for everything the reader builds and keeps while it reads. Each object is
// charged by the sizes below, upper bounds of what this CoreFoundation allocates for it (its own block,
// the values of an array, the entries and index of a dictionary, the text of a string or data, each
// with the allocator's overhead). A mutable object is charged twice: a deep copy with mutable
// containers (what rebuilding a submission from the list makes) builds each of them again, while it
// shares the immutable leaves.
namespace heap {

constexpr uint64_t kReadBudgetPerByte = 64;
constexpr uint64_t kReadBudgetAllowance = uint64_t(1) << 20;

inline uint64_t readBudget(size_t inputLength) {
    return kReadBudgetPerByte * uint64_t(inputLength) + kReadBudgetAllowance;
}

// Arrays and dictionaries reserve room for up to this many values when created; beyond it they grow
// by doubling, so the room can reach twice the count.
constexpr uint64_t kLargestReservation = uint64_t(1) << 16;

inline uint64_t room(uint64_t count) {
    return count <= kLargestReservation ? count : 2 * count;
}

inline uint64_t arrayBytes(uint64_t count) {
    return 128 + 8 * room(count);
}

// Entries of 24 bytes and an index of 8-byte slots, a power of two at least 8, filled to at most three
// quarters (half after growing); an empty dictionary has neither.
inline uint64_t dictionaryBytes(uint64_t count) {
    if (count == 0) return 128;
    if (count > kLargestReservation) return 160 + 24 * room(count) + 8 * 4 * count;
    uint64_t slots = 8;
    while (4 * count > 3 * slots)
        slots *= 2;
    return 160 + 24 * count + 8 * slots;
}

// A string of `units` UTF-16 units (wide) or bytes; mutable ones keep 48 bytes of room at least.
inline uint64_t stringBytes(uint64_t units, bool wide, bool isMutable) {
    return (isMutable ? 160 : 112) + (wide ? 2 : 1) * units;
}

inline uint64_t dataBytes(uint64_t length) {
    return 112 + length;
}

// Numbers and dates.
constexpr uint64_t kScalarBytes = 48;

// The reader's own bookkeeping: per object of the file, and per mutable object it holds until the end.
constexpr uint64_t kPerObjectBytes = 9;
constexpr uint64_t kPerHeldObjectBytes = 16;

} // namespace heap

// A workspace kept per thread between uses, so that its vectors keep their capacity and a use of the
// usual size allocates nothing. The holder takes the thread's spare workspace (a new one when a nested
// use holds it) and gives it back when it goes, after T::recycle() emptied it (and dropped storage
// beyond what is worth keeping).
template <class T> class Reused {
public:
    Reused() : _workspace(spare() ? std::move(spare()) : std::make_unique<T>()) {}
    ~Reused() {
        _workspace->recycle();
        if (!spare()) spare() = std::move(_workspace);
    }
    Reused(const Reused&) = delete;
    Reused& operator=(const Reused&) = delete;

    T& operator*() const { return *_workspace; }
    T* operator->() const { return _workspace.get(); }

private:
    static std::unique_ptr<T>& spare() {
        thread_local std::unique_ptr<T> workspace;
        return workspace;
    }
    std::unique_ptr<T> _workspace;
};

// Capacity a kept workspace vector may hold on to between uses.
constexpr size_t kKeptWorkspaceBytes = size_t(1) << 16;

// Empties a workspace vector, keeping its storage unless it grew beyond kKeptWorkspaceBytes.
template <class V> void recycleVector(V& vector) {
    if (vector.capacity() * sizeof(typename V::value_type) > kKeptWorkspaceBytes)
        V().swap(vector);
    else
        vector.clear();
}

// Writers append to out, which they expect empty.
bool writeBinary(CFPropertyListRef plist, std::vector<UInt8>& out, Problem* problem);
bool writeXML(CFPropertyListRef plist, std::vector<UInt8>& out, Problem* problem);

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (H. Hinnant's algorithm).
inline int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Seconds from 1970-01-01 to the reference date of absolute times, 2001-01-01.
constexpr int64_t kSecondsFrom1970To2001 = 978307200;

} // namespace cfplist
