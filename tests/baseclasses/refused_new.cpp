/*
 * Replaces the global operator new and its array and nothrow forms for the whole program. Memory
 * comes from malloc unless ScopedRefusedNew has set the calling thread's flag.
 */
#include "tests/baseclasses/refused_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool refused = false;

// What the default forms do, malloc, so that the default operator delete frees it.
void* Allocate(std::size_t size) noexcept {
    // malloc may answer null for zero bytes, which would look like a refusal, so one byte is
    // requested.
    return refused ? nullptr : std::malloc(size ? size : 1);
}

} // namespace

ScopedRefusedNew::ScopedRefusedNew() {
    refused = true;
}

ScopedRefusedNew::~ScopedRefusedNew() {
    refused = false;
}

void* operator new(std::size_t size) {
    if (void* memory = Allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
