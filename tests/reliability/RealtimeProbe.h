#pragma once

#include <cstdint>
#include <cstdio>

// Counts heap and lock traffic on threads that have declared themselves to be
// inside a real-time callback. The test executable replaces the global
// operator new/delete and interposes malloc, calloc, realloc, free, the
// aligned allocators and pthread mutex/rwlock locking (RealtimeProbe.cpp),
// so every path into the allocator or the lock primitives passes a counter.
namespace RealtimeProbe
{
struct Counts
{
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t locks = 0;

    uint64_t total() const { return allocations + frees + locks; }
};

// While one of these lives, the current thread is "real-time".
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

bool isInside();
Counts counts();
void resetCounts();

// Call stacks of the first violations since the last reset (a few are kept),
// written to `out` with the symbols the executable exports.
void printViolations(std::FILE* out);
} // namespace RealtimeProbe
