#pragma once
#include "baseclasses/lock_order.h"

#include <windows.h>

// A slim reader/writer lock, named and ranked for the lock-order checks (lock_order.h). It is
// not re-entrant: a thread that takes it again while it holds it, shared or exclusively, may
// wait for itself, and the checks fail then.
class CSlimLock {
public:
    CSlimLock(const char* name, int rank) : name(name), rank(rank) {}
    CSlimLock(const CSlimLock&) = delete;
    CSlimLock& operator=(const CSlimLock&) = delete;

    void LockExclusive() {
        LockOrderAcquire(this, name, rank);
        AcquireSRWLockExclusive(&lock);
    }
    void UnlockExclusive() {
        LockOrderRelease(this, name);
        ReleaseSRWLockExclusive(&lock);
    }
    void LockShared() {
        LockOrderAcquire(this, name, rank);
        AcquireSRWLockShared(&lock);
    }
    void UnlockShared() {
        LockOrderRelease(this, name);
        ReleaseSRWLockShared(&lock);
    }

    // Sleeps on `wakes` until woken or `ms` pass, the lock released for the sleep and held again,
    // exclusively or `shared` as the caller holds it, on return; false when the time passed.
    // A blocking call during which the thread holds no other lock, but for `mayAlsoHold` when
    // the sleep belongs to that lock's protocol (a producer that waits for space under the lock
    // of its own deliveries). The record keeps the lock across the sleep: the thread takes
    // nothing while it sleeps, and holds the lock again before it goes on.
    bool Sleep(CONDITION_VARIABLE& wakes, DWORD ms, bool shared = false,
               const void* mayAlsoHold = nullptr) {
        LockOrderBlockingCall("condition variable", this, mayAlsoHold);
        return SleepConditionVariableSRW(&wakes, &lock, ms,
                                         shared ? CONDITION_VARIABLE_LOCKMODE_SHARED : 0) != FALSE;
    }

private:
    SRWLOCK lock = SRWLOCK_INIT;
    const char* const name;
    const int rank;
};

// Holds a CSlimLock for the extent of a scope, through the pair of its members that take it
// and give it up.
template <void (CSlimLock::*Take)(), void (CSlimLock::*Give)()> class CSlimGuard {
public:
    explicit CSlimGuard(CSlimLock* lock) : lock(lock) { (lock->*Take)(); }
    ~CSlimGuard() { (lock->*Give)(); }
    CSlimGuard(const CSlimGuard&) = delete;
    CSlimGuard& operator=(const CSlimGuard&) = delete;

private:
    CSlimLock* lock;
};

using CSlimExclusive = CSlimGuard<&CSlimLock::LockExclusive, &CSlimLock::UnlockExclusive>;
using CSlimShared = CSlimGuard<&CSlimLock::LockShared, &CSlimLock::UnlockShared>;
