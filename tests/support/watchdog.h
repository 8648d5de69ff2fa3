#pragma once
#include "thread_stacks.h"

#include <windows.h>

// Turns a hang into a failed test: if a test case is still running when its
// time is up, the process reports which case hung and where each thread stands, and ends with
// exit code 99.
class Watchdog {
public:
    explicit Watchdog(DWORD limitMs);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Arm(const char* what);
    void Disarm();
    // Starts the limit anew for the next part of a long case, named in the report of a hang.
    void Rearm(const char* what);

    // The watchdog of the running test program, or null.
    static Watchdog* Current();

    // The limit for one test case: VXDUMP_TEST_TIMEOUT_MS, or 60 s.
    static DWORD DefaultLimitMs();

private:
    static DWORD WINAPI Watch(void* self);

    DWORD limitMs;
    HANDLE armed;    // auto-reset: a new case started
    HANDLE disarmed; // auto-reset: the case ended
    HANDLE quit;
    ThreadStacks stacks; // started before the watching thread, which may use it
    HANDLE thread;
    char current[512] = {};
};
