#pragma once
// The product's waits on a kernel object (an event, a semaphore, a thread), each marked as a
// blocking call for the lock-order checks (lock_order.h): in a test build a wait made while the
// thread holds a lock fails, naming the lock, unless the wait is declared as belonging to that
// lock's protocol. A sleep on a condition variable is CSlimLock::Sleep.
#include "baseclasses/lock_order.h"

#include <windows.h>

// WaitForSingleObject(object, ms); `what` names the wait in a failure. `mayHold`: the one lock
// the thread may hold across the wait, whose protocol it belongs to (null: none).
inline DWORD WaitForObject(HANDLE object, DWORD ms, const char* what,
                           const void* mayHold = nullptr) {
    LockOrderBlockingCall(what, mayHold);
    return WaitForSingleObject(object, ms);
}
