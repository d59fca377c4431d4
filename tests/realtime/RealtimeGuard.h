#pragma once
// Catches what real-time code must never do: allocate, free, lock a mutex, sleep or wait on a
// condition. The replaced calls count a violation when the calling thread is inside a watched
// section, and otherwise behave as usual. Link the guard's library into the test binary.

#include <cstdint>

namespace rtguard {

struct Counts {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::uint64_t locks = 0;
    std::uint64_t sleeps = 0;
    std::uint64_t waits = 0;
    const char* first = nullptr;  // name of the first offending call
    std::uint64_t total() const { return allocations + frees + locks + sleeps + waits; }
};

// Watches the calling thread until the section ends; other threads are never counted.
class Section {
public:
    Section();
    ~Section();
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
};

// Violations seen on the calling thread since the last reset.
Counts counts();
void reset();

}  // namespace rtguard
