#pragma once
// One call made on a thread of its own, in the multithreaded apartment as the tests' threads are,
// so that a test can bound how long the call takes, make other calls meanwhile, and go on when it
// does not return: free what it waits for, then wait for it again. The destructor waits for the
// call without a bound, which the suite's watchdog bounds.
#include <windows.h>

#include <atomic>
#include <functional>

class ThreadCall {
public:
    explicit ThreadCall(std::function<HRESULT()> call);
    ~ThreadCall();
    ThreadCall(const ThreadCall&) = delete;
    ThreadCall& operator=(const ThreadCall&) = delete;

    // True once the call has returned, waiting at most `ms`.
    bool Wait(DWORD ms) const;
    // True once it has returned, waiting until GetTickCount64() reaches `deadline`.
    bool WaitUntil(ULONGLONG deadline) const;
    // What the call returned, and when (GetTickCount64); E_PENDING and 0 while it runs.
    HRESULT Result() const { return result.load(); }
    ULONGLONG ReturnedAt() const { return returned.load(); }
    // When the thread began the call.
    ULONGLONG StartedAt() const { return started.load(); }
    DWORD ThreadId() const { return thread ? GetThreadId(thread) : 0; }

private:
    static DWORD WINAPI Run(void* self);

    std::function<HRESULT()> call;
    std::atomic<HRESULT> result{E_PENDING};
    std::atomic<ULONGLONG> started{0};
    std::atomic<ULONGLONG> returned{0};
    HANDLE thread = nullptr;
};

// Milliseconds from now until `deadline` (GetTickCount64), 0 once it has passed.
DWORD MsUntil(ULONGLONG deadline);
