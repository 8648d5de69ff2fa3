/*
 * Replaces the program's nothrow new operators with malloc-backed ones that return null for one
 * exact size, kept in an atomic that allocations on any thread read.
 */
#include "tests/filter/refused_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> refusedSize{0};

void* Allocate(std::size_t size) noexcept {
    if (size == refusedSize.load()) {
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

} // namespace

ScopedRefusedAllocation::ScopedRefusedAllocation(std::size_t size) {
    refusedSize = size;
}

// Scopes do not nest: the end of an inner one clears the size for the outer one too.
ScopedRefusedAllocation::~ScopedRefusedAllocation() {
    refusedSize = 0;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
