#pragma once
#include "baseclasses/lock_order.h"
#include "baseclasses/thread_annotations.h"

#include <windows.h>

#include <atomic>

// Re-entrant lock held for the extent of a scope through CAutoLock, named and ranked for the
// lock-order checks (lock_order.h). Entering it again on the thread that holds it is no new
// acquisition: the order is checked when the thread takes it first.
class CAPABILITY("mutex") CCritSec {
public:
    CCritSec(const char* name, int rank) : name(name), rank(rank) {
        InitializeCriticalSection(&section);
    }
    ~CCritSec() { DeleteCriticalSection(&section); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() ACQUIRE() {
#ifdef VXDUMP_LOCK_CHECKS
        if (!HeldByCurrentThread()) {
            LockOrderAcquire(this, name, rank);
        }
#endif
        EnterCriticalSection(&section);
        if (depth++ == 0) {
            owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        }
    }

    void Unlock() RELEASE() {
        if (--depth == 0) {
            owner.store(0, std::memory_order_relaxed);
            LockOrderRelease(this, name);
        }
        LeaveCriticalSection(&section);
    }

    // Exact for the calling thread without a fence: only the owner stores its own id, and it
    // clears the id before it lets the lock go. No thread has the id 0.
    bool HeldByCurrentThread() const {
        return owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
    }
    // Whether another thread holds it, as seen a moment ago: for a test that holds a window open
    // until another thread has taken the lock.
    bool HeldByAnotherThread() const {
        const DWORD holder = owner.load(std::memory_order_relaxed);
        return holder != 0 && holder != GetCurrentThreadId();
    }

private:
    CRITICAL_SECTION section;
    const char* const name;
    const int rank;
    std::atomic<DWORD> owner{0};
    // Holds of the owner; changed only under the section.
    LONG depth = 0;
};

class SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) ACQUIRE(lock) : lock(lock) { lock->Lock(); }
    ~CAutoLock() RELEASE() { lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* lock;
};
