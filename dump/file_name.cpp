/*
 * Keeps one string behind a reader-writer lock: Set swaps in a finished copy, and the readers test
 * or duplicate the string under the shared lock. Callers get copies, not the stored pointer, so a
 * later Set cannot free memory they still use.
 */
#include "dump/file_name.h"

#include <objbase.h>

#include <cstring>
#include <cwchar>
#include <new>

HRESULT CFileName::Set(LPCWSTR newName) {
    std::unique_ptr<WCHAR[]> copy;
    if (newName) {
        const size_t length = wcslen(newName);
        copy.reset(new (std::nothrow) WCHAR[length + 1]);
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        wmemcpy(copy.get(), newName, length + 1);
    }
    {
        // Allocation and copying are already done, so readers wait only for a pointer swap.
        CSlimExclusive guard(&lock);
        name.swap(copy);
    }
    // The old name, now in copy, is freed outside the lock.
    return S_OK;
}

bool CFileName::IsSet() const {
    CSlimShared guard(&lock);
    return name != nullptr;
}

bool CFileName::CopyTo(WCHAR* buffer, size_t capacity) const {
    CSlimShared guard(&lock);
    bool fits = false;
    if (name) {
        const size_t length = wcslen(name.get());
        // Strictly less, to leave room for the terminator: a capacity of 260 takes 259 characters,
        // not 260.
        fits = length < capacity;
        if (fits) {
            wmemcpy(buffer, name.get(), length + 1);
        }
    }
    return fits;
}

HRESULT CFileName::CopyToTaskMemory(LPOLESTR* copy) const {
    *copy = nullptr;
    HRESULT result = S_OK;
    CSlimShared guard(&lock);
    if (name) {
        // In bytes, terminator included: four characters need (4 + 1) * 2 = 10.
        const size_t size = (wcslen(name.get()) + 1) * sizeof(WCHAR);
        *copy = static_cast<LPOLESTR>(CoTaskMemAlloc(size));
        if (*copy) {
            memcpy(*copy, name.get(), size);
        } else {
            result = E_OUTOFMEMORY;
        }
    }
    return result;
}
