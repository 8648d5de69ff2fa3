#pragma once

#include "baseclasses/slim_lock.h"

#include <windows.h>

#include <memory>

// The output file's name, owned on the heap. The host's threads replace it
// while the graph's control thread or another host thread may be reading it,
// so every access takes the holder's own lock; no other lock is taken inside.
class CFileName {
public:
    CFileName() = default;
    CFileName(const CFileName&) = delete;
    CFileName& operator=(const CFileName&) = delete;

    // Stores a copy of name, or no name for null; E_OUTOFMEMORY keeps the old one.
    HRESULT Set(LPCWSTR name) EXCLUDES(lock);
    // False when no name was given (or null was).
    bool IsSet() const EXCLUDES(lock);
    // Copies the name with its terminator; false when there is none or it needs
    // more than capacity characters.
    bool CopyTo(WCHAR* buffer, size_t capacity) const EXCLUDES(lock);
    // A copy in COM task memory for the caller to free, null when there is no
    // name; E_OUTOFMEMORY with null when the copy cannot be allocated.
    HRESULT CopyToTaskMemory(LPOLESTR* copy) const EXCLUDES(lock);

private:
    mutable CSlimLock lock{"file name", kRankLeaf};
    std::unique_ptr<WCHAR[]> name GUARDED_BY(lock);
};
