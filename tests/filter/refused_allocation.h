#pragma once
// Makes the program's nothrow allocations of one size fail for the extent of a scope: the objects
// that creation makes, and the copies the object keeps, each have a size of their own.
#include <cstddef>

class ScopedRefusedAllocation {
public:
    explicit ScopedRefusedAllocation(std::size_t size);
    ~ScopedRefusedAllocation();
    ScopedRefusedAllocation(const ScopedRefusedAllocation&) = delete;
    ScopedRefusedAllocation& operator=(const ScopedRefusedAllocation&) = delete;
};
