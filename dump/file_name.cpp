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
    AcquireSRWLockExclusive(&lock);
    name.swap(copy);
    ReleaseSRWLockExclusive(&lock);
    return S_OK;
}

bool CFileName::IsSet() const {
    AcquireSRWLockShared(&lock);
    const bool set = name != nullptr;
    ReleaseSRWLockShared(&lock);
    return set;
}

bool CFileName::CopyTo(WCHAR* buffer, size_t capacity) const {
    AcquireSRWLockShared(&lock);
    bool fits = false;
    if (name) {
        const size_t length = wcslen(name.get());
        fits = length < capacity;
        if (fits) {
            wmemcpy(buffer, name.get(), length + 1);
        }
    }
    ReleaseSRWLockShared(&lock);
    return fits;
}

HRESULT CFileName::CopyToTaskMemory(LPOLESTR* copy) const {
    *copy = nullptr;
    HRESULT result = S_OK;
    AcquireSRWLockShared(&lock);
    if (name) {
        const size_t size = (wcslen(name.get()) + 1) * sizeof(WCHAR);
        *copy = static_cast<LPOLESTR>(CoTaskMemAlloc(size));
        if (*copy) {
            memcpy(*copy, name.get(), size);
        } else {
            result = E_OUTOFMEMORY;
        }
    }
    ReleaseSRWLockShared(&lock);
    return result;
}
