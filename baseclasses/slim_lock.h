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
    // the sleep belongs to that lock's protocol.
    bool Sleep(CONDITION_VARIABLE& wakes, DWORD ms, bool shared = false,
               const void* mayAlsoHold = nullptr) {
        LockOrderRelease(this, name);
        if (mayAlsoHold) {
            LockOrderBlockingCall("condition variable", mayAlsoHold);
        } else {
            LockOrderBlockingCall("condition variable");
        }
        const bool woken = SleepConditionVariableSRW(&wakes, &lock, ms,
                                                     shared ? CONDITION_VARIABLE_LOCKMODE_SHARED
                                                            : 0) != FALSE;
        LockOrderAcquire(this, name, rank);
        return woken;
    }

private:
    SRWLOCK lock = SRWLOCK_INIT;
    const char* const name;
    const int rank;
};

// Holds a CSlimLock exclusively for the extent of a scope.
class CSlimExclusive {
public:
    explicit CSlimExclusive(CSlimLock* lock) : lock(lock) { lock->LockExclusive(); }
    ~CSlimExclusive() { lock->UnlockExclusive(); }
    CSlimExclusive(const CSlimExclusive&) = delete;
    CSlimExclusive& operator=(const CSlimExclusive&) = delete;

private:
    CSlimLock* lock;
};

// Holds a CSlimLock shared for the extent of a scope.
class CSlimShared {
public:
    explicit CSlimShared(CSlimLock* lock) : lock(lock) { lock->LockShared(); }
    ~CSlimShared() { lock->UnlockShared(); }
    CSlimShared(const CSlimShared&) = delete;
    CSlimShared& operator=(const CSlimShared&) = delete;

private:
    CSlimLock* lock;
};
