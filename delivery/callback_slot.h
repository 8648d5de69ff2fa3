#pragma once

#include "baseclasses/slim_lock.h"

// One installed callback: the function and the context it was installed with.
template <typename Function> struct InstalledCallback {
    Function function = nullptr;
    void* context = nullptr;

    bool IsInstalled() const { return function != nullptr; }
};

// Storage of one callback's function and context, stored and loaded together so
// that a function is never called with the context of another, even when a host
// replaces the callback while samples flow. The lock covers the two-word copy
// only: delivery calls the function after Load has returned, so a setter never
// waits for a callback in progress, nor for the receive lock.
template <typename Function> class CCallbackSlot {
public:
    CCallbackSlot() = default;
    CCallbackSlot(const CCallbackSlot&) = delete;
    CCallbackSlot& operator=(const CCallbackSlot&) = delete;

    void Store(void* context, Function function) EXCLUDES(lock) {
        CSlimExclusive guard(&lock);
        installed.function = function;
        installed.context = context;
    }

    InstalledCallback<Function> Load() const EXCLUDES(lock) {
        CSlimShared guard(&lock);
        return installed;
    }

private:
    mutable CSlimLock lock{"callback slot", kRankLeaf};
    InstalledCallback<Function> installed GUARDED_BY(lock);
};
