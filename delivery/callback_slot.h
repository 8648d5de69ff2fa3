#pragma once

#include "baseclasses/slim_lock.h"

#include <atomic>

// One installed callback: the function and the context it was installed with.
template <typename Function> struct InstalledCallback {
    Function function = nullptr;
    void* context = nullptr;

    bool IsInstalled() const { return function != nullptr; }
};

// Storage of one callback's function and context, stored and loaded together so
// that a function is never called with the context of another, even when a host
// replaces the callback while samples flow. Delivery calls the function after
// Load has returned, so a setter never waits for a callback in progress, nor for
// the receive lock.
//
// Every sample loads all four slots, so a load takes no lock: the runtime's
// shared lock costs two locked instructions and a wake call on every release.
// A store bumps the version to odd, writes the pair and bumps it to even; a
// load that saw the same even version before and after the pair read a pair
// that no store touched meanwhile. A load that meets a store under way reads
// the pair under the lock that stores hold, and so never spins.
template <typename Function> class CCallbackSlot {
public:
    CCallbackSlot() = default;
    CCallbackSlot(const CCallbackSlot&) = delete;
    CCallbackSlot& operator=(const CCallbackSlot&) = delete;

    void Store(void* context, Function function) EXCLUDES(lock) {
        CSlimExclusive guard(&lock);
        const unsigned begun = version.load(std::memory_order_relaxed) + 1;
        version.store(begun, std::memory_order_relaxed);
        // The odd version is seen before any word of the new pair.
        std::atomic_thread_fence(std::memory_order_release);
        storedFunction.store(function, std::memory_order_relaxed);
        storedContext.store(context, std::memory_order_relaxed);
        version.store(begun + 1, std::memory_order_release);
    }

    InstalledCallback<Function> Load() const EXCLUDES(lock) {
        const unsigned before = version.load(std::memory_order_acquire);
        const InstalledCallback<Function> loaded = Pair();
        // The pair is read before the version is read again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && version.load(std::memory_order_relaxed) == before) {
            return loaded;
        }
        CSlimShared guard(&lock);
        return Pair();
    }

private:
    InstalledCallback<Function> Pair() const {
        return {storedFunction.load(std::memory_order_relaxed),
                storedContext.load(std::memory_order_relaxed)};
    }

    // Held by stores, and by a load that met one.
    mutable CSlimLock lock{"callback slot", kRankLeaf};
    std::atomic<unsigned> version{0};
    std::atomic<Function> storedFunction{nullptr};
    std::atomic<void*> storedContext{nullptr};
};
