#pragma once

#include <windows.h>

// Counts the closes of the output file in progress, whose flush may take long (a pipe whose
// reader stalls, a stalled disk). A close begins under the file lock and ends with no lock held;
// whoever would open the file meanwhile waits here first, holding no lock, so that it never
// meets the filter's own handle still open on it and never blocks others while it waits.
// A Pause waiting to open goes before an append that would open and close the file again, so
// that a host appending in a loop cannot keep the Pause waiting.
class CClosingGate {
public:
    CClosingGate() = default;
    CClosingGate(const CClosingGate&) = delete;
    CClosingGate& operator=(const CClosingGate&) = delete;

    void BeginClose() { Change(closing, +1); }
    void EndClose() { Change(closing, -1); }
    bool Busy() const {
        AcquireSRWLockShared(&lock);
        const bool busy = closing != 0;
        ReleaseSRWLockShared(&lock);
        return busy;
    }

    // A Pause that is about to open the file, from before its first wait until its open.
    void OpenerArrives() { Change(openers, +1); }
    void OpenerLeaves() { Change(openers, -1); }

    // Returns once no close is in progress.
    void WaitForNoClose() const { WaitUntil(false); }
    // Returns once no close is in progress and no Pause waits to open.
    void WaitForNoCloseNorOpener() const { WaitUntil(true); }

private:
    void Change(int& count, int by) {
        AcquireSRWLockExclusive(&lock);
        count += by;
        ReleaseSRWLockExclusive(&lock);
        WakeAllConditionVariable(&changed);
    }
    void WaitUntil(bool noOpener) const {
        AcquireSRWLockShared(&lock);
        while (closing != 0 || (noOpener && openers != 0)) {
            SleepConditionVariableSRW(&changed, &lock, INFINITE,
                                      CONDITION_VARIABLE_LOCKMODE_SHARED);
        }
        ReleaseSRWLockShared(&lock);
    }

    mutable SRWLOCK lock = SRWLOCK_INIT;
    mutable CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    int closing = 0;
    int openers = 0;
};
