/*
 * Counts a module's allocations by rewriting its import address table, so that calls its code
 * makes through those entries land in the counting functions here. The constructor zeroes the
 * total and installs the redirections, each counting function adds one and forwards to the saved
 * original, and the destructor writes the originals back. The total and the saved pointers belong
 * to the whole file, not to one counter object. Pointers the module gets in other ways, such as
 * from GetProcAddress, are not counted.
 */
#include "tools/bench/allocation_counter.h"

#include <atomic>
#include <cstring>

namespace {

// Atomic because the module may allocate on several threads at once.
std::atomic<LONGLONG> allocations{0};

using MallocFunction = void*(__cdecl*)(size_t);
using CallocFunction = void*(__cdecl*)(size_t, size_t);
using ReallocFunction = void*(__cdecl*)(void*, size_t);
using HeapAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using VirtualAllocFunction = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
using LocalAllocFunction = HLOCAL(WINAPI*)(UINT, SIZE_T);

// Redirect fills these from the import entries; a counting function must not be reached before its
// pointer is set.
MallocFunction originalMalloc;
CallocFunction originalCalloc;
ReallocFunction originalRealloc;
HeapAllocFunction originalHeapAlloc;
HeapReAllocFunction originalHeapReAlloc;
VirtualAllocFunction originalVirtualAlloc;
LocalAllocFunction originalLocalAlloc;

// The signature and calling convention must match the real function, since the module's call
// arrives here directly. The count rises before the call is forwarded, so failed allocations count
// too.
void* __cdecl CountedMalloc(size_t size) {
    ++allocations;
    return originalMalloc(size);
}
void* __cdecl CountedCalloc(size_t count, size_t size) {
    ++allocations;
    return originalCalloc(count, size);
}
// Each call counts once, whether the block grows, shrinks or moves.
void* __cdecl CountedRealloc(void* block, size_t size) {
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

// Ties an imported name to its counting function and to the variable that keeps the real address.
struct Redirection {
    const char* name;
    void* counted;
    void** original;
};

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

// The match is exact and case-sensitive; null tells Redirect to leave the entry alone.
const Redirection* Find(const char* name) {
    for (const Redirection& redirection : redirections) {
        if (std::strcmp(redirection.name, name) == 0) {
            return &redirection;
        }
    }
    return nullptr;
}

// Import entries may lie on read-only pages, so the page is made writable for the store and then
// gets its former protection back. VirtualProtect needs somewhere to put the old protection, hence
// the reused variable in the second call.
void Store(void** slot, void* value) {
    DWORD protection = 0;
    VirtualProtect(slot, sizeof value, PAGE_READWRITE, &protection);
    *static_cast<void* volatile*>(slot) = value;
    VirtualProtect(slot, sizeof value, protection, &protection);
}

} // namespace

AllocationCounter::AllocationCounter(HMODULE module) : module(module) {
    allocations = 0;
    Redirect(true);
}

// The module must still be loaded, because its import table is written to.
AllocationCounter::~AllocationCounter() {
    Redirect(false);
}

LONGLONG AllocationCounter::Count() {
    return allocations.load();
}

// Walks the module's import descriptors: the lookup table names each function, the address table
// beside it holds the entry the module's code calls through.
void AllocationCounter::Redirect(bool install) {
    // A module handle is the address the image is loaded at, so each relative address in its
    // headers is added to it.
    auto* base = reinterpret_cast<BYTE*>(module);
    if (!base) {
        return;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return;
    }
    for (auto* descriptor =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        // Without a lookup table there are no names left to read: the loader has overwritten the
        // address table with function addresses.
        if (descriptor->OriginalFirstThunk == 0) {
            continue;
        }
        auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        // Both tables run in step, so entry n of one names entry n of the other; a zero entry ends
        // the list.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries a number instead of the address of a name.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const Redirection* redirection = Find(reinterpret_cast<const char*>(byName->Name));
            if (!redirection) {
                continue;
            }
            void** slot = reinterpret_cast<void**>(&slots->u1.Function);
            // The original is saved before the entry changes, so a call on another thread finds a
            // target to forward to.
            if (install) {
                *redirection->original = *slot;
                Store(slot, redirection->counted);
                ++redirected;
            } else {
                Store(slot, *redirection->original);
            }
        }
    }
}
