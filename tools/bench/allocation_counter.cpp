/*
 * Counts a module's allocations by pointing its import entries at wrappers that add one to a
 * shared total and forward to the function the entry held before. Constructing the counter zeroes
 * the total and swaps the entries in; destroying it walks the imports again and puts the saved
 * pointers back. The total and the saved pointers are globals, so a second counter alive at the
 * same time would mix its state with the first.
 */
#include "tools/bench/allocation_counter.h"

#include "tools/common/module_imports.h"

#include <atomic>
#include <cstring>

namespace {

// Atomic because the module may allocate from several threads at once.
std::atomic<LONGLONG> allocations{0};

using MallocFunction = void*(__cdecl*)(size_t);
using CallocFunction = void*(__cdecl*)(size_t, size_t);
using ReallocFunction = void*(__cdecl*)(void*, size_t);
using HeapAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using VirtualAllocFunction = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
using LocalAllocFunction = HLOCAL(WINAPI*)(UINT, SIZE_T);

// These stay null until Redirect saves an entry's old value in them, so no wrapper may run before
// that.
MallocFunction originalMalloc;
CallocFunction originalCalloc;
ReallocFunction originalRealloc;
HeapAllocFunction originalHeapAlloc;
HeapReAllocFunction originalHeapReAlloc;
VirtualAllocFunction originalVirtualAlloc;
LocalAllocFunction originalLocalAlloc;

void* __cdecl CountedMalloc(size_t size) {
    // Counted before the call, so a request that fails still counts.
    ++allocations;
    return originalMalloc(size);
}
void* __cdecl CountedCalloc(size_t count, size_t size) {
    ++allocations;
    return originalCalloc(count, size);
}
void* __cdecl CountedRealloc(void* block, size_t size) {
    // One per call, whether the block grows, shrinks or moves.
    ++allocations;
    return originalRealloc(block, size);
}
LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    ++allocations;
    return originalHeapAlloc(heap, flags, size);
}
LPVOID WINAPI CountedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
    ++allocations;
    return originalHeapReAlloc(heap, flags, block, size);
}
LPVOID WINAPI CountedVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
    ++allocations;
    return originalVirtualAlloc(address, size, type, protection);
}
HLOCAL WINAPI CountedLocalAlloc(UINT flags, SIZE_T size) {
    ++allocations;
    return originalLocalAlloc(flags, size);
}

struct Redirection {
    const char* name;
    void* counted;
    void** original;
};

// The casts drop the types, so the compiler cannot notice a wrapper whose signature or calling
// convention differs from its function's.
const Redirection redirections[] = {
    {"malloc", reinterpret_cast<void*>(CountedMalloc), reinterpret_cast<void**>(&originalMalloc)},
    {"calloc", reinterpret_cast<void*>(CountedCalloc), reinterpret_cast<void**>(&originalCalloc)},
    {"realloc", reinterpret_cast<void*>(CountedRealloc),
     reinterpret_cast<void**>(&originalRealloc)},
    {"HeapAlloc", reinterpret_cast<void*>(CountedHeapAlloc),
     reinterpret_cast<void**>(&originalHeapAlloc)},
    {"HeapReAlloc", reinterpret_cast<void*>(CountedHeapReAlloc),
     reinterpret_cast<void**>(&originalHeapReAlloc)},
    {"VirtualAlloc", reinterpret_cast<void*>(CountedVirtualAlloc),
     reinterpret_cast<void**>(&originalVirtualAlloc)},
    {"LocalAlloc", reinterpret_cast<void*>(CountedLocalAlloc),
     reinterpret_cast<void**>(&originalLocalAlloc)},
};

const Redirection* Find(const char* name) {
    for (const Redirection& redirection : redirections) {
        if (std::strcmp(redirection.name, name) == 0) {
            return &redirection;
        }
    }
    return nullptr;
}

} // namespace

AllocationCounter::AllocationCounter(HMODULE module) : module(module) {
    // Zeroed before the swap, or calls made while entries are being replaced would be lost.
    allocations = 0;
    Redirect(true);
}

AllocationCounter::~AllocationCounter() {
    Redirect(false);
}

LONGLONG AllocationCounter::Count() {
    return allocations.load();
}

void AllocationCounter::Redirect(bool install) {
    // Without a module nothing is swapped and Redirected() stays 0.
    if (!module) {
        return;
    }
    for (const ModuleImport& import : ModuleImports(module)) {
        const Redirection* redirection = Find(import.function.c_str());
        if (!redirection) {
            continue;
        }
        if (install) {
            *redirection->original = *import.slot;
            // The original is saved first, since another thread may enter the wrapper as soon as
            // the slot changes.
            StoreImport(import.slot, redirection->counted);
            ++redirected;
        } else {
            StoreImport(import.slot, *redirection->original);
        }
    }
}
