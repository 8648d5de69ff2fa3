#pragma once
#include "baseclasses/lock_order.h"
#include "baseclasses/thread_annotations.h"

#include <windows.h>

// A slim reader/writer lock, named and ranked for the lock-order checks (lock_order.h). It is
// not re-entrant: a thread that takes it again while it holds it, shared or exclusively, may
// wait for itself, and the checks fail then.
class CAPABILITY("mutex") CSlimLock {
public:
    CSlimLock(const char* name, int rank) : name(name), rank(rank) {}
    CSlimLock(const CSlimLock&) = delete;
    CSlimLock& operator=(const CSlimLock&) = delete;

    void LockExclusive() ACQUIRE() {
        LockOrderAcquire(this, name, rank);
        AcquireSRWLockExclusive(&lock);
    }
    void UnlockExclusive() RELEASE() {
        LockOrderRelease(this, name);
        ReleaseSRWLockExclusive(&lock);
    }
    void LockShared() ACQUIRE_SHARED() {
        LockOrderAcquire(this, name, rank);
        AcquireSRWLockShared(&lock);
    }
    void UnlockShared() RELEASE_SHARED() {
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
               const void* mayAlsoHold = nullptr) REQUIRES_SHARED(this) {
        LockOrderBlockingCall("condition variable", this, mayAlsoHold);
        return SleepConditionVariableSRW(&wakes, &lock, ms,
                                         shared ? CONDITION_VARIABLE_LOCKMODE_SHARED : 0) != FALSE;
    }

private:
    SRWLOCK lock = SRWLOCK_INIT;
    const char* const name;
    const int rank;
};

// Hold a CSlimLock for the extent of a scope, exclusively or shared. Two classes rather than one
// over the pair of members that take and give up the lock: the thread-safety analysis learns the
// mode a guard holds from its constructor's annotation.
class SCOPED_CAPABILITY CSlimExclusive {
public:
    explicit CSlimExclusive(CSlimLock* lock) ACQUIRE(lock) : lock(lock) { lock->LockExclusive(); }
    ~CSlimExclusive() RELEASE() { lock->UnlockExclusive(); }
    CSlimExclusive(const CSlimExclusive&) = delete;
    CSlimExclusive& operator=(const CSlimExclusive&) = delete;

private:
    CSlimLock* lock;
};

class SCOPED_CAPABILITY CSlimShared {
public:
    explicit CSlimShared(CSlimLock* lock) ACQUIRE_SHARED(lock) : lock(lock) { lock->LockShared(); }
    ~CSlimShared() RELEASE() { lock->UnlockShared(); }
    CSlimShared(const CSlimShared&) = delete;
    CSlimShared& operator=(const CSlimShared&) = delete;

private:
    CSlimLock* lock;
};
