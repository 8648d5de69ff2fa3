#pragma once

#include "dump/dump.h"

// Serialises the filter's state changes with each other and with delivery: the filter lock, then
// the receive lock. A state change asked for by a callback, on the streaming thread that already
// holds the receive lock, takes nothing more: taking the filter lock there would invert the order
// against a state change on another thread that holds it and waits for the receive lock, and the
// receive lock alone already keeps every other state change out.
//
// To the thread-safety analysis the guard holds the receive lock, which it takes on every path,
// and not the filter lock, which it takes only when not nested: code under the guard cannot count
// on the filter lock, as inside a callback it does not hold it.
class SCOPED_CAPABILITY CStateChangeLocks {
public:
    explicit CStateChangeLocks(CDump* dump) ACQUIRE(dump->ReceiveLock())
        : nested(dump->ReceiveLock()->HeldByCurrentThread()), filterLock(dump->FilterLock()),
          receiveLock(dump->ReceiveLock()) {
        if (!nested) {
            filterLock->Lock();
        }
        receiveLock->Lock();
    }
    ~CStateChangeLocks() RELEASE() {
        receiveLock->Unlock();
        if (!nested) {
            filterLock->Unlock();
        }
    }
    CStateChangeLocks(const CStateChangeLocks&) = delete;
    CStateChangeLocks& operator=(const CStateChangeLocks&) = delete;

    // Whether the change runs inside a callback, where it must wait for nothing.
    bool Nested() const { return nested; }

private:
    const bool nested;
    CCritSec* const filterLock;
    CCritSec* const receiveLock;
};
