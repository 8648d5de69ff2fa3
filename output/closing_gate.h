#pragma once

#include <windows.h>

// Counts the closes of the output file in progress, whose flush may take long (a pipe whose
// reader stalls, a stalled disk). A close begins under the file lock and ends with no lock held;
// whoever would open the file meanwhile waits here first, holding no lock, so that it never
// meets the filter's own handle still open on it and never blocks others while it waits.
class CClosingGate {
public:
    CClosingGate() = default;
    CClosingGate(const CClosingGate&) = delete;
    CClosingGate& operator=(const CClosingGate&) = delete;

    void Begin() {
        AcquireSRWLockExclusive(&lock);
        ++closing;
        ReleaseSRWLockExclusive(&lock);
    }
    void End() {
        AcquireSRWLockExclusive(&lock);
        --closing;
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&ended);
    }
    bool Busy() const {
        AcquireSRWLockShared(&lock);
        const bool busy = closing != 0;
        ReleaseSRWLockShared(&lock);
        return busy;
    }
    // Returns once no close is in progress.
    void Wait() const {
        AcquireSRWLockShared(&lock);
        while (closing != 0) {
            SleepConditionVariableSRW(&ended, &lock, INFINITE, CONDITION_VARIABLE_LOCKMODE_SHARED);
        }
        ReleaseSRWLockShared(&lock);
    }

private:
    mutable SRWLOCK lock = SRWLOCK_INIT;
    mutable CONDITION_VARIABLE ended = CONDITION_VARIABLE_INIT;
    int closing = 0;
};
