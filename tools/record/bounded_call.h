#pragma once
// A call into the runtime that may never return (a parser that never comes back from its
// connection, a filter that never stops): it runs on a thread of its own while the recorder's
// thread waits for its return, for Ctrl-C, or for the bound. A call that did not return is
// abandoned: it still runs on the graph's objects, so the recorder reports and ends the process
// without releasing them.
#include <windows.h>

#include <functional>

// How long a call into the graph may take: above VXDump's own 10-second bound on an output that
// takes no data, far above any call of a graph that works.
constexpr DWORD runtimeCallLimitMs = 20'000;

struct CallOutcome {
    enum class End { Returned, Interrupted, TimedOut } end = End::Returned;
    HRESULT result = S_OK; // what the call returned, once it did
    bool Returned() const { return end == End::Returned; }
};

// Runs `call` in the process's COM apartment. Ctrl-C counts as an interruption when the count
// of presses passes `handledInterrupts`, those the run has already acted on; a call is not
// started when it already has.
CallOutcome CallBounded(std::function<HRESULT()> call, unsigned handledInterrupts,
                        DWORD limitMs = runtimeCallLimitMs);
