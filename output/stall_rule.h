#pragma once

#include <windows.h>

#include <atomic>

// The one rule that bounds every wait on the output: a call on the file (an open, a write, a
// flush) that has been pending for kStallMs has stalled, and whoever waits for it cancels it.
// For a writer that keeps up, a call begins as soon as the one before it completed, so this is
// the time since the last completed write; a call that begins after the writer sat idle is given
// the whole bound from its own start. Only a pending call counts: one that completes, also after
// a cancel that did not take, is progress, and the next call has its own bound.
class CStallClock {
public:
    static constexpr DWORD kStallMs = 10000;
    // How often a stalled call is cancelled again while it stays pending: the thread may have
    // been about to begin it when it was first cancelled.
    static constexpr DWORD kCancelAgainMs = 50;

    // Around each call on the file, on the thread that makes it.
    void CallBegins() { pendingSince.store(GetTickCount64() | 1, std::memory_order_release); }
    void CallEnds() { pendingSince.store(0, std::memory_order_release); }

    // How long a waiter may sleep before it looks again: until the pending call stalls, or the
    // whole bound while no call is pending (one may begin meanwhile). 0 once it has stalled.
    DWORD MsUntilStall() const {
        const ULONGLONG since = pendingSince.load(std::memory_order_acquire);
        if (since == 0) {
            return kStallMs;
        }
        const ULONGLONG deadline = since + kStallMs;
        const ULONGLONG now = GetTickCount64();
        return now >= deadline ? 0 : DWORD(deadline - now);
    }

private:
    // The tick count at which the pending call began, odd so that it is never 0; 0 when none is.
    std::atomic<ULONGLONG> pendingSince{0};
};
